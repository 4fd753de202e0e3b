// The bytes of a file name as the system holds it, from the UTF-16 string
// the library hands out, and back; and a readable UTF-8 form of any bytes.
//
// On POSIX a name may hold any byte but `/` and NUL. The library hands it
// out as UTF-16 in which a byte that is not part of well-formed UTF-8 is the
// lone surrogate U+DC00 + byte and a `\` is U+F05C (a `\` in the library's
// text separates names). Printing the library's UTF-8 would lose both, so
// the tool converts the UTF-16 itself.
//
//   NativeBytes(u"caf\xDCE9.mxf", 9)    // "caf\xe9.mxf"
//   NativeBytes(u"a\xF05C" u"b", 3)     // "a\\b"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keoutil {

// The native bytes of `count` UTF-16 units. Pairs and other units become
// UTF-8; on POSIX a lone U+DC80..U+DCFF is its byte and U+F05C is `\`. Any
// other lone surrogate becomes U+FFFD.
std::string NativeBytes(const unsigned short* units, std::size_t count);

// What a `\` is in the bytes WideFromNative takes.
enum class Backslash {
  kSeparates,  // a separator, as in X:\Media and \\server\share
  kInName,     // a byte of a name, as POSIX names may hold it
};

// UTF-16 for the bytes of a native path, zero-terminated, in the form in
// which the library lists names, so that any file the system can name is
// reached: the inverse of NativeBytes. Every well-formed UTF-8 sequence is
// its code point; on POSIX a byte that is not part of one is the lone unit
// U+DC00 + byte, and with Backslash::kInName a `\` is U+F05C and the bytes of
// U+F05C itself three lone units. On Windows such a byte is U+FFFD, and a
// `\` always separates.
std::vector<unsigned short> WideFromNative(std::string_view bytes, Backslash backslash);

// `bytes` with each byte that is not part of well-formed UTF-8 replaced by
// U+FFFD.
std::string LossyUtf8(std::string_view bytes);

}  // namespace keoutil
