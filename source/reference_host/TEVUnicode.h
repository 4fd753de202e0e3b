// The reference host's Unicode operations: conversions between the three
// unit widths, validation, code point counting and ordering (our own code,
// the same on every platform), and case mapping and caseless comparison,
// which come from the platform's Unicode library (ICU on POSIX, the Windows
// API on Windows). Internal to the reference host.
//
//   std::u16string text = tev::unicode::FromUTF8(bytes, count);  // U+FFFD for bad input
//   std::string back = tev::unicode::ToUTF8(text);
//   tevInt32 order = tev::unicode::CompareCaseless(text, other);
//   std::size_t written = tev::unicode::Active().utf8To16(bytes, count, room);
//
// The conversions run on the kernels of TEVUnicodeKernels.h: one portable
// set, and vector sets chosen at first use by what the processor runs.
//
// Every function throws std::bad_alloc when memory runs out; the platform
// operations throw tevResult E_FAIL when the platform refuses the text.
// Callers keep texts at most 0x7FFFFFFF units long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KEOUtilLib/host/TEVTypes.h"
#include "TEVUnicodeKernels.h"

namespace tev {
namespace unicode {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsLead(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
inline bool IsTrail(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// `count` units at `in` as text of the width of `out`, which they replace.
// Ill-formed pieces are replaced as below; text of the same width stays as
// it is when it is well formed, and 16-bit text is copied unit for unit,
// lone surrogates included. `in` may be null when `count` is 0.
void Transcode(const unsigned char* in, std::size_t count, std::string& out);
void Transcode(const unsigned char* in, std::size_t count, std::u16string& out);
void Transcode(const unsigned char* in, std::size_t count, std::u32string& out);
void Transcode(const char16_t* in, std::size_t count, std::string& out);
void Transcode(const char16_t* in, std::size_t count, std::u16string& out);
void Transcode(const char16_t* in, std::size_t count, std::u32string& out);
void Transcode(const char32_t* in, std::size_t count, std::string& out);
void Transcode(const char32_t* in, std::size_t count, std::u16string& out);
void Transcode(const char32_t* in, std::size_t count, std::u32string& out);

// The same conversions between different widths into room the caller
// gives: `out` has room for Growth(sizeof *in, sizeof *out) x `count`
// units. They return the units written.
constexpr std::size_t Growth(std::size_t in, std::size_t out) {
  return in > out ? (in == 2 ? 3 : in == 4 && out == 1 ? 4 : 2) : 1;
}
std::size_t Convert(const unsigned char* in, std::size_t count, char16_t* out);
std::size_t Convert(const unsigned char* in, std::size_t count, char32_t* out);
std::size_t Convert(const char16_t* in, std::size_t count, unsigned char* out);
std::size_t Convert(const char16_t* in, std::size_t count, char32_t* out);
std::size_t Convert(const char32_t* in, std::size_t count, unsigned char* out);
std::size_t Convert(const char32_t* in, std::size_t count, char16_t* out);

// The conversions of UTF-8 that is known to be well formed (checked when it
// came in and not changed since), without checking it again. Ill-formed
// text gives some result, within the same room.
std::size_t ConvertWellFormed(const unsigned char* in, std::size_t count, char16_t* out);
std::size_t ConvertWellFormed(const unsigned char* in, std::size_t count, char32_t* out);
void TranscodeWellFormed(const unsigned char* in, std::size_t count, std::u16string& out);

// Whether Transcode keeps text of the same width as it is: well-formed UTF-8
// and UTF-32, and any 16-bit text.
bool KeptAsIs(const unsigned char* in, std::size_t count);
inline bool KeptAsIs(const char16_t*, std::size_t) { return true; }
bool KeptAsIs(const char32_t* in, std::size_t count);

// UTF-8 to UTF-16. Each maximal subpart of an ill-formed sequence (Unicode
// chapter 3, "U+FFFD substitution of maximal subparts") becomes one U+FFFD.
std::u16string FromUTF8(const unsigned char* units, std::size_t count);

// UTF-32 to UTF-16. Surrogates and values above U+10FFFF become U+FFFD.
std::u16string FromUTF32(const tevUInt32* units, std::size_t count);

// UTF-16 to UTF-8 and UTF-32. A lone surrogate becomes U+FFFD.
std::string ToUTF8(std::u16string_view text);
std::u32string ToUTF32(std::u16string_view text);

// Code points of `text`; a lone surrogate counts as one.
std::size_t CountCodePoints(std::u16string_view text);

// -1, 0 or 1: `a` against `b` in code point order (lone surrogates order as
// the code points D800-DFFF; a prefix orders first).
tevInt32 CompareCodePoints(std::u16string_view a, std::u16string_view b);

// Platform operations. POSIX (ICU): full Unicode case mapping of the root
// locale, and code point order after full case folding. Windows: the
// system's simple (one-to-one) case mapping of the invariant locale, and
// code point order after lower-casing the upper-cased text, which is how
// the system folds; so U+00DF (sharp s) stays as it is in ToUpper, and
// "STRASSE" and "stra" U+00DF "e" differ without regard to case.
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);
tevInt32 CompareCaseless(std::u16string_view a, std::u16string_view b);

}  // namespace unicode
}  // namespace tev
