// Fuzz target: MakeURLPathFromFilePath and KEOSplitPath.
//
// Input: a byte choosing the encoding the path is held in, then the path as
// 16-bit units (up to its first zero).
//
// Properties of the URL: "file:" before a path with two leading backslashes
// or two leading slashes, on POSIX "file://" before a path with one leading
// separator, "file:///" before any other; after it no backslash, no
// reserved character but the slash, no control character, and no percent
// sign that does not begin an escape of two upper-case hexadecimal digits;
// undoing the escapes gives the path with every backslash made a slash. Properties
// of the file name: what a plain split of the path finds (no drive, nothing
// up to the last separator, nothing from the last period when that lies in
// the name). Both results hold wide characters; an empty path is
// E_INVALIDARG for the URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOURLPath.h"

namespace {

using keofuzz::Held;
using Text16 = std::u16string;

const Text16 kReserved = u" <>#%{}|\\^~[]`()!*+$,;/?:@=&";

#if defined(_WIN32)
constexpr bool kPosix = false;
#else
constexpr bool kPosix = true;
#endif

bool IsSeparator(char16_t unit) { return unit == '\\' || unit == '/'; }
bool IsControl(char16_t unit) { return unit < 0x20 || unit == 0x7F; }

Text16 WideOf(ITEVString* string) {
  FUZZ_CHECK(string->GetUnicodeType() == kTEVUnicodeTypeWCHAR);
  unsigned short* units = nullptr;
  FUZZ_CHECK(string->GetWCHARString(&units) == S_OK && units != nullptr);
  return Text16(reinterpret_cast<const char16_t*>(units));
}

// On POSIX a name's backslash and its bytes that are not UTF-8 are carried
// as U+F05C and U+DC80..U+DCFF, and the URL holds them as those bytes.
bool IsNameByteUnit(char16_t unit) { return kPosix && (unit == 0xF05C || (unit >= 0xDC80 && unit <= 0xDCFF)); }
char16_t UnitOfByte(char16_t byte) { return byte == '\\' ? 0xF05C : static_cast<char16_t>(0xDC00 + byte); }

int HexDigit(char16_t unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  return -1;
}

void CheckURL(const Text16& path, ITEVString* held) {
  ITEVString* made = nullptr;
  const tevResult code = KEO::MakeURLPathFromFilePath(held, &made);
  if (path.empty()) {
    FUZZ_CHECK(code == E_INVALIDARG && made == nullptr);
    return;
  }
  FUZZ_CHECK(code == S_OK && made != nullptr);
  const Held<ITEVString> url(made);
  const Text16 text = WideOf(made);
  const bool unc = path.size() >= 2 &&
                   ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
  const bool absolute =
      kPosix && IsSeparator(path[0]) && (path.size() == 1 || !IsSeparator(path[1]));
  const Text16 prefix = unc ? u"file:" : absolute ? u"file://" : u"file:///";
  FUZZ_CHECK(text.compare(0, prefix.size(), prefix) == 0);
  Text16 decoded;
  for (std::size_t at = prefix.size(); at < text.size(); ++at) {
    const char16_t unit = text[at];
    if (unit == '%') {
      FUZZ_CHECK(at + 2 < text.size() && HexDigit(text[at + 1]) >= 0 &&
                 HexDigit(text[at + 2]) >= 0);
      const char16_t escaped =
          static_cast<char16_t>(HexDigit(text[at + 1]) * 16 + HexDigit(text[at + 2]));
      if (kPosix && (escaped == '\\' || escaped >= 0x80)) {
        decoded.push_back(UnitOfByte(escaped));
      } else {
        FUZZ_CHECK((kReserved.find(escaped) != Text16::npos || IsControl(escaped)) &&
                   !IsSeparator(escaped));
        decoded.push_back(escaped);
      }
      at += 2;
      continue;
    }
    FUZZ_CHECK(unit == '/' ||
               (kReserved.find(unit) == Text16::npos && !IsControl(unit) && !IsNameByteUnit(unit)));
    decoded.push_back(unit);
  }
  Text16 slashed = path;
  for (char16_t& unit : slashed)
    if (unit == '\\') unit = '/';
  FUZZ_CHECK(decoded == slashed);
}

Text16 PlainName(const Text16& path) {
  std::size_t begin = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  const std::size_t separator = path.find_last_of(u"\\/");
  if (separator != Text16::npos && separator >= begin) begin = separator + 1;
  const std::size_t period = path.rfind('.');
  const std::size_t end = period != Text16::npos && period >= begin ? period : path.size();
  return path.substr(begin, end - begin);
}

void CheckName(const Text16& path, ITEVString* held) {
  ITEVString* made = nullptr;
  FUZZ_CHECK(KEO::KEOSplitPath(held, &made) == S_OK && made != nullptr);
  const Held<ITEVString> name(made);
  FUZZ_CHECK(WideOf(made) == PlainName(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  keofuzz::Input input(data, size);
  const auto held = static_cast<_tevUnicodeType>(1 + input.Take<std::uint8_t>() % 4);
  const std::vector<unsigned short> units = input.Rest<unsigned short>();
  const Held<ITEVString> path(keofuzz::MakeString(kTEVUnicodeTypeWCHAR,
                                                  units.empty() ? nullptr : units.data(),
                                                  static_cast<tevUInt32>(units.size())));
  FUZZ_CHECK(path.Get() != nullptr);
  // The path as the functions see it: its 16-bit form, which is the units
  // themselves unless it is held in another encoding (then lone surrogates
  // become U+FFFD).
  FUZZ_CHECK(path->ConvertTo(held) == S_OK);
  unsigned short* sixteen = nullptr;
  FUZZ_CHECK(path->GetUTF16String(&sixteen) == S_OK && sixteen != nullptr);
  const Text16 text(reinterpret_cast<const char16_t*>(sixteen));
  CheckURL(text, path.Get());
  CheckName(text, path.Get());
  return 0;
}
