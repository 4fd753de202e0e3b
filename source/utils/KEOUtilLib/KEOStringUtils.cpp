// KEOStringUtils: the character work is done on the wide-character form of
// copies, so the arguments never change and every scan is over 16-bit units.

#include "KEOUtilLib/KEOStringUtils.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "KEOUtilLib/internal/KEOLibraryState.h"
#include "KEOUtilLib/platform/PlatformSeparators.h"

namespace KEO {
namespace KEOStringUtils {
namespace {

constexpr unsigned short kAlternateSeparator = platform::kAlternateSeparator;
constexpr unsigned short kExtensionMark = u'.';
constexpr unsigned short kWildcard = u'?';

unsigned short PrimarySeparator() { return detail::gPrimarySeparator.Get()[0]; }

bool IsSeparator(unsigned short unit) {
  return unit == PrimarySeparator() || unit == kAlternateSeparator;
}

bool IsExtensionMark(unsigned short unit) { return unit == kExtensionMark; }

bool IsAsciiLetter(unsigned short unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// A new string from the empty UTF-16 text: every empty result is one, so it
// holds UTF-16 and needs the string factory like any other result.
KEOString EmptyResult() { return KEOString(detail::gEmptyText.Get()); }

// Converts `string` in place to wide characters and returns its units.
const unsigned short* ToWide(KEOString& string) {
  string.ConvertTo(kTEVUnicodeTypeWCHAR);
  const unsigned short* units = string.GetWCHARString();
  if (units == nullptr) throw E_POINTER;
  return units;
}

// The host's count of `units`, but never past the text's own terminator: a
// count that disagreed with the wide text would otherwise take a scan or a
// copy past its end.
tevUInt32 CountWithin(const unsigned short* units, tevUInt32 count) {
  tevUInt32 length = 0;
  while (length < count && units[length] != 0) ++length;
  return length;
}

// The last position in n - 1 ... 1 whose unit `sought` accepts, or 0 when
// there is none: position 0 is never examined, so 0 can mean "not found".
template <class Sought>
tevUInt32 LastPositionOf(const unsigned short* units, tevUInt32 count, Sought sought) {
  for (tevUInt32 position = count; position-- > 1;)
    if (sought(units[position])) return position;
  return 0;
}

template <class Unit>
KEOString CreateFromText(const Unit* text, tevInt32 length) {
  if (length < 0) return KEOString(text);
  return GetSubString(KEOString(text), 0, length);
}

}  // namespace

// Building strings.

KEOString CreateKEOString(const unsigned char* text, tevInt32 length) {
  return CreateFromText(text, length);
}

KEOString CreateKEOString(const unsigned short* text, tevInt32 length) {
  return CreateFromText(text, length);
}

KEOString CreateKEOString(const tevUInt32* text, tevInt32 length) {
  return CreateFromText(text, length);
}

KEOString CreateWCharKEOString(const unsigned short* text, tevInt32 length) {
  return CreateFromText(text, length);
}

KEOString GetSubString(const KEOString& text, tevUInt32 start, tevInt32 count) {
  if (count == 0) return EmptyResult();
  // 64-bit, so that neither the end nor the rest can wrap around.
  const tevInt64 available = text.GetNumCharacters();
  tevInt64 taken = count;
  if (taken < 0 || start + taken > available) taken = available - start;
  if (taken <= 0) return EmptyResult();

  KEOString wide(text);
  const unsigned short* units = ToWide(wide);
  const tevInt64 within = CountWithin(units, static_cast<tevUInt32>(start + taken));
  if (within <= static_cast<tevInt64>(start)) return EmptyResult();
  taken = std::min<tevInt64>(taken, within - start);
  std::vector<unsigned short> buffer(static_cast<std::size_t>(taken) + 1, 0);
  std::copy(units + start, units + start + taken, buffer.begin());
  KEOString result(buffer.data());
  return result;
}

// Conversions.

namespace {
KEOString ConvertedCopy(const KEOString& text, _tevUnicodeType type) {
  KEOString copy(text);
  copy.ConvertTo(type);
  return copy;
}
}  // namespace

KEOString GetUTF8KEOString(const KEOString& text) {
  return ConvertedCopy(text, kTEVUnicodeTypeUTF8);
}

KEOString GetUTF16KEOString(const KEOString& text) {
  return ConvertedCopy(text, kTEVUnicodeTypeUTF16);
}

KEOString GetUTF32KEOString(const KEOString& text) {
  return ConvertedCopy(text, kTEVUnicodeTypeUTF32);
}

KEOString GetWCharKEOString(const KEOString& text) {
  return ConvertedCopy(text, kTEVUnicodeTypeWCHAR);
}

// Matching.

tevInt32 IsSameChar(unsigned short a, unsigned short b, tevInt32 ignoreCase) {
  if (a == b) return 1;
  if (ignoreCase == 0 || !IsAsciiLetter(a) || !IsAsciiLetter(b)) return 0;
  return (a + 0x20 == b || a - 0x20 == b) ? 1 : 0;
}

tevInt32 FixLengthPatternMatch(const KEOString& text, const KEOString& pattern,
                               tevInt32 ignoreCase) {
  if (text.GetNumCharacters() != pattern.GetNumCharacters()) return 0;
  KEOString wideText(text);
  KEOString widePattern(pattern);
  const unsigned short* t = ToWide(wideText);
  const unsigned short* p = ToWide(widePattern);
  const tevUInt32 count = wideText.GetNumCharacters();
  // Stopping at the text's terminator keeps both reads inside their texts
  // even if a host's count disagreed with its wide form.
  for (tevUInt32 i = 0; i < count && t[i] != 0; ++i)
    if (p[i] != kWildcard && IsSameChar(p[i], t[i], ignoreCase) == 0) return 0;
  return 1;
}

namespace {
template <class Unit>
tevInt32 MatchText(const KEOString& text, const Unit* pattern, tevInt32 ignoreCase) {
  return FixLengthPatternMatch(text, KEOString(pattern), ignoreCase);
}
}  // namespace

tevInt32 FixLengthPatternMatch(const KEOString& text, const unsigned char* pattern,
                               tevInt32 ignoreCase) {
  return MatchText(text, pattern, ignoreCase);
}

tevInt32 FixLengthPatternMatch(const KEOString& text, const unsigned short* pattern,
                               tevInt32 ignoreCase) {
  return MatchText(text, pattern, ignoreCase);
}

tevInt32 FixLengthPatternMatch(const KEOString& text, const tevUInt32* pattern,
                               tevInt32 ignoreCase) {
  return MatchText(text, pattern, ignoreCase);
}

tevInt32 FixLengthPatternMatchWChar(const KEOString& text, const unsigned short* pattern,
                                    tevInt32 ignoreCase) {
  return FixLengthPatternMatch(text, CreateWCharKEOString(pattern, -1), ignoreCase);
}

tevInt32 IsStartWith(const KEOString& text, const KEOString& prefix, tevInt32 ignoreCase) {
  if (text.GetNumCharacters() < prefix.GetNumCharacters()) return 0;
  KEOString wideText(text);
  KEOString widePrefix(prefix);
  const unsigned short* t = ToWide(wideText);
  const unsigned short* p = ToWide(widePrefix);
  // A nonzero prefix unit never matches the text's terminator, so the walk
  // stays inside the text.
  for (std::size_t i = 0; p[i] != 0; ++i)
    if (IsSameChar(p[i], t[i], ignoreCase) == 0) return 0;
  return 1;
}

tevInt32 IsEndWith(const KEOString& text, const KEOString& suffix, tevInt32 ignoreCase) {
  const tevUInt32 textCount = text.GetNumCharacters();
  const tevUInt32 suffixCount = suffix.GetNumCharacters();
  if (textCount < suffixCount) return 0;
  KEOString wideText(text);
  KEOString wideSuffix(suffix);
  const unsigned short* t = ToWide(wideText);
  const unsigned short* s = ToWide(wideSuffix);
  const tevUInt32 textUnits = CountWithin(t, textCount);
  const tevUInt32 suffixUnits = CountWithin(s, suffixCount);
  if (textUnits < suffixUnits) return 0;
  for (tevUInt32 back = 1; back <= suffixUnits; ++back)
    if (IsSameChar(s[suffixUnits - back], t[textUnits - back], ignoreCase) == 0) return 0;
  return 1;
}

namespace {
template <class Unit>
tevInt32 StartsWithText(const KEOString& text, const Unit* prefix, tevInt32 ignoreCase) {
  return IsStartWith(text, CreateFromText(prefix, -1), ignoreCase);
}

template <class Unit>
tevInt32 EndsWithText(const KEOString& text, const Unit* suffix, tevInt32 ignoreCase) {
  return IsEndWith(text, CreateFromText(suffix, -1), ignoreCase);
}
}  // namespace

tevInt32 IsStartWith(const KEOString& text, const unsigned char* prefix, tevInt32 ignoreCase) {
  return StartsWithText(text, prefix, ignoreCase);
}

tevInt32 IsStartWith(const KEOString& text, const unsigned short* prefix, tevInt32 ignoreCase) {
  return StartsWithText(text, prefix, ignoreCase);
}

tevInt32 IsStartWith(const KEOString& text, const tevUInt32* prefix, tevInt32 ignoreCase) {
  return StartsWithText(text, prefix, ignoreCase);
}

tevInt32 IsStartWithWChar(const KEOString& text, const unsigned short* prefix,
                          tevInt32 ignoreCase) {
  return StartsWithText(text, prefix, ignoreCase);
}

tevInt32 IsEndWith(const KEOString& text, const unsigned char* suffix, tevInt32 ignoreCase) {
  return EndsWithText(text, suffix, ignoreCase);
}

tevInt32 IsEndWith(const KEOString& text, const unsigned short* suffix, tevInt32 ignoreCase) {
  return EndsWithText(text, suffix, ignoreCase);
}

tevInt32 IsEndWith(const KEOString& text, const tevUInt32* suffix, tevInt32 ignoreCase) {
  return EndsWithText(text, suffix, ignoreCase);
}

tevInt32 IsEndWithWChar(const KEOString& text, unsigned short* suffix, tevInt32 ignoreCase) {
  return EndsWithText(text, static_cast<const unsigned short*>(suffix), ignoreCase);
}

// Paths.

KEOString CombinePath(const KEOString& head, const KEOString& tail) {
  KEOString wideHead(head);
  KEOString wideTail(tail);
  const unsigned short* h = ToWide(wideHead);
  const unsigned short* t = ToWide(wideTail);
  const std::size_t headCount = CountWithin(h, wideHead.GetNumCharacters());
  std::size_t tailCount = CountWithin(t, wideTail.GetNumCharacters());

  // Room for both texts, one added separator and the terminator; the buffer
  // starts zero-filled, so the text ends wherever the writing stops.
  std::vector<unsigned short> buffer(headCount + tailCount + 2, 0);
  unsigned short* end = std::copy(h, h + headCount, buffer.data());
  if (headCount != 0 && !IsSeparator(h[headCount - 1])) *end++ = PrimarySeparator();
  if (tailCount != 0 && IsSeparator(t[0])) {
    ++t;
    --tailCount;
  }
  end = std::copy(t, t + tailCount, end);
  std::replace(buffer.data(), end, kAlternateSeparator, PrimarySeparator());
  return CreateWCharKEOString(buffer.data(), -1);
}

KEOString StandardizePath(const KEOString& path) {
  KEOString result(path);
  result.ConvertTo(kTEVUnicodeTypeWCHAR);
  // Edited in the object's own storage: after the conversion the wide text
  // is what the object holds.
  unsigned short* units = nullptr;
  KEO_THROW_IF_FAILED(result.InArg()->GetWCHARString(&units));
  if (units == nullptr) throw E_POINTER;
  for (; *units != 0; ++units)
    if (*units == kAlternateSeparator) *units = PrimarySeparator();
  return result;
}

KEOString GetFileName(const KEOString& path) {
  KEOString wide(path);
  const unsigned short* units = ToWide(wide);
  const tevUInt32 count = CountWithin(units, wide.GetNumCharacters());
  if (count == 0) return EmptyResult();
  const tevUInt32 separator = LastPositionOf(units, count, IsSeparator);
  return CreateWCharKEOString(separator == 0 ? units : units + separator + 1, -1);
}

KEOString GetParentFolder(const KEOString& path) {
  KEOString wide(path);
  const unsigned short* units = ToWide(wide);
  const tevUInt32 separator =
      LastPositionOf(units, CountWithin(units, wide.GetNumCharacters()), IsSeparator);
  if (separator == 0) return EmptyResult();
  return GetSubString(wide, 0, static_cast<tevInt32>(separator + 1));
}

KEOString GetExtName(const KEOString& path, tevInt32 withDot) {
  KEOString name = GetFileName(path);
  const unsigned short* units = ToWide(name);
  const tevUInt32 count = CountWithin(units, name.GetNumCharacters());
  if (count == 0) return EmptyResult();
  const tevUInt32 dot = LastPositionOf(units, count, IsExtensionMark);
  if (dot == 0) return EmptyResult();
  return CreateWCharKEOString(units + (withDot != 0 ? dot : dot + 1), -1);
}

KEOString GetFileCaption(const KEOString& path) {
  KEOString name = GetFileName(path);
  const unsigned short* units = ToWide(name);
  const tevUInt32 count = CountWithin(units, name.GetNumCharacters());
  if (count == 0) return EmptyResult();
  const tevUInt32 dot = LastPositionOf(units, count, IsExtensionMark);
  if (dot != 0) return GetSubString(name, 0, static_cast<tevInt32>(dot));
  // The name as GetFileName made it, in UTF-16 like every other result.
  name.ConvertTo(kTEVUnicodeTypeUTF16);
  return name;
}

}  // namespace KEOStringUtils
}  // namespace KEO
