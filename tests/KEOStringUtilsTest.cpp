// String and path utilities: results and their encodings through the
// reference host (behind the recording host), arguments left unchanged,
// failures passed on.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "support/Outcome.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using KEO::KEOString;
using keotest::Native;
using keotest::TextOf;
using keotest::ThrownCode;
using keotest::U16;
using keotest::U32;
using keotest::U8;
namespace Utils = KEO::KEOStringUtils;

// The top bit is set, so the number reads as a failure under the HRESULT convention. The tests
// plant it in the host and expect exactly this number back.
constexpr tevResult kHostFailure = TEV_RESULT(0x80045678u);

// A string result as its UTF-8 text and encoding; a tevInt32 result as its
// number with encoding 0.
struct Outcome {
  // Comparing as UTF-8 lets one expected literal serve whatever width the result is held in; the
  // width itself is checked through encoding.
  std::string text;
  tevInt32 encoding;
  // Both parts must match, so a result with the right text in the wrong encoding still fails its
  // row.
  bool operator==(const Outcome& other) const {
    return text == other.text && encoding == other.encoding;
  }
};

// Lets googletest print a mismatch as text and encoding instead of raw bytes. It must stay in the
// namespace of Outcome, because it is found by argument-dependent lookup. The quotes make an empty
// text visible.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << '"' << outcome.text << "\" encoding " << outcome.encoding;
}

// The overload is picked by the return type of the utility, so a row checks string results and
// yes/no results in the same form. Braces evaluate left to right, so the text is read before the
// encoding.
Outcome Of(KEOString result) { return {TextOf(result), result.GetUnicodeType()}; }
Outcome Of(tevInt32 value) { return {std::to_string(value), 0}; }

// Arguments: plain text as UTF-8, or in the width the row names.
KEOString S(const char* text) { return KEOString(U8(text)); }
// Rows use this and S32 when the point is that the argument starts in another width than the UTF-8
// of S, for instance to show that counts do not depend on how the text is held.
KEOString S16(const char16_t* text) { return KEOString(U16(text)); }
KEOString S32(const char32_t* text) { return KEOString(U32(text)); }

// These are tevInt32 to match Outcome::encoding, so the rows can use them in braces as they are.
constexpr tevInt32 kUTF8 = kTEVUnicodeTypeUTF8;
constexpr tevInt32 kUTF16 = kTEVUnicodeTypeUTF16;
constexpr tevInt32 kUTF32 = kTEVUnicodeTypeUTF32;
// Kept apart from kUTF16 because the width of wchar_t differs between systems. StandardizePath and
// GetWCharKEOString are expected to give this one, while the other path functions give UTF-16.
constexpr tevInt32 kWide = kTEVUnicodeTypeWCHAR;
// Must equal the encoding that Of(tevInt32) fills in, otherwise each numeric row would fail.
constexpr tevInt32 kNumber = 0;

// One row of a table: a label for the failure message, the call to make and what it must give.
struct Case {
  const char* call;
  // The call is deferred, so building the table runs nothing. An exception then comes up inside
  // the loop, where it can be caught and tied to its row.
  std::function<Outcome()> run;
  Outcome expected;
};

// Runs the rows in order. A wrong result is reported and the loop goes on, but a row that throws
// ends the table, since there is no outcome to compare. The fatal assertion returns from this
// function only, so code after the call in the test would still run.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& row : cases) {
    SCOPED_TRACE(row.call);
    // Declared outside the lambda so that the result outlives the guarded call. If the call
    // throws, it stays empty with encoding 0.
    Outcome outcome{};
    ASSERT_EQ(ThrownCode([&] { outcome = row.run(); }), S_OK);
    EXPECT_EQ(outcome, row.expected);
  }
}

// Supplies the started library and the recording host, mHost. In this namespace the bare name
// KEOStringUtils means this fixture, so calls to the library go through the Utils alias.
class KEOStringUtils : public keotest::StartedLibraryTest {};

// CombinePath puts one separator between its parts, dropping at most one from the start of the
// second: "a" + "//b" loses one slash, gains the joining one and keeps the other, giving two. An
// empty first part gets no separator, so "" + "/x/y" is "x\y", but an empty second part still
// leaves one at the end. GetFileName and GetParentFolder split after the last separator, and the
// folder keeps it.
TEST_F(KEOStringUtils, TheDocumentedCasesHold) {
  // A negative count means the rest of the text. In CreateKEOString it also decides the encoding:
  // -1 keeps that of the source, while a count gives UTF-16. A pattern must have the same length
  // as the name, and '?' is special only in the pattern, so the name "a?c" does not match "abc".
  // Ignoring case covers A to Z only: 0xE9 and 0xC9, like 0x5B and 0x7B, differ by 0x20 as letters
  // do, yet stay different.
  RunCases({
      {"CombinePath C:/dir + file.txt",
       [] { return Of(Utils::CombinePath(S("C:/dir"), S("file.txt"))); },
       {Native("C:\\dir\\file.txt"), kUTF16}},
      {"CombinePath C:\\dir\\ + \\file.txt",
       [] { return Of(Utils::CombinePath(S("C:\\dir\\"), S("\\file.txt"))); },
       {Native("C:\\dir\\file.txt"), kUTF16}},
      {"CombinePath empty + /x/y",
       [] { return Of(Utils::CombinePath(S(""), S("/x/y"))); },
       {Native("x\\y"), kUTF16}},
      {"CombinePath C:\\dir + empty",
       [] { return Of(Utils::CombinePath(S("C:\\dir"), S(""))); },
       {Native("C:\\dir\\"), kUTF16}},
      {"CombinePath a + //b",
       [] { return Of(Utils::CombinePath(S("a"), S("//b"))); },
       {Native("a\\\\b"), kUTF16}},
      {"GetFileName C:\\dir\\file.txt",
       [] { return Of(Utils::GetFileName(S("C:\\dir\\file.txt"))); },
       {"file.txt", kUTF16}},
      {"GetFileName C:\\dir\\",
       [] { return Of(Utils::GetFileName(S("C:\\dir\\"))); },
       {"", kUTF16}},
      {"GetFileName \\file",
       [] { return Of(Utils::GetFileName(S("\\file"))); },
       {"\\file", kUTF16}},
      {"GetFileName empty", [] { return Of(Utils::GetFileName(S(""))); }, {"", kUTF16}},
      {"GetParentFolder C:\\dir\\file.txt",
       [] { return Of(Utils::GetParentFolder(S("C:\\dir\\file.txt"))); },
       {"C:\\dir\\", kUTF16}},
      {"GetParentFolder C:\\dir\\",
       [] { return Of(Utils::GetParentFolder(S("C:\\dir\\"))); },
       {"C:\\dir\\", kUTF16}},
      {"GetParentFolder file.txt",
       [] { return Of(Utils::GetParentFolder(S("file.txt"))); },
       {"", kUTF16}},
      {"GetParentFolder \\file",
       [] { return Of(Utils::GetParentFolder(S("\\file"))); },
       {"", kUTF16}},
      {"GetExtName C:\\dir\\movie.mxf",
       [] { return Of(Utils::GetExtName(S("C:\\dir\\movie.mxf"), 0)); },
       {"mxf", kUTF16}},
      {"GetExtName C:\\dir\\movie.mxf with dot",
       [] { return Of(Utils::GetExtName(S("C:\\dir\\movie.mxf"), 1)); },
       {".mxf", kUTF16}},
      {"GetExtName archive.tar.gz",
       [] { return Of(Utils::GetExtName(S("archive.tar.gz"), 0)); },
       {"gz", kUTF16}},
      {"GetExtName .profile", [] { return Of(Utils::GetExtName(S(".profile"), 1)); }, {"", kUTF16}},
      {"GetExtName README", [] { return Of(Utils::GetExtName(S("README"), 1)); }, {"", kUTF16}},
      {"GetExtName name.", [] { return Of(Utils::GetExtName(S("name."), 0)); }, {"", kUTF16}},
      {"GetExtName name. with dot",
       [] { return Of(Utils::GetExtName(S("name."), 1)); },
       {".", kUTF16}},
      {"GetFileCaption C:\\dir\\movie.mxf",
       [] { return Of(Utils::GetFileCaption(S("C:\\dir\\movie.mxf"))); },
       {"movie", kUTF16}},
      {"GetFileCaption archive.tar.gz",
       [] { return Of(Utils::GetFileCaption(S("archive.tar.gz"))); },
       {"archive.tar", kUTF16}},
      {"GetFileCaption C:\\dir\\README",
       [] { return Of(Utils::GetFileCaption(S("C:\\dir\\README"))); },
       {"README", kUTF16}},
      {"GetFileCaption C:\\dir\\",
       [] { return Of(Utils::GetFileCaption(S("C:\\dir\\"))); },
       {"", kUTF16}},
      {"GetSubString abcdef 2 3",
       [] { return Of(Utils::GetSubString(S("abcdef"), 2, 3)); },
       {"cde", kUTF16}},
      {"GetSubString abcdef 2 -1",
       [] { return Of(Utils::GetSubString(S("abcdef"), 2, -1)); },
       {"cdef", kUTF16}},
      {"GetSubString abcdef 2 100",
       [] { return Of(Utils::GetSubString(S("abcdef"), 2, 100)); },
       {"cdef", kUTF16}},
      {"GetSubString abcdef 6 1",
       [] { return Of(Utils::GetSubString(S("abcdef"), 6, 1)); },
       {"", kUTF16}},
      {"GetSubString abcdef 9 -1",
       [] { return Of(Utils::GetSubString(S("abcdef"), 9, -1)); },
       {"", kUTF16}},
      {"GetSubString abcdef 2 0",
       [] { return Of(Utils::GetSubString(S("abcdef"), 2, 0)); },
       {"", kUTF16}},
      {"CreateKEOString UTF-8 abcdef 3",
       [] { return Of(Utils::CreateKEOString(U8("abcdef"), 3)); },
       {"abc", kUTF16}},
      {"CreateKEOString UTF-8 abcdef -1",
       [] { return Of(Utils::CreateKEOString(U8("abcdef"), -1)); },
       {"abcdef", kUTF8}},
      {"FixLengthPatternMatch A001.MXF a???.mxf ignoring case",
       [] { return Of(Utils::FixLengthPatternMatch(S("A001.MXF"), S("a???.mxf"), 1)); },
       {"1", kNumber}},
      {"FixLengthPatternMatch A001.MXF a???.mxf exactly",
       [] { return Of(Utils::FixLengthPatternMatch(S("A001.MXF"), S("a???.mxf"), 0)); },
       {"0", kNumber}},
      {"FixLengthPatternMatch A001.MXF A001.MX",
       [] { return Of(Utils::FixLengthPatternMatch(S("A001.MXF"), S("A001.MX"), 1)); },
       {"0", kNumber}},
      {"FixLengthPatternMatch a?c abc",
       [] { return Of(Utils::FixLengthPatternMatch(S("a?c"), S("abc"), 1)); },
       {"0", kNumber}},
      {"FixLengthPatternMatch empty empty",
       [] { return Of(Utils::FixLengthPatternMatch(S(""), S(""), 0)); },
       {"1", kNumber}},
      {"FixLengthPatternMatch x ?",
       [] { return Of(Utils::FixLengthPatternMatch(S("x"), S("?"), 0)); },
       {"1", kNumber}},
      {"IsSameChar U+00E9 U+00C9 ignoring case",
       [] { return Of(Utils::IsSameChar(0xE9, 0xC9, 1)); },
       {"0", kNumber}},
      {"IsSameChar U+00E9 U+00C9 exactly",
       [] { return Of(Utils::IsSameChar(0xE9, 0xC9, 0)); },
       {"0", kNumber}},
      {"IsSameChar z Z ignoring case",
       [] { return Of(Utils::IsSameChar('z', 'Z', 1)); },
       {"1", kNumber}},
      {"IsSameChar z Z exactly", [] { return Of(Utils::IsSameChar('z', 'Z', 0)); }, {"0", kNumber}},
      {"IsSameChar U+005B U+007B",
       [] { return Of(Utils::IsSameChar(0x5B, 0x7B, 1)); },
       {"0", kNumber}},
      {"IsStartWith Clip01 clip ignoring case",
       [] { return Of(Utils::IsStartWith(S("Clip01"), S("clip"), 1)); },
       {"1", kNumber}},
      {"IsStartWith Clip01 clip exactly",
       [] { return Of(Utils::IsStartWith(S("Clip01"), S("clip"), 0)); },
       {"0", kNumber}},
      {"IsStartWith empty prefix",
       [] { return Of(Utils::IsStartWith(S("Clip01"), S(""), 0)); },
       {"1", kNumber}},
      {"IsStartWith longer prefix",
       [] { return Of(Utils::IsStartWith(S("Clip"), S("Clip01"), 1)); },
       {"0", kNumber}},
      {"IsEndWith empty suffix",
       [] { return Of(Utils::IsEndWith(S("Clip01"), S(""), 0)); },
       {"1", kNumber}},
      {"IsEndWith longer suffix",
       [] { return Of(Utils::IsEndWith(S("01"), S("Clip01"), 1)); },
       {"0", kNumber}},
      {"StandardizePath C:/a/b",
       [] { return Of(Utils::StandardizePath(S("C:/a/b"))); },
       {Native("C:\\a\\b"), kWide}},
  });
}

// The name functions ignore a separator at position 0, but CombinePath does count it: "/" + ""
// stays a single separator. So "\.ext" is wholly a name whose dot is at position 1, and its
// extension is "ext", whereas the dot of ".profile" is at position 0 and starts none. For ".." the
// last dot is at position 1, which leaves "." as the caption and "." as the extension with dot.
TEST_F(KEOStringUtils, EdgesOfTextsNamesAndPositions) {
  // Ends in a zero because the call takes a bare pointer without a length. The row that uses it
  // captures it by reference, so it has to live until RunCases returns.
  unsigned short suffix[] = {'0', '1', 0};
  RunCases({
      // Empty texts.
      {"CombinePath empty + empty",
       [] { return Of(Utils::CombinePath(S(""), S(""))); },
       {"", kUTF16}},
      {"CombinePath / + empty",
       [] { return Of(Utils::CombinePath(S("/"), S(""))); },
       {Native("\\"), kUTF16}},
      {"GetParentFolder empty", [] { return Of(Utils::GetParentFolder(S(""))); }, {"", kUTF16}},
      {"GetExtName empty", [] { return Of(Utils::GetExtName(S(""), 1)); }, {"", kUTF16}},
      {"GetFileCaption empty", [] { return Of(Utils::GetFileCaption(S(""))); }, {"", kUTF16}},
      {"StandardizePath empty", [] { return Of(Utils::StandardizePath(S(""))); }, {"", kWide}},
      {"GetSubString empty 0 -1",
       [] { return Of(Utils::GetSubString(S(""), 0, -1)); },
       {"", kUTF16}},
      {"CreateKEOString empty 5",
       [] { return Of(Utils::CreateKEOString(U8(""), 5)); },
       {"", kUTF16}},
      {"CreateKEOString null -1",
       [] { return Of(Utils::CreateKEOString(U32(nullptr), -1)); },
       {"", kUTF32}},
      {"CreateKEOString null 3",
       [] { return Of(Utils::CreateKEOString(U8(nullptr), 3)); },
       {"", kUTF16}},
      {"IsStartWith null prefix",
       [] { return Of(Utils::IsStartWith(S("a"), U16(nullptr), 0)); },
       {"1", kNumber}},
      {"IsEndWithWChar null suffix",
       [] { return Of(Utils::IsEndWithWChar(S("a"), nullptr, 0)); },
       {"1", kNumber}},
      {"FixLengthPatternMatch empty null",
       [] { return Of(Utils::FixLengthPatternMatch(S(""), U32(nullptr), 0)); },
       {"1", kNumber}},
      {"IsEndWith empty empty",
       [] { return Of(Utils::IsEndWith(S(""), S(""), 0)); },
       {"1", kNumber}},
      {"IsStartWith empty x",
       [] { return Of(Utils::IsStartWith(S(""), U8("x"), 0)); },
       {"0", kNumber}},
      {"FixLengthPatternMatch empty ?",
       [] { return Of(Utils::FixLengthPatternMatch(S(""), U8("?"), 1)); },
       {"0", kNumber}},
      // A separator only at position 0 is never found.
      {"GetFileName /", [] { return Of(Utils::GetFileName(S("/"))); }, {"/", kUTF16}},
      {"GetParentFolder /", [] { return Of(Utils::GetParentFolder(S("/"))); }, {"", kUTF16}},
      {"GetFileName two backslashes",
       [] { return Of(Utils::GetFileName(S("\\\\"))); },
       {"", kUTF16}},
      {"GetParentFolder two backslashes",
       [] { return Of(Utils::GetParentFolder(S("\\\\"))); },
       {"\\\\", kUTF16}},
      {"GetExtName \\.ext", [] { return Of(Utils::GetExtName(S("\\.ext"), 0)); }, {"ext", kUTF16}},
      {"GetFileCaption /movie",
       [] { return Of(Utils::GetFileCaption(S("/movie"))); },
       {"/movie", kUTF16}},
      // Names ending in a dot, and dots alone.
      {"GetFileCaption C:\\dir\\name.",
       [] { return Of(Utils::GetFileCaption(S("C:\\dir\\name."))); },
       {"name", kUTF16}},
      {"GetExtName C:\\dir\\name. with dot",
       [] { return Of(Utils::GetExtName(S("C:\\dir\\name."), 1)); },
       {".", kUTF16}},
      {"GetFileCaption .", [] { return Of(Utils::GetFileCaption(S("."))); }, {".", kUTF16}},
      {"GetExtName .. with dot", [] { return Of(Utils::GetExtName(S(".."), 1)); }, {".", kUTF16}},
      {"GetFileCaption ..", [] { return Of(Utils::GetFileCaption(S(".."))); }, {".", kUTF16}},
      {"GetFileCaption C:\\dir\\.profile",
       [] { return Of(Utils::GetFileCaption(S("C:\\dir\\.profile"))); },
       {".profile", kUTF16}},
      {"GetFileCaption name held as UTF-32",
       [] { return Of(Utils::GetFileCaption(S32(U"a\\README"))); },
       {"README", kUTF16}},
      // Start or count beyond the text, without wrap-around.
      {"GetSubString abc 3 1",
       [] { return Of(Utils::GetSubString(S("abc"), 3, 1)); },
       {"", kUTF16}},
      {"GetSubString abc 0xFFFFFFFF 5",
       [] { return Of(Utils::GetSubString(S("abc"), 0xFFFFFFFFu, 5)); },
       {"", kUTF16}},
      {"GetSubString abc 0xFFFFFFFE 2",
       [] { return Of(Utils::GetSubString(S("abc"), 0xFFFFFFFEu, 2)); },
       {"", kUTF16}},
      {"GetSubString abc 0xFFFFFFFE -1",
       [] { return Of(Utils::GetSubString(S("abc"), 0xFFFFFFFEu, -1)); },
       {"", kUTF16}},
      {"GetSubString abc 1 0x7FFFFFFF",
       [] { return Of(Utils::GetSubString(S("abc"), 1, 0x7FFFFFFF)); },
       {"bc", kUTF16}},
      {"GetSubString abc 0 -2147483648",
       [] { return Of(Utils::GetSubString(S("abc"), 0, -2147483647 - 1)); },
       {"abc", kUTF16}},
      {"CreateKEOString UTF-16 abc 10",
       [] { return Of(Utils::CreateKEOString(U16(u"abc"), 10)); },
       {"abc", kUTF16}},
      {"CreateKEOString UTF-32 abc 2",
       [] { return Of(Utils::CreateKEOString(U32(U"abc"), 2)); },
       {"ab", kUTF16}},
      // Each kind of text argument, and the second names.
      {"CreateKEOString UTF-16 -1",
       [] { return Of(Utils::CreateKEOString(U16(u"abc"), -1)); },
       {"abc", kUTF16}},
      {"CreateKEOString UTF-32 -1",
       [] { return Of(Utils::CreateKEOString(U32(U"abc"), -1)); },
       {"abc", kUTF32}},
      {"CreateWCharKEOString -1",
       [] { return Of(Utils::CreateWCharKEOString(U16(u"abc"), -1)); },
       {"abc", kUTF16}},
      {"CreateWCharKEOString 2",
       [] { return Of(Utils::CreateWCharKEOString(U16(u"abc"), 2)); },
       {"ab", kUTF16}},
      {"FixLengthPatternMatch UTF-16 pattern",
       [] { return Of(Utils::FixLengthPatternMatch(S32(U"A001.MXF"), U16(u"A???.MXF"), 0)); },
       {"1", kNumber}},
      {"FixLengthPatternMatch UTF-32 pattern",
       [] { return Of(Utils::FixLengthPatternMatch(S("clip"), U32(U"CL?P"), 1)); },
       {"1", kNumber}},
      {"FixLengthPatternMatchWChar",
       [] { return Of(Utils::FixLengthPatternMatchWChar(S("clip"), U16(u"CL?Q"), 1)); },
       {"0", kNumber}},
      {"IsStartWith UTF-16 prefix",
       [] { return Of(Utils::IsStartWith(S("Clip01"), U16(u"Cli"), 0)); },
       {"1", kNumber}},
      {"IsStartWith UTF-32 prefix",
       [] { return Of(Utils::IsStartWith(S("Clip01"), U32(U"cLI"), 1)); },
       {"1", kNumber}},
      {"IsStartWithWChar",
       [] { return Of(Utils::IsStartWithWChar(S("Clip01"), U16(u"Clap"), 1)); },
       {"0", kNumber}},
      {"IsEndWith UTF-8 suffix",
       [] { return Of(Utils::IsEndWith(S16(u"A001.MXF"), U8(".mxf"), 1)); },
       {"1", kNumber}},
      {"IsEndWith UTF-8 suffix exactly",
       [] { return Of(Utils::IsEndWith(S16(u"A001.MXF"), U8(".mxf"), 0)); },
       {"0", kNumber}},
      {"IsEndWith UTF-32 suffix",
       [] { return Of(Utils::IsEndWith(S("A001.MXF"), U32(U"1.MXF"), 0)); },
       {"1", kNumber}},
      {"IsEndWithWChar",
       [&] { return Of(Utils::IsEndWithWChar(S("Clip01"), suffix, 0)); },
       {"1", kNumber}},
      {"IsEndWith differing first unit of the suffix",
       [] { return Of(Utils::IsEndWith(S("Clip01"), S("xp01"), 1)); },
       {"0", kNumber}},
      {"IsEndWith misaligned",
       [] { return Of(Utils::IsEndWith(S("Clip01"), S("Clip0"), 0)); },
       {"0", kNumber}},
      {"GetUTF8KEOString",
       [] { return Of(Utils::GetUTF8KEOString(S16(u"\u00E9"))); },
       {u8"\u00E9", kUTF8}},
      {"GetUTF16KEOString", [] { return Of(Utils::GetUTF16KEOString(S("a"))); }, {"a", kUTF16}},
      {"GetUTF32KEOString", [] { return Of(Utils::GetUTF32KEOString(S("a"))); }, {"a", kUTF32}},
      {"GetWCharKEOString", [] { return Of(Utils::GetWCharKEOString(S32(U"a"))); }, {"a", kWide}},
      // Outside the Basic Plane every count is in UTF-16 units.
      {"GetSubString a U+1F600 b 1 2",
       [] { return Of(Utils::GetSubString(S(u8"a\U0001F600b"), 1, 2)); },
       {u8"\U0001F600", kUTF16}},
      {"GetSubString a U+1F600 b held as UTF-32 3 -1",
       [] { return Of(Utils::GetSubString(S32(U"a\U0001F600b"), 3, -1)); },
       {"b", kUTF16}},
      {"GetExtName clip.U+1F600",
       [] { return Of(Utils::GetExtName(S32(U"d\\clip.\U0001F600"), 0)); },
       {u8"\U0001F600", kUTF16}},
      {"GetFileCaption U+1F600.mxf",
       [] { return Of(Utils::GetFileCaption(S(u8"d/\U0001F600.mxf"))); },
       {u8"\U0001F600", kUTF16}},
      {"CombinePath U+10400 + U+1F600",
       [] { return Of(Utils::CombinePath(S32(U"\U00010400"), S(u8"/\U0001F600"))); },
       {Native(u8"\U00010400\\\U0001F600"), kUTF16}},
      {"FixLengthPatternMatch U+1F600 ??",
       [] { return Of(Utils::FixLengthPatternMatch(S32(U"\U0001F600"), U8("??"), 0)); },
       {"1", kNumber}},
      {"FixLengthPatternMatch U+1F600 ?",
       [] { return Of(Utils::FixLengthPatternMatch(S32(U"\U0001F600"), U8("?"), 0)); },
       {"0", kNumber}},
      {"IsEndWith x U+1F600",
       [] { return Of(Utils::IsEndWith(S32(U"x\U0001F600"), U16(u"\U0001F600"), 0)); },
       {"1", kNumber}},
      {"IsStartWith U+10400 ignoring case only for ASCII",
       [] { return Of(Utils::IsStartWith(S32(U"\U00010400x"), U32(U"\U00010428"), 1)); },
       {"0", kNumber}},
  });
}

// Scanning and copying work on single UTF-16 units and must neither reject nor replace half of a
// surrogate pair.
TEST_F(KEOStringUtils, UnpairedSurrogatesAreUnitsLikeAnyOther) {
  // The separator is at index 1, so the name is the three units from index 2 to 4: a lone high
  // half, a dot and a lone low half.
  const unsigned short path[] = {'d', '\\', 0xD800, '.', 0xDC00, 0};
  KEOString name = Utils::GetFileName(KEOString(path));
  // Fatal, since the checks below all build on this name having exactly three units.
  ASSERT_EQ(name.GetNumCharacters(), 3u);
  // Compared as UTF-16 units and not through TextOf, because a lone surrogate has no valid UTF-8
  // form.
  EXPECT_EQ(keotest::Str(name.GetUTF16String()), (std::u16string{0xD800, '.', 0xDC00}));
  KEOString ext = Utils::GetExtName(KEOString(path), 1);
  EXPECT_EQ(keotest::Str(ext.GetUTF16String()), (std::u16string{'.', 0xDC00}));
  // The '?' has to accept the lone 0xD800, while 0xDC00 has to match itself.
  const unsigned short pattern[] = {'?', '.', 0xDC00, 0};
  EXPECT_EQ(Utils::FixLengthPatternMatch(name, pattern, 1), 1);
  // Half of a pair cut off by a count is still a unit of the result.
  KEOString half = Utils::GetSubString(KEOString(U32(U"\U0001F600")), 0, 1);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits are 0x3D, giving the high half 0xD83D, and
  // its lower ten bits are 0x200, giving 0xDE00. A count of 1 keeps only the first.
  EXPECT_EQ(keotest::Str(half.GetUTF16String()), (std::u16string{0xD83D}));
}

// The result must be a separate string, whatever encoding the argument is held in. The wide pass
// matters most: there the argument already has the encoding of the result, so no conversion would
// force a new string.
TEST_F(KEOStringUtils, StandardizePathChangesOnlyTheCopy) {
  for (_tevUnicodeType encoding :
       {kTEVUnicodeTypeUTF8, kTEVUnicodeTypeUTF16, kTEVUnicodeTypeUTF32, kTEVUnicodeTypeWCHAR}) {
    SCOPED_TRACE(encoding);
    // Both separators, so that the copy changes on every system.
    KEOString path(U8("C:/a\\b"));
    // Changes path in place, so the last check compares with this encoding and not with the UTF-8
    // it was built from.
    path.ConvertTo(encoding);
    KEOString standard = Utils::StandardizePath(path);
    EXPECT_EQ(TextOf(standard), Native("C:\\a\\b"));
    EXPECT_EQ(standard.GetUnicodeType(), kTEVUnicodeTypeWCHAR);
    // Different objects behind the two strings show that the caller's one was not handed back
    // after being changed.
    EXPECT_NE(standard.InArg(), path.InArg());
    // The mixed separators must survive in the argument; a rewrite of the shared text would turn
    // up here.
    EXPECT_EQ(TextOf(path), "C:/a\\b");
    EXPECT_EQ(path.GetUnicodeType(), encoding);
  }
}

// The utilities may need UTF-16 to do their work, but must get it from a copy. Converting the
// argument itself would leave the text equal and change only its encoding, so both are checked.
TEST_F(KEOStringUtils, ArgumentsKeepTheirTextAndEncoding) {
  KEOString path(U8("C:/dir/Clip.mxf"));
  // Neither argument starts as UTF-16, and the two differ from each other, so a conversion in
  // place would show on either one.
  KEOString other(U32(U"\\tail"));
  // The lambdas capture by reference, so all the calls work on the same two strings. The results
  // are dropped, as only the arguments matter here.
  const std::function<void()> calls[] = {
      [&] { Utils::GetSubString(path, 1, 3); },
      [&] { Utils::GetWCharKEOString(path); },
      [&] { Utils::FixLengthPatternMatch(path, other, 1); },
      [&] { Utils::FixLengthPatternMatch(path, U8("C:/dir/Clip.???"), 1); },
      [&] { Utils::IsStartWith(path, other, 1); },
      [&] { Utils::IsEndWith(path, other, 1); },
      [&] { Utils::CombinePath(path, other); },
      [&] { Utils::GetFileName(path); },
      [&] { Utils::GetParentFolder(path); },
      [&] { Utils::GetExtName(path, 1); },
      [&] { Utils::GetFileCaption(path); },
  };
  // Checked after each call, so damage is noticed right after the call that caused it.
  for (const auto& call : calls) {
    call();
    EXPECT_EQ(TextOf(path), "C:/dir/Clip.mxf");
    EXPECT_EQ(path.GetUnicodeType(), kTEVUnicodeTypeUTF8);
    EXPECT_EQ(TextOf(other), "\\tail");
    EXPECT_EQ(other.GetUnicodeType(), kTEVUnicodeTypeUTF32);
  }
}

TEST_F(KEOStringUtils, TheEmptyResultIsANewStringFromEmptyUTF16Text) {
  KEOString text(U8("abc"));
  // Drops what was recorded so far, such as the making of text, so that the count below covers
  // GetSubString alone.
  mHost.ClearCalls();
  // A count of 0 gives an empty result even though the start lies inside the text.
  KEOString empty = Utils::GetSubString(text, 0, 0);
  const std::vector<keotest::Call> assigned = mHost.CallsOf("ITEVString::AssignUTF16");
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned.front().numbers, (std::vector<long long>{kTEVUnicodeTypeUTF16, 1}));
  EXPECT_EQ(assigned.front().bytes, "");
  // An empty result must not be the argument's own object, or a later change to one would reach
  // the other.
  EXPECT_NE(empty.InArg(), text.InArg());
  EXPECT_EQ(empty.GetNumCharacters(), 0u);
}

TEST_F(KEOStringUtils, AnArgumentWithoutObjectThrowsNotInitialized) {
  // Default-constructed and never given a text, so it differs from S(""), which holds an empty
  // string and is a valid argument in the tables above.
  const KEOString none;
  // Functions with two string arguments need both checked, so some rows put the missing one
  // second, behind a good first argument.
  const std::function<void()> calls[] = {
      [&] { Utils::GetSubString(none, 0, 1); },
      [&] { Utils::GetUTF8KEOString(none); },
      [&] { Utils::FixLengthPatternMatch(none, U8("a"), 0); },
      [&] { Utils::FixLengthPatternMatch(KEOString(U8("a")), none, 0); },
      [&] { Utils::IsStartWith(none, U16(u"a"), 0); },
      [&] { Utils::IsEndWith(KEOString(U8("a")), none, 0); },
      [&] { Utils::CombinePath(KEOString(U8("a")), none); },
      [&] { Utils::StandardizePath(none); },
      [&] { Utils::GetFileName(none); },
      [&] { Utils::GetParentFolder(none); },
      [&] { Utils::GetExtName(none, 0); },
      [&] { Utils::GetFileCaption(none); },
  };
  for (const auto& call : calls) EXPECT_EQ(ThrownCode(call), KEO_E_NOT_INITIALIZED);
}

// Each row makes one host operation fail and runs a utility that depends on it. The caller must
// see the code the host gave, not a general one.
TEST_F(KEOStringUtils, HostFailuresPassUnchanged) {
  struct FailureCase {
    const char* operation;
    // Chooses how the host misbehaves: false makes it return kHostFailure, true makes it report
    // success while handing out nothing. In the second case there is no host code to pass on, so
    // E_POINTER is expected.
    bool withoutObject;
    std::function<void()> call;
    tevResult thrown;
  };
  // The strings are made inside the lambdas, so they are created with the failure already set and
  // are gone again once the call has thrown.
  const FailureCase cases[] = {
      {"ITEVString::ConvertTo", false, [] { Utils::GetFileName(S("a\\b")); }, kHostFailure},
      {"ITEVString::Duplicate", false, [] { Utils::CombinePath(S("a"), S("b")); }, kHostFailure},
      {"ITEVString::AssignUTF16", false, [] { Utils::GetSubString(S("abc"), 0, 0); }, kHostFailure},
      {"ITEVString::GetWCHARString", false, [] { Utils::StandardizePath(S("a/b")); }, kHostFailure},
      // A host that hands out no text for a string it holds.
      {"ITEVString::GetWCHARString", true, [] { Utils::GetParentFolder(S("a\\b")); }, E_POINTER},
      {"ITEVString::GetWCHARString", true, [] { Utils::StandardizePath(S("a/b")); }, E_POINTER},
  };
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.operation);
    // One operation name serves both kinds of failure, so GetWCHARString appears in the table with
    // either setting.
    if (row.withoutObject) {
      mHost.SucceedWithoutObject(row.operation);
    } else {
      mHost.FailOn(row.operation, kHostFailure);
    }
    EXPECT_EQ(ThrownCode(row.call), row.thrown);
    // Without this the failure of one row would still be set for the next and could stop it before
    // it reached its own operation.
    mHost.ClearFailures();
  }
  // The fixture checks that nothing made before the failure was kept.
}

// A host whose character counts overstate its texts: every scan and copy
// still ends at the text's own end, and the results are those of the text.
TEST_F(KEOStringUtils, CountsThatOverstateTheTextStopAtItsEnd) {
  // The expected values are those of an honest host. "GetSubString past the end" is the telling
  // row: start 8 is below the claimed 1000 but beyond the 6 units of "abcdef", so a check against
  // the count alone would let it read outside the text.
  const Case cases[] = {
      {"GetFileName", [] { return Of(Utils::GetFileName(S("C:\\dir\\file.txt"))); }, {"file.txt", kUTF16}},
      {"GetParentFolder", [] { return Of(Utils::GetParentFolder(S("C:\\dir\\file.txt"))); },
       {"C:\\dir\\", kUTF16}},
      {"GetExtName", [] { return Of(Utils::GetExtName(S("C:\\dir\\movie.mxf"), 1)); }, {".mxf", kUTF16}},
      {"GetFileCaption", [] { return Of(Utils::GetFileCaption(S("archive.tar.gz"))); },
       {"archive.tar", kUTF16}},
      {"CombinePath", [] { return Of(Utils::CombinePath(S("C:/dir"), S("file.txt"))); },
       {Native("C:\\dir\\file.txt"), kUTF16}},
      {"GetSubString", [] { return Of(Utils::GetSubString(S("abcdef"), 2, -1)); }, {"cdef", kUTF16}},
      {"GetSubString past the end", [] { return Of(Utils::GetSubString(S("abcdef"), 8, 3)); },
       {"", kUTF16}},
      {"IsEndWith", [] { return Of(Utils::IsEndWith(S("clip.mxf"), S(".MXF"), 1)); }, {"1", kNumber}},
      {"IsEndWith, longer suffix", [] { return Of(Utils::IsEndWith(S("xf"), S(".mxf"), 1)); },
       {"0", kNumber}},
  };
  // Not run through RunCases, because the host has to be set up again before each row and cleared
  // after it.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.call);
    // The planted value is not an error here: this operation returns a count, so 1000 is taken as
    // the length. It is set for each of the first eight calls, since a utility may ask more than
    // once and for more than one string.
    for (int nth = 1; nth <= 8; ++nth) mHost.FailOn("ITEVString::GetNumCharacters", 1000, nth);
    Outcome outcome{};
    ASSERT_EQ(ThrownCode([&] { outcome = row.run(); }), S_OK);
    EXPECT_EQ(outcome, row.expected);
    // A row may use fewer than eight of the planted counts; the rest must not carry over into the
    // next one.
    mHost.ClearFailures();
  }
}

// Uses plain TEST and its own suite name, so the fixture that starts the library is not involved.
TEST(KEOStringUtilsNotStarted, NewStringsNeedTheLibraryStarted) {
  EXPECT_EQ(ThrownCode([] { Utils::CreateKEOString(U8("a"), -1); }), KEO_E_NOT_INITIALIZED);
  // The second way to make a string, with a count where the line above has -1, needs the library
  // just as much.
  EXPECT_EQ(ThrownCode([] { Utils::CreateWCharKEOString(U16(u"a"), 1); }), KEO_E_NOT_INITIALIZED);
  // The empty result is a new string too.
  EXPECT_EQ(ThrownCode([] { Utils::GetSubString(KEOString(), 0, 0); }), KEO_E_NOT_INITIALIZED);
  // Compares two numbers and makes no string, so it has to work before the library is started.
  EXPECT_EQ(Utils::IsSameChar('a', 'A', 1), 1);
}

}  // namespace
