// Literals of the interface's code unit types, for tests:
// U8("abc"), U16(u"abc"), U32(U"abc"), and back to std::string as UTF-8.
#pragma once

#include <string>

#include "KEOUtilLib/host/TEVTypes.h"

namespace keotest {

inline const unsigned char* U8(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}
inline const unsigned short* U16(const char16_t* text) {
  return reinterpret_cast<const unsigned short*>(text);
}
inline const tevUInt32* U32(const char32_t* text) {
  return reinterpret_cast<const tevUInt32*>(text);
}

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
