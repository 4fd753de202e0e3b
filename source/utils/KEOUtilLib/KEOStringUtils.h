// KEOStringUtils: string and Windows-style path helpers on KEOString values.
//
// Every function leaves its arguments unchanged and returns a new value.
// Those that examine text copy their arguments, convert the copies to wide
// characters and work on 16-bit units; positions and counts are UTF-16 units.
// Both `\` and `/` are separators; the one written is the system's own: `\`
// on Windows, `/` on POSIX (where the path below is /mnt/card/A001.MXF).
//
//   using namespace KEO;                                           // U8: KEOText.h
//   KEOString path = KEOStringUtils::CombinePath(folder, name);   // C:\dir\A001.MXF
//   KEOString ext = KEOStringUtils::GetExtName(path, 0);           // MXF
//   if (KEOStringUtils::FixLengthPatternMatch(name, U8("a???.mxf"), 1)) ...
//
// Failures are thrown as a tevInt32, as KEOString throws them:
// KEO_E_NOT_INITIALIZED when an argument holds no host object, or when a new
// string must be made (text arguments, every empty result) while the library
// is not started; a host failure unchanged; E_POINTER when the host hands out
// no text for a string it holds. Bad positions and empty paths never fail:
// they give the empty result or a shorter one. The empty result is a new
// string holding encoding 2 (UTF-16).
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOString.h"

namespace KEO {
namespace KEOStringUtils {

// Building strings. A negative `length` takes the whole zero-terminated text
// and keeps its encoding (1, 2 or 3); otherwise the first `length` characters
// as GetSubString gives them (UTF-16).
KEO_API KEOString CreateKEOString(const unsigned char* text, tevInt32 length);
KEO_API KEOString CreateKEOString(const unsigned short* text, tevInt32 length);
KEO_API KEOString CreateKEOString(const tevUInt32* text, tevInt32 length);
// The UTF-16 overload under its wide-character name.
KEO_API KEOString CreateWCharKEOString(const unsigned short* text, tevInt32 length);

// `count` characters of `text` from `start`, as UTF-16. A negative `count`,
// or one reaching past the end, takes the rest; `count` 0 or a `start` at or
// past the end gives the empty result.
KEO_API KEOString GetSubString(const KEOString& text, tevUInt32 start, tevInt32 count);

// A copy of `text` converted to the encoding the name gives.
KEO_API KEOString GetUTF8KEOString(const KEOString& text);
KEO_API KEOString GetUTF16KEOString(const KEOString& text);
KEO_API KEOString GetUTF32KEOString(const KEOString& text);
KEO_API KEOString GetWCharKEOString(const KEOString& text);

// 1 when the units are equal, or with `ignoreCase` nonzero when both are
// ASCII letters of the same letter; otherwise 0. Letters outside ASCII match
// only themselves.
KEO_API tevInt32 IsSameChar(unsigned short a, unsigned short b, tevInt32 ignoreCase);

// 1 when `text` and `pattern` have the same character count and every unit
// matches; `?` in the pattern matches any unit (the only wildcard). A `?` in
// the text is an ordinary character.
KEO_API tevInt32 FixLengthPatternMatch(const KEOString& text, const KEOString& pattern,
                                       tevInt32 ignoreCase);
KEO_API tevInt32 FixLengthPatternMatch(const KEOString& text, const unsigned char* pattern,
                                       tevInt32 ignoreCase);
KEO_API tevInt32 FixLengthPatternMatch(const KEOString& text, const unsigned short* pattern,
                                       tevInt32 ignoreCase);
KEO_API tevInt32 FixLengthPatternMatch(const KEOString& text, const tevUInt32* pattern,
                                       tevInt32 ignoreCase);
KEO_API tevInt32 FixLengthPatternMatchWChar(const KEOString& text, const unsigned short* pattern,
                                            tevInt32 ignoreCase);

// 1 when `text` begins with `prefix` (an empty prefix always matches).
KEO_API tevInt32 IsStartWith(const KEOString& text, const KEOString& prefix, tevInt32 ignoreCase);
KEO_API tevInt32 IsStartWith(const KEOString& text, const unsigned char* prefix,
                             tevInt32 ignoreCase);
KEO_API tevInt32 IsStartWith(const KEOString& text, const unsigned short* prefix,
                             tevInt32 ignoreCase);
KEO_API tevInt32 IsStartWith(const KEOString& text, const tevUInt32* prefix, tevInt32 ignoreCase);
KEO_API tevInt32 IsStartWithWChar(const KEOString& text, const unsigned short* prefix,
                                  tevInt32 ignoreCase);

// 1 when `text` ends with `suffix` (an empty suffix always matches).
KEO_API tevInt32 IsEndWith(const KEOString& text, const KEOString& suffix, tevInt32 ignoreCase);
KEO_API tevInt32 IsEndWith(const KEOString& text, const unsigned char* suffix, tevInt32 ignoreCase);
KEO_API tevInt32 IsEndWith(const KEOString& text, const unsigned short* suffix,
                           tevInt32 ignoreCase);
KEO_API tevInt32 IsEndWith(const KEOString& text, const tevUInt32* suffix, tevInt32 ignoreCase);
// The parameter is not const in the exported interface; the text is only read.
KEO_API tevInt32 IsEndWithWChar(const KEOString& text, unsigned short* suffix, tevInt32 ignoreCase);

// `head` and `tail` joined by exactly one separator (one leading separator
// of `tail` is dropped), every separator written as the system's own. An
// empty head gives the tail; an empty tail gives the head with a trailing
// separator.
KEO_API KEOString CombinePath(const KEOString& head, const KEOString& tail);
// A copy of `path` in wide characters (encoding 4) with every separator
// written as the system's own.
KEO_API KEOString StandardizePath(const KEOString& path);

// The parts of a path. The last separator is searched from the end down to
// the second character: a separator that stands only first is not found.
// The text after the last separator (the whole path when there is none).
KEO_API KEOString GetFileName(const KEOString& path);
// The text up to and including the last separator; empty when there is none.
KEO_API KEOString GetParentFolder(const KEOString& path);
// The file name's extension after its last dot, with the dot when `withDot`
// is nonzero; empty when the name has no dot after its first character.
KEO_API KEOString GetExtName(const KEOString& path, tevInt32 withDot);
// The file name before its last dot; the whole name when it has none.
KEO_API KEOString GetFileCaption(const KEOString& path);

}  // namespace KEOStringUtils
}  // namespace KEO
