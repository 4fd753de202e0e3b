// The library's process-wide state, kept by start-up and shut-down.
// Internal: never exported.
//
// The host object pointers are plain globals: only start-up and shut-down
// take the library lock; every other reader uses them without it, so
// plug-ins must not use the library while the first start-up or the last
// shut-down runs on another thread.
#pragma once

#include <atomic>

#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {
namespace detail {

extern std::atomic<tevInt32> gStartupCount;
extern ITEVComponentFactory* gComponentFactory;
extern ITEVInstanceFactory* gStringFactory;
extern ITEVLogService* gLogService;

// The load-time literal holders: the empty text, the primary path separator
// (a backslash on Windows, a slash on POSIX) and "..".
extern const tevUTF16LiteralToUTF16 gEmptyText;
extern const tevUTF16LiteralToUTF16 gPrimarySeparator;
extern const tevUTF16LiteralToUTF16 gDotDot;

}  // namespace detail
}  // namespace KEO
