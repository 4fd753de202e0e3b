// Literals of the interface's code unit types for tests, the library's own
// U8("abc"), U16(u"abc"), U32(U"abc"), and Str back to std::string.
#pragma once

#include <string>

#include "KEOUtilLib/KEOText.h"
#include "KEOUtilLib/host/TEVTypes.h"

namespace keotest {

using KEO::U8;
using KEO::U16;
using KEO::U32;

// A path the library writes, given in the Windows form: unchanged on
// Windows; on POSIX, where the slash is the separator written, with every
// `\` as `/`.
inline std::string Native(std::string path) {
#if !defined(_WIN32)
  for (char& c : path)
    if (c == '\\') c = '/';
#endif
  return path;
}

inline std::string Str(const unsigned char* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}
inline std::u16string Str(const unsigned short* text) {
  return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}
inline std::u32string Str(const tevUInt32* text) {
  return text == nullptr ? std::u32string() : std::u32string(reinterpret_cast<const char32_t*>(text));
}

}  // namespace keotest
