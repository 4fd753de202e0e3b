// Fuzz target: the path functions and the matching of KEOStringUtils.
//
// Input: a byte of flags, a 16-bit split, a 32-bit start and count for
// GetSubString, then 16-bit units: a first text up to the split (a path, a
// text, a head) and a second after it (a tail, a pattern, a prefix), each up
// to its first zero.
//
// Properties, against a plain implementation here of the rules on 16-bit
// units (the backward scan that never examines position 0, one separator
// when joining, the system's own separator written, the ASCII-only case
// rule, ? as the only wildcard): every result's text and encoding, and
// arguments that are left as they were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"

namespace {

using KEO::KEOString;
using Text16 = std::u16string;
namespace utils = KEO::KEOStringUtils;

bool IsSeparator(char16_t unit) { return unit == '\\' || unit == '/'; }

// CombinePath and StandardizePath write the system's separator for both.
#if defined(_WIN32)
constexpr char16_t kWritten = '\\';
#else
constexpr char16_t kWritten = '/';
#endif

Text16 Standardized(Text16 text) {
  for (char16_t& unit : text)
    if (IsSeparator(unit)) unit = kWritten;
  return text;
}

// The last position n - 1 ... 1 whose unit `sought` accepts; npos if none.
template <class Sought>
std::size_t BackScan(const Text16& text, Sought sought) {
  for (std::size_t at = text.size(); at-- > 1;)
    if (sought(text[at])) return at;
  return Text16::npos;
}

Text16 FileName(const Text16& path) {
  const std::size_t k = BackScan(path, IsSeparator);
  return k == Text16::npos ? path : path.substr(k + 1);
}

Text16 ParentFolder(const Text16& path) {
  const std::size_t k = BackScan(path, IsSeparator);
  return k == Text16::npos ? Text16() : path.substr(0, k + 1);
}

bool IsDot(char16_t unit) { return unit == '.'; }

Text16 ExtName(const Text16& path, bool withDot) {
  const Text16 name = FileName(path);
  const std::size_t k = BackScan(name, IsDot);
  if (k == Text16::npos) return Text16();
  return name.substr(withDot ? k : k + 1);
}

Text16 FileCaption(const Text16& path) {
  const Text16 name = FileName(path);
  const std::size_t k = BackScan(name, IsDot);
  return k == Text16::npos ? name : name.substr(0, k);
}

Text16 Combined(const Text16& head, Text16 tail) {
  Text16 joined = head;
  if (!head.empty() && !IsSeparator(head.back())) joined.push_back(kWritten);
  if (!tail.empty() && IsSeparator(tail[0])) tail.erase(0, 1);
  return Standardized(joined + tail);
}

Text16 SubString(const Text16& text, tevUInt32 start, tevInt32 count) {
  if (count == 0) return Text16();
  const std::int64_t n = static_cast<std::int64_t>(text.size());
  std::int64_t taken = count;
  if (taken < 0 || start + taken > n) taken = n - start;
  if (taken <= 0) return Text16();
  return text.substr(start, static_cast<std::size_t>(taken));
}

bool IsLetter(char16_t unit) {
  return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

bool Same(char16_t a, char16_t b, bool ignoreCase) {
  if (a == b) return true;
  return ignoreCase && IsLetter(a) && IsLetter(b) && (a + 0x20 == b || a - 0x20 == b);
}

bool Matches(const Text16& text, const Text16& pattern, bool ignoreCase) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (pattern[i] != '?' && !Same(pattern[i], text[i], ignoreCase)) return false;
  return true;
}

bool StartsWith(const Text16& text, const Text16& prefix, bool ignoreCase) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!Same(prefix[i], text[i], ignoreCase)) return false;
  return true;
}

bool EndsWith(const Text16& text, const Text16& suffix, bool ignoreCase) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 1; i <= suffix.size(); ++i)
    if (!Same(suffix[suffix.size() - i], text[text.size() - i], ignoreCase)) return false;
  return true;
}

Text16 TextOf(const KEOString& string) {
  KEOString copy(string);
  return Text16(reinterpret_cast<const char16_t*>(copy.GetWCHARString()));
}

void Expect(const KEOString& result, const Text16& text, _tevUnicodeType type) {
  KEOString held(result);
  FUZZ_CHECK(held.GetUnicodeType() == type);
  FUZZ_CHECK(TextOf(result) == text);
}

KEOString Make(const Text16& text) {
  return KEOString(reinterpret_cast<const unsigned short*>(text.c_str()));
}

Text16 UpToZero(const std::vector<unsigned short>& units, std::size_t begin, std::size_t end) {
  Text16 text;
  for (std::size_t i = begin; i < end && units[i] != 0; ++i)
    text.push_back(static_cast<char16_t>(units[i]));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  keofuzz::Input input(data, size);
  const std::uint8_t flags = input.Take<std::uint8_t>();
  const std::uint16_t split = input.Take<std::uint16_t>();
  const tevUInt32 start = input.Take<std::uint32_t>() % 80;
  const tevInt32 count = static_cast<tevInt32>(input.Take<std::int32_t>() % 80);
  const std::vector<unsigned short> units = input.Rest<unsigned short>();
  const std::size_t middle = split < units.size() ? split : units.size();
  const Text16 first = UpToZero(units, 0, middle);
  const Text16 second = UpToZero(units, middle, units.size());
  const bool ignoreCase = (flags & 1) != 0;
  const bool withDot = (flags & 2) != 0;

  const KEOString a = Make(first);
  const KEOString b = Make(second);
  constexpr _tevUnicodeType k16 = kTEVUnicodeTypeUTF16;
  try {
    Expect(utils::GetFileName(a), FileName(first), k16);
    Expect(utils::GetParentFolder(a), ParentFolder(first), k16);
    Expect(utils::GetExtName(a, withDot ? 1 : 0), ExtName(first, withDot), k16);
    Expect(utils::GetFileCaption(a), FileCaption(first), k16);
    Expect(utils::CombinePath(a, b), Combined(first, second), k16);
    Expect(utils::StandardizePath(a), Standardized(first), kTEVUnicodeTypeWCHAR);
    Expect(utils::GetSubString(a, start, count), SubString(first, start, count), k16);
    Expect(
        utils::CreateWCharKEOString(reinterpret_cast<const unsigned short*>(first.c_str()), count),
        count < 0 ? first : SubString(first, 0, count), k16);
    FUZZ_CHECK(utils::FixLengthPatternMatch(a, b, ignoreCase) ==
               (Matches(first, second, ignoreCase) ? 1 : 0));
    FUZZ_CHECK(utils::IsStartWith(a, b, ignoreCase) ==
               (StartsWith(first, second, ignoreCase) ? 1 : 0));
    FUZZ_CHECK(utils::IsEndWith(a, b, ignoreCase) == (EndsWith(first, second, ignoreCase) ? 1 : 0));
  } catch (tevInt32) {
    FUZZ_CHECK(!"a host that works makes no string function fail");
  }
  // The arguments are left as they were.
  FUZZ_CHECK(TextOf(a) == first && TextOf(b) == second);
  KEOString held(a);
  FUZZ_CHECK(held.GetUnicodeType() == kTEVUnicodeTypeUTF16);
  return 0;
}
