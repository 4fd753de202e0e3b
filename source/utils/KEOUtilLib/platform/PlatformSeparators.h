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

// The byte of a POSIX file name that `unit` stands for when the name itself
// could not be carried as text: U+F05C for a `\` inside a name, U+DC80 to
// U+DCFF for a byte that is not UTF-8. -1 for every other unit, and always
// on Windows, where names are text.
constexpr int NameByteOf(unsigned short unit) {
#if defined(_WIN32)
  static_cast<void>(unit);
  return -1;
#else
  if (unit == 0xF05C) return '\\';
  return unit >= 0xDC80 && unit <= 0xDCFF ? unit - 0xDC00 : -1;
#endif
}

}  // namespace platform
}  // namespace KEO
