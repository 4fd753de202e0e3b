// The separators of the system's paths. Wherever the library reads a path,
// `\` and `/` both separate folders; the primary one is the one it writes:
// `\` on Windows, `/` on POSIX, so that every path the library composes
// opens with the system's own calls.
//
//   if (unit == KEO::platform::kAlternateSeparator) unit = KEO::platform::kPrimarySeparator;
#pragma once

namespace KEO {
namespace platform {

#if defined(_WIN32)
constexpr unsigned short kPrimarySeparator = u'\\';
constexpr unsigned short kAlternateSeparator = u'/';
#else
constexpr unsigned short kPrimarySeparator = u'/';
constexpr unsigned short kAlternateSeparator = u'\\';
#endif

constexpr bool IsPathSeparator(unsigned short unit) {
  return unit == kPrimarySeparator || unit == kAlternateSeparator;
}

}  // namespace platform
}  // namespace KEO
