// The one export macro of the library: only the interface leaves the module.
#pragma once

#if defined(_WIN32)
#if defined(KEO_BUILDING_LIBRARY)
#define KEO_API __declspec(dllexport)
#else
#define KEO_API __declspec(dllimport)
#endif
#else
#define KEO_API __attribute__((visibility("default")))
#endif
