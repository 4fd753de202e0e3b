/*
 * Checks the host's string object through its ITEVString interface: four encodings to hold text
 * in, four to pass it in and read it out. The expected text is a Forms, one text spelled in UTF-8,
 * UTF-16 and UTF-32, and ForEachEncoding runs a generic body once per encoding through a table of
 * member pointers. The fixture makes strings through the factory, keeps them in mStrings and
 * releases them at the end, where each count must reach 0. Reading is not neutral: getting the
 * held encoding hands out the object's own storage, after which the object checks its converted
 * copies. So the order of getter calls matters in the later tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TEVReferenceHost.h"
#include "support/HostCase.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Units16 = std::vector<unsigned short>;
using Units32 = std::vector<tevUInt32>;

constexpr _tevUnicodeType kUTF8 = kTEVUnicodeTypeUTF8;
constexpr _tevUnicodeType kUTF16 = kTEVUnicodeTypeUTF16;
constexpr _tevUnicodeType kUTF32 = kTEVUnicodeTypeUTF32;
constexpr _tevUnicodeType kWCHAR = kTEVUnicodeTypeWCHAR;
// The tests loop over this to hold the same text in each encoding; the thread test picks from it
// with % 4, which relies on there being four entries.
constexpr _tevUnicodeType kAllTypes[] = {kUTF8, kUTF16, kUTF32, kWCHAR};

// Units of a zero-terminated literal, terminator excluded.
template <class Unit, class CharT>
std::vector<Unit> UnitsOf(const CharT* text) {
  std::vector<Unit> units;
  // to_int_type takes a plain char by its unsigned value, so the byte 0xC3 becomes 195 and not a
  // negative number that would be widened wrongly into a larger unit.
  for (; *text != 0; ++text)
    units.push_back(static_cast<Unit>(std::char_traits<CharT>::to_int_type(*text)));
  return units;
}

// One text in the three unit widths, each encoded by the compiler.
struct Forms {
  Bytes utf8;
  Units16 utf16;
  Units32 utf32;

  // Chosen by size while compiling. The branches not taken are discarded, as they would return a
  // vector of another type and fail to compile.
  template <class Unit>
  const std::vector<Unit>& Of() const {
    if constexpr (sizeof(Unit) == 1) {
      return utf8;
    } else if constexpr (sizeof(Unit) == 2) {
      return utf16;
    } else {
      return utf32;
    }
  }
};

// Pastes each prefix onto the literal, so it needs a plain literal without a prefix and not a
// variable. The outer parentheses hold the commas between the braces together when the result goes
// through another macro.
#define TEXT(literal) \
  (Forms{UnitsOf<unsigned char>(u8##literal), UnitsOf<unsigned short>(u##literal), \
         UnitsOf<tevUInt32>(U##literal)})

// The operations of one encoding, so that a case runs through all four.
template <class U>
struct Encoding {
  using Unit = U;
  _tevUnicodeType type;
  // Assigning names the encoding to hold the text in; the other operations leave that as it is.
  // Counts are in units of this width, while positions are in UTF-16 units for every width.
  tevResult (ITEVString::*assign)(_tevUnicodeType, const Unit*, tevUInt32);
  tevResult (ITEVString::*append)(const Unit*, tevUInt32);
  tevResult (ITEVString::*get)(Unit**);
  tevResult (ITEVString::*compare)(const Unit*, tevUInt32, tevInt32*, tevInt32);
  tevResult (ITEVString::*find)(const Unit*, tevUInt32, tevInt32, tevInt32*);
  tevResult (ITEVString::*findReverse)(const Unit*, tevUInt32, tevInt32, tevInt32*);
};

const Encoding<unsigned char> kUTF8Ops = {
    kUTF8, &ITEVString::AssignUTF8, &ITEVString::AppendUTF8, &ITEVString::GetUTF8String,
    &ITEVString::CompareUTF8, &ITEVString::FindUTF8, &ITEVString::FindUTF8Reverse};
const Encoding<unsigned short> kUTF16Ops = {
    kUTF16, &ITEVString::AssignUTF16, &ITEVString::AppendUTF16, &ITEVString::GetUTF16String,
    &ITEVString::CompareUTF16, &ITEVString::FindUTF16, &ITEVString::FindUTF16Reverse};
const Encoding<tevUInt32> kUTF32Ops = {
    kUTF32, &ITEVString::AssignUTF32, &ITEVString::AppendUTF32, &ITEVString::GetUTF32String,
    &ITEVString::CompareUTF32, &ITEVString::FindUTF32, &ITEVString::FindUTF32Reverse};
// Has the same unit type as UTF-16 but methods of its own, so it needs its own table for those to
// be run.
const Encoding<unsigned short> kWCHAROps = {
    kWCHAR, &ITEVString::AssignWCHAR, &ITEVString::AppendWCHAR, &ITEVString::GetWCHARString,
    &ITEVString::CompareWCHAR, &ITEVString::FindWCHAR, &ITEVString::FindWCHARReverse};

// Runs `body(encoding)` for each of the four encodings.
template <class Body>
void ForEachEncoding(Body body) {
  {
    // The trace lasts until its block closes, so a failure carries the name of one encoding and
    // not of those run before it.
    SCOPED_TRACE("UTF-8");
    // A failed ASSERT inside the body returns from this call alone; the encodings after it still
    // run.
    body(kUTF8Ops);
  }
  {
    SCOPED_TRACE("UTF-16");
    body(kUTF16Ops);
  }
  {
    SCOPED_TRACE("UTF-32");
    body(kUTF32Ops);
  }
  {
    SCOPED_TRACE("WCHAR");
    body(kWCHAROps);
  }
}

// The text a getter hands out, up to its zero.
template <class Unit>
std::vector<Unit> Read(ITEVString* string, tevResult (ITEVString::*get)(Unit**)) {
  // The pointer stays the string's own and is not freed here. The units are copied out, so the
  // result outlives later changes to the string. A null pointer reads as empty text.
  Unit* text = nullptr;
  EXPECT_EQ((string->*get)(&text), S_OK);
  if (text == nullptr) return {};
  std::vector<Unit> units;
  while (*text != 0) units.push_back(*text++);
  return units;
}

Units16 ReadUTF16(ITEVString* string) { return Read(string, &ITEVString::GetUTF16String); }

Forms ReadAll(ITEVString* string) {
  // The two 16-bit getters must agree at each reading, whatever encoding is held, so a test that
  // compares all forms covers the WCHAR getter too.
  EXPECT_EQ(Read(string, &ITEVString::GetWCHARString), ReadUTF16(string));
  return Forms{Read(string, &ITEVString::GetUTF8String), ReadUTF16(string),
               Read(string, &ITEVString::GetUTF32String)};
}

// Calls the getters of all encodings, so the held storage has been handed out once this returns. A
// test about the state before that must read what it needs first.
void ExpectForms(ITEVString* string, const Forms& expected) {
  const Forms got = ReadAll(string);
  EXPECT_EQ(got.utf8, expected.utf8);
  EXPECT_EQ(got.utf16, expected.utf16);
  EXPECT_EQ(got.utf32, expected.utf32);
}

// Every string a test makes is released at its end, and must be freed then.
class TEVStringObject : public ::testing::Test {
 protected:
  void SetUp() override {
    mFactory = TEVCreateComponentFactory();
    ASSERT_NE(mFactory, nullptr);
  }
  void TearDown() override {
    // A result above 0 means that the test, or the object itself, kept a reference. A test that
    // calls AddRef or QueryInterface must give each back before it ends.
    for (ITEVString* string : mStrings) EXPECT_EQ(string->Release(), 0u);
    EXPECT_EQ(mFactory->Release(), 0u);
  }

  // The new string is put on the list at once, so a test that stops at a failed ASSERT still has
  // it released. Tests must not release the first reference themselves.
  ITEVString* Make() {
    ITEVString* string = nullptr;
    EXPECT_EQ(mFactory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                                       reinterpret_cast<void**>(&string)),
              S_OK);
    if (string != nullptr) mStrings.push_back(string);
    return string;
  }
  // For strings that come from Duplicate instead of the factory: the caller owns that reference
  // and passes it to the list. Adopt a string once, as each entry is released once.
  ITEVString* Adopt(ITEVString* string) {
    if (string != nullptr) mStrings.push_back(string);
    return string;
  }
  // A string holding `text` in `type`, assigned from UTF-16.
  ITEVString* Make(const Units16& text, _tevUnicodeType type) {
    ITEVString* string = Make();
    // Passes the exact count without a terminator. Lone surrogates go in as they are, and the held
    // encoding decides what becomes of them.
    EXPECT_EQ(string->AssignUTF16(type, text.data(), static_cast<tevUInt32>(text.size())), S_OK);
    return string;
  }

  ITEVComponentFactory* mFactory = nullptr;
  std::vector<ITEVString*> mStrings;
};

// a, e acute, U+1F600, U+10400, z: 5 code points, 7 UTF-16 units, 12 bytes.
const Forms kSample = TEXT("a\u00E9\U0001F600\U00010400z");

TEST_F(TEVStringObject, StartsEmptyAsUTF16) {
  ITEVString* string = Make();
  EXPECT_EQ(string->GetUnicodeType(), kUTF16);
  EXPECT_EQ(string->IsEmpty(), 1);
  EXPECT_EQ(string->GetNumCharacters(), 0u);
  ExpectForms(string, Forms{});
}

TEST_F(TEVStringObject, RoundTripsFromEveryEncodingIntoEveryEncoding) {
  ForEachEncoding([&](const auto& input) {
    using Unit = typename std::decay_t<decltype(input)>::Unit;
    for (_tevUnicodeType held : kAllTypes) {
      SCOPED_TRACE(held);
      std::vector<Unit> text = kSample.Of<Unit>();
      // The count passed below includes this zero, which must end the text without becoming a
      // character of it.
      text.push_back(0);
      ITEVString* string = Make();
      ASSERT_EQ((string->*input.assign)(held, text.data(), static_cast<tevUInt32>(text.size())),
                S_OK);
      EXPECT_EQ(string->GetUnicodeType(), held);
      EXPECT_EQ(string->IsEmpty(), 0);
      ExpectForms(string, kSample);
    }
  });
}

TEST_F(TEVStringObject, InputEndsAtItsCountOrItsFirstZero) {
  ForEachEncoding([&](const auto& input) {
    using Unit = typename std::decay_t<decltype(input)>::Unit;
    const std::vector<Unit> abc = TEXT("abc").Of<Unit>();  // exactly sized: no terminator
    // The x behind the zero must not show up, neither with a count of 4 that reaches it nor with 3
    // that ends at the zero.
    const std::vector<Unit> stopped = {'a', 'b', 0, 'x'};
    // Its zero ends its heap block: nothing past it may be read, whatever
    // the count.
    const std::vector<Unit> ended = {'a', 'b', 0};
    // A null pointer counts as empty text whatever the count, even 100, so nothing may be read
    // through it. A count of 0xFFFFFFFF must neither overflow in a size computation nor be taken
    // as a length to read.
    const struct {
      const Unit* units;
      tevUInt32 count;
      const char* expected;
    } kCases[] = {
        {abc.data(), 3, "abc"},       {abc.data(), 2, "ab"},      {abc.data(), 0, ""},
        {stopped.data(), 4, "ab"},    {stopped.data(), 3, "ab"},  {nullptr, 1, ""},
        {nullptr, 100, ""},           {ended.data(), 0xFFFFFFFF, "ab"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.expected);
      ITEVString* string = Make();
      ASSERT_EQ((string->*input.assign)(kUTF8, c.units, c.count), S_OK);
      EXPECT_EQ(string->GetUnicodeType(), kUTF8);
      EXPECT_EQ(UnitsOf<unsigned char>(c.expected), Read(string, &ITEVString::GetUTF8String));
      // Appending follows the same rules for where input ends, so the same input again doubles the
      // text: "ab" becomes "abab". It must not change the held encoding.
      ASSERT_EQ((string->*input.append)(c.units, c.count), S_OK);
      EXPECT_EQ(string->GetUnicodeType(), kUTF8);
      EXPECT_EQ(UnitsOf<unsigned char>((std::string(c.expected) + c.expected).c_str()),
                Read(string, &ITEVString::GetUTF8String));
    }
  });
}

TEST_F(TEVStringObject, IllFormedInputBecomesReplacementCharacters) {
  const Bytes kTable38 = {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2,
                          0x62, 0x80, 0x63, 0x80, 0xBF, 0x64};  // Unicode Table 3-8
  const Bytes kTruncated = {'x', 0xE2, 0x82};
  const Units32 kBadValues = {'a', 0x110000, 0xD800, 0xFFFFFFFF, 0xDFFF, 'z'};
  const Units16 kLoneSurrogates = {0xDC00, 'a', 0xD800};

  ITEVString* string = Make();
  ASSERT_EQ(string->AssignUTF8(kUTF16, kTable38.data(), static_cast<tevUInt32>(kTable38.size())),
            S_OK);
  // A sequence cut short gives one replacement for all its bytes: F1 80 80, E1 80 and C2 make
  // three. A continuation byte with no lead gives one each, so 80 before 63 makes one and 80 BF
  // makes two. The 13 bytes become 10 units.
  EXPECT_EQ(ReadUTF16(string),
            (Units16{0x61, 0xFFFD, 0xFFFD, 0xFFFD, 0x62, 0xFFFD, 0x63, 0xFFFD, 0xFFFD, 0x64}));
  // The count ends inside a three-byte sequence: E2 82 is one replacement, not two.
  ASSERT_EQ(string->AssignUTF8(kUTF8, kTruncated.data(), 3), S_OK);
  EXPECT_EQ(ReadAll(string).utf8, TEXT("x\uFFFD").utf8);

  // Just these two, since strings held in 16-bit units keep a lone surrogate as it is, which the
  // next test covers.
  for (_tevUnicodeType held : {kUTF8, kUTF32}) {
    SCOPED_TRACE(held);
    ASSERT_EQ(string->AssignUTF32(held, kBadValues.data(), 6), S_OK);
    // Four bad values, four replacements: one above the range, the largest 32-bit number and two
    // surrogate values, which are no characters in UTF-32.
    ExpectForms(string, TEXT("a\uFFFD\uFFFD\uFFFD\uFFFDz"));
    // A lone surrogate has no UTF-8 or UTF-32 form.
    ASSERT_EQ(string->AssignUTF16(held, kLoneSurrogates.data(), 3), S_OK);
    ExpectForms(string, TEXT("\uFFFDa\uFFFD"));
  }
}

TEST_F(TEVStringObject, SixteenBitTextKeepsLoneSurrogatesSoSplitPairsJoinAgain) {
  const Units16 pair = TEXT("\U0001F600").utf16;
  ITEVString* string = Make();
  ASSERT_EQ(string->AssignUTF16(kUTF16, &pair[0], 1), S_OK);
  EXPECT_EQ(ReadUTF16(string), Units16{pair[0]});
  // The half counts as one code point. Once the second half follows, the two units are one
  // character and the count is still 1.
  EXPECT_EQ(string->GetCodePointCount(), 1u);
  // WCHAR input joins text held as UTF-16 without a step through code points; such a step would
  // replace the half before it could meet its partner.
  ASSERT_EQ(string->AppendWCHAR(&pair[1], 1), S_OK);
  ExpectForms(string, TEXT("\U0001F600"));
  EXPECT_EQ(string->GetCodePointCount(), 1u);

  // Held as UTF-8 each half stands alone.
  ASSERT_EQ(string->AssignUTF16(kUTF8, &pair[0], 1), S_OK);
  // The first half was already replaced when it was assigned, so its partner finds nothing to join
  // and is replaced in turn.
  ASSERT_EQ(string->AppendUTF16(&pair[1], 1), S_OK);
  ExpectForms(string, TEXT("\uFFFD\uFFFD"));
}

TEST_F(TEVStringObject, CountsBytesCodePointsAndUTF16Units) {
  // The byte count includes the terminator in the held width: "abc" takes 4 * 1, 4 * 2 or 4 * 4
  // bytes, and the sample's 12 bytes of UTF-8 make 13. Characters are UTF-16 units whatever is
  // held, so the sample has 7 for its 5 code points.
  const struct {
    Forms text;
    _tevUnicodeType held;
    tevUInt32 bytes, codePoints, characters;
  } kCases[] = {
      {TEXT("abc"), kUTF8, 4, 3, 3},         {TEXT("abc"), kUTF16, 8, 3, 3},
      {TEXT("abc"), kUTF32, 16, 3, 3},       {TEXT("abc"), kWCHAR, 8, 3, 3},
      {kSample, kUTF8, 13, 5, 7},            {kSample, kUTF16, 16, 5, 7},
      {kSample, kUTF32, 24, 5, 7},           {kSample, kWCHAR, 16, 5, 7},
      {TEXT(""), kUTF8, 1, 0, 0},            {TEXT(""), kUTF32, 4, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.held);
    ITEVString* string = Make(c.text.utf16, c.held);
    EXPECT_EQ(string->GetByteCount(), c.bytes);
    EXPECT_EQ(string->GetCodePointCount(), c.codePoints);
    EXPECT_EQ(string->GetNumCharacters(), c.characters);
    EXPECT_EQ(string->IsEmpty(), c.characters == 0 ? 1 : 0);
  }
}

TEST_F(TEVStringObject, ComparesExactlyOrWithoutRegardToCase) {
  // Flag 1 compares exactly and 0 without regard to case; the result is -1, 0 or 1, and a text
  // that is the start of a longer one comes before it. Where one character can map to several,
  // sharp s equals ss; with one-to-one mapping it stays U+00DF, which is above s, so the result is
  // -1.
  const struct {
    Forms held, operand;
    tevInt32 flag, expected;
  } kCases[] = {
      {TEXT("abc"), TEXT("abc"), 1, 0},
      {TEXT("abc"), TEXT("abd"), 1, -1},
      {TEXT("abd"), TEXT("abc"), 1, 1},
      {TEXT("ab"), TEXT("abc"), 1, -1},
      {TEXT("ABC"), TEXT("abc"), 1, -1},
      {TEXT("ABC"), TEXT("abc"), 0, 0},
      {TEXT("\u00C9COLE"), TEXT("\u00E9cole"), 0, 0},
      {TEXT("\u00C9COLE"), TEXT("\u00E9cole"), 1, -1},
      {TEXT("STRASSE"), TEXT("stra\u00DFe"), 0, FULL_OR_SIMPLE_CASE(0, -1)},
      {TEXT("\U00010400"), TEXT("\U00010428"), 0, 0},
      {TEXT("abd"), TEXT("ABC"), 0, 1},
      // Code point order, not UTF-16 unit order: U+FFFD is below U+10000.
      {TEXT("\uFFFD"), TEXT("\U00010000"), 1, -1},
      {TEXT("\uFFFD"), TEXT("\U00010000"), 0, -1},
  };
  for (const auto& c : kCases) {
    for (_tevUnicodeType held : kAllTypes) {
      // c is a reference into the table, so its address less the start is the row number.
      SCOPED_TRACE(testing::Message() << "case " << (&c - kCases) << " held " << held);
      ITEVString* string = Make(c.held.utf16, held);
      ForEachEncoding([&](const auto& operand) {
        using Unit = typename std::decay_t<decltype(operand)>::Unit;
        std::vector<Unit> units = c.operand.Of<Unit>();
        units.push_back(0);
        // 99 is no possible result, so a call that returns S_OK without writing its output is
        // caught.
        tevInt32 result = 99;
        ASSERT_EQ((string->*operand.compare)(units.data(), static_cast<tevUInt32>(units.size()),
                                             &result, c.flag),
                  S_OK);
        EXPECT_EQ(result, c.expected);
      });
      // The operand is held as UTF-8 whatever the first string holds, so the object form has to
      // compare across encodings as well.
      ITEVString* other = Make(c.operand.utf16, kUTF8);
      tevInt32 result = 99;
      ASSERT_EQ(string->CompareString(other, &result, c.flag), S_OK);
      EXPECT_EQ(result, c.expected);
    }
  }
}

TEST_F(TEVStringObject, CompareOperandEndsAtItsCount) {
  ITEVString* string = Make(TEXT("ab").utf16, kUTF8);
  const Bytes abc = TEXT("abc").utf8;
  tevInt32 result = 99;
  ASSERT_EQ(string->CompareUTF8(abc.data(), 2, &result, 1), S_OK);
  EXPECT_EQ(result, 0);
  // A null operand is empty text, not an error, and "ab" comes after it. A null result pointer is
  // refused instead.
  ASSERT_EQ(string->CompareUTF8(nullptr, 1, &result, 1), S_OK);
  EXPECT_EQ(result, 1);
}

// x U+1F600 a b U+1F600 a b: UTF-16 units 0..8, the matches of "ab" at 3 and 7.
const Forms kHaystack = TEXT("x\U0001F600ab\U0001F600ab");

TEST_F(TEVStringObject, FindsForwardAndBackwardInUTF16Positions) {
  // The length is 9. Going forward, a negative start means 0; an empty needle matches at its start
  // up to 9, and from 10 on there is nothing. Going backward, start is the last position where a
  // match may begin: from 7 "ab" is found at 7, from 6 at 3. There -1 and 100 both mean from the
  // end.
  const struct {
    Forms needle;
    tevInt32 start;
    bool reverse;
    tevInt32 expected;
  } kCases[] = {
      {TEXT("ab"), 0, false, 3},   {TEXT("ab"), 4, false, 7},
      {TEXT("ab"), 8, false, -1},  {TEXT("ab"), -5, false, 3},
      {TEXT("ab"), 9, false, -1},  {TEXT("ab"), 100, false, -1},
      {TEXT("zz"), 0, false, -1},  {TEXT("\U0001F600a"), 2, false, 5},
      {TEXT(""), 2, false, 2},     {TEXT(""), 9, false, 9},
      {TEXT(""), 10, false, -1},   {TEXT("x\U0001F600ab\U0001F600abc"), 0, false, -1},
      {TEXT("ab"), -1, true, 7},   {TEXT("ab"), 100, true, 7},
      {TEXT("ab"), 7, true, 7},    {TEXT("ab"), 6, true, 3},
      {TEXT("ab"), 2, true, -1},   {TEXT("\U0001F600"), -1, true, 5},
      {TEXT("\U0001F600"), 4, true, 1}, {TEXT(""), -1, true, 9},
      {TEXT(""), 4, true, 4},      {TEXT("x"), 0, true, 0},
  };
  for (_tevUnicodeType held : kAllTypes) {
    ITEVString* string = Make(kHaystack.utf16, held);
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - kCases) << " held " << held);
      ForEachEncoding([&](const auto& width) {
        // These units carry no terminator, so the count alone ends the needle.
        const auto& units = c.needle.Of<typename std::decay_t<decltype(width)>::Unit>();
        tevInt32 position = 99;
        ASSERT_EQ((string->*(c.reverse ? width.findReverse : width.find))(
                      units.data(), static_cast<tevUInt32>(units.size()), c.start, &position),
                  S_OK);
        EXPECT_EQ(position, c.expected);
      });
      // Positions must come out in UTF-16 units although the needle is held as UTF-32, where the
      // face is one unit and not two.
      ITEVString* needle = Make(c.needle.utf16, kUTF32);
      tevInt32 position = 99;
      ASSERT_EQ(c.reverse ? string->FindStringReverse(needle, c.start, &position)
                          : string->FindString(needle, c.start, &position),
                S_OK);
      EXPECT_EQ(position, c.expected);
    }
  }
}

TEST_F(TEVStringObject, SearchNeverMatchesHalfAPairAndStopsAtTheLength) {
  ITEVString* string = Make(kHaystack.utf16, kUTF16);
  const Units16 pair = TEXT("\U0001F600").utf16;
  tevInt32 position = 99;
  // Either half of U+1F600 occurs in the text as a unit but just inside a pair, so a plain search
  // by units would report 1 or 2 here.
  for (unsigned short half : pair) {
    ASSERT_EQ(string->FindUTF16(&half, 1, 0, &position), S_OK);
    EXPECT_EQ(position, -1);
    ASSERT_EQ(string->FindUTF16Reverse(&half, 1, -1, &position), S_OK);
    EXPECT_EQ(position, -1);
  }
  // A lone trail surrogate in the text is found.
  const Units16 lone = {'a', pair[1], 'b'};
  ITEVString* loneText = Make(lone, kWCHAR);
  ASSERT_EQ(loneText->FindUTF16(&pair[1], 1, 0, &position), S_OK);
  EXPECT_EQ(position, 1);

  const Bytes abz = TEXT("abz").utf8;
  // The count 2 cuts the needle to "ab"; with the z it would not be found.
  ASSERT_EQ(string->FindUTF8(abz.data(), 2, 0, &position), S_OK);
  EXPECT_EQ(position, 3);
}

TEST_F(TEVStringObject, GetsTheCharacterAtAUTF16Index) {
  // Index 2 and index 3 are the two halves of one pair and both give the whole character. The
  // index after it is therefore 4.
  const struct {
    tevInt32 index;
    Forms character;
  } kCases[] = {
      {0, TEXT("a")},           {1, TEXT("\u00E9")},      {2, TEXT("\U0001F600")},
      {3, TEXT("\U0001F600")},  {4, TEXT("\U00010400")},  {6, TEXT("z")},
  };
  for (_tevUnicodeType held : kAllTypes) {
    ITEVString* string = Make(kSample.utf16, held);
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << "index " << c.index << " held " << held);
      unsigned char utf8[8] = {};
      // The count goes in as the room in the buffer and comes back as the units written, so it has
      // to be set again before each call.
      tevUInt32 count = 8;
      ASSERT_EQ(string->GetCharacterUTF8(c.index, utf8, &count), S_OK);
      EXPECT_EQ(Bytes(utf8, utf8 + count), c.character.utf8);
      unsigned short utf16[4] = {};
      count = 4;
      ASSERT_EQ(string->GetCharacterUTF16(c.index, utf16, &count), S_OK);
      EXPECT_EQ(Units16(utf16, utf16 + count), c.character.utf16);
      tevUInt32 value = 0;
      ASSERT_EQ(string->GetCharacterUTF32(c.index, &value), S_OK);
      EXPECT_EQ(value, c.character.utf32[0]);
    }
    // 7 is the length, the first index past the end: reading there is an error and does not give
    // the terminator.
    for (tevInt32 outside : {-1, 7, 1000}) {
      tevUInt32 value = 0;
      tevUInt32 count = 4;
      unsigned short utf16[4];
      EXPECT_EQ(string->GetCharacterUTF32(outside, &value), E_INVALIDARG);
      EXPECT_EQ(string->GetCharacterUTF16(outside, utf16, &count), E_INVALIDARG);
    }
  }
}

TEST_F(TEVStringObject, GetCharacterWritesNothingBeyondTheBuffer) {
  ITEVString* string = Make(kSample.utf16, kUTF16);
  unsigned char utf8[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // The character at 2 needs 4 bytes and gets room for 3. The call reports the size needed in
  // count, so the caller can try again with more, and must not leave part of the character behind;
  // the 0xAA bytes show that.
  tevUInt32 count = 3;
  EXPECT_EQ(string->GetCharacterUTF8(2, utf8, &count), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Bytes(utf8, utf8 + 4), Bytes(4, 0xAA));
  unsigned short utf16[2] = {0xAAAA, 0xAAAA};
  count = 1;
  EXPECT_EQ(string->GetCharacterUTF16(3, utf16, &count), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Units16(utf16, utf16 + 2), Units16(2, 0xAAAA));

  // A lone surrogate is itself in UTF-16 and U+FFFD elsewhere.
  const Units16 lone = {0xD800, 'a'};
  ITEVString* loneText = Make(lone, kUTF16);
  // The count still holds the 2 from the refused call, and U+FFFD needs 3 bytes.
  count = 4;
  ASSERT_EQ(loneText->GetCharacterUTF8(0, utf8, &count), S_OK);
  EXPECT_EQ(Bytes(utf8, utf8 + count), TEXT("\uFFFD").utf8);
  count = 2;
  ASSERT_EQ(loneText->GetCharacterUTF16(0, utf16, &count), S_OK);
  EXPECT_EQ(Units16(utf16, utf16 + count), Units16{0xD800});
  tevUInt32 value = 0;
  ASSERT_EQ(loneText->GetCharacterUTF32(0, &value), S_OK);
  EXPECT_EQ(value, 0xFFFDu);
}

TEST_F(TEVStringObject, SetsTheCharacterAtAUTF16IndexInEachWidth) {
  const Forms smile = TEXT("\U0001F600");
  const Forms eAcute = TEXT("\u00E9");
  for (_tevUnicodeType held : kAllTypes) {
    SCOPED_TRACE(held);
    ITEVString* string = Make(TEXT("abc").utf16, held);
    ASSERT_EQ(string->SetCharacterUTF32(1, smile.utf32[0]), S_OK);
    ExpectForms(string, TEXT("a\U0001F600c"));
    // The second half of the pair names the whole pair.
    Bytes utf8 = eAcute.utf8;
    // The text is now a, a pair at 1 and 2, and c at 3. Replacing by the second half must take out
    // both units, or half a pair would stay behind.
    ASSERT_EQ(string->SetCharacterUTF8(2, utf8.data(), static_cast<tevUInt32>(utf8.size())), S_OK);
    ExpectForms(string, TEXT("a\u00E9c"));
    Units16 utf16 = smile.utf16;
    utf16.push_back(0);
    // Three units, the pair and a zero: the zero ends the input and is not counted as a second
    // character.
    ASSERT_EQ(string->SetCharacterUTF16(2, utf16.data(), 3), S_OK);
    ExpectForms(string, TEXT("a\u00E9\U0001F600"));
    EXPECT_EQ(string->GetUnicodeType(), held);

    Units16 two = TEXT("xy").utf16;
    // The input must be exactly one character, so two, none and a zero are refused; a zero would
    // end the text early. Index 4 is refused as well: a, e acute and the pair make 4 units, so it
    // is the end.
    EXPECT_EQ(string->SetCharacterUTF16(0, two.data(), 2), E_INVALIDARG);
    EXPECT_EQ(string->SetCharacterUTF16(0, two.data(), 0), E_INVALIDARG);
    EXPECT_EQ(string->SetCharacterUTF32(0, 0), E_INVALIDARG);
    EXPECT_EQ(string->SetCharacterUTF32(4, 'x'), E_INVALIDARG);
    EXPECT_EQ(string->SetCharacterUTF32(-1, 'x'), E_INVALIDARG);
    ExpectForms(string, TEXT("a\u00E9\U0001F600"));
    // A value out of range is no error, unlike an index out of range; it is stored as U+FFFD, as
    // in assigned text.
    ASSERT_EQ(string->SetCharacterUTF32(0, 0x110000), S_OK);
    ExpectForms(string, TEXT("\uFFFD\u00E9\U0001F600"));
  }
}

TEST_F(TEVStringObject, MapsCase) {
  // In FULL_OR_SIMPLE_CASE the first value is for mapping that may lengthen the text, as when
  // U+FB01 becomes FI, the second for mapping one character to one. In the first case the result
  // can need more room than the text had.
  const struct {
    Forms text, lower, upper;
  } kCases[] = {
      {TEXT("Stra\u00DFe"), TEXT("stra\u00DFe"),
       FULL_OR_SIMPLE_CASE(TEXT("STRASSE"), TEXT("STRA\u00DFE"))},
      {TEXT("\u00C9cole"), TEXT("\u00E9cole"), TEXT("\u00C9COLE")},
      {TEXT("\u0130"), FULL_OR_SIMPLE_CASE(TEXT("i\u0307"), TEXT("i")), TEXT("\u0130")},
      {TEXT("\U00010400\U00010428"), TEXT("\U00010428\U00010428"), TEXT("\U00010400\U00010400")},
      {TEXT("\uFB01x"), TEXT("\uFB01x"), FULL_OR_SIMPLE_CASE(TEXT("FIX"), TEXT("\uFB01X"))},
      {TEXT(""), TEXT(""), TEXT("")},
  };
  for (const auto& c : kCases) {
    for (_tevUnicodeType held : kAllTypes) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - kCases) << " held " << held);
      ITEVString* string = Make(c.text.utf16, held);
      ASSERT_EQ(string->ToLower(), S_OK);
      ExpectForms(string, c.lower);
      // Upper case must start from the original again, since lowering has already lost which
      // letters were capitals.
      ASSERT_EQ(string->AssignUTF16(held, c.text.utf16.data(),
                                    static_cast<tevUInt32>(c.text.utf16.size())),
                S_OK);
      ASSERT_EQ(string->ToUpper(), S_OK);
      ExpectForms(string, c.upper);
      EXPECT_EQ(string->GetUnicodeType(), held);
    }
  }
}

TEST_F(TEVStringObject, ConvertsAndDuplicatesWithoutTouchingTheOriginal) {
  for (_tevUnicodeType from : kAllTypes) {
    for (_tevUnicodeType to : kAllTypes) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      ITEVString* string = Make(kSample.utf16, from);
      ITEVString* copy = nullptr;
      ASSERT_EQ(string->Duplicate(to, &copy), S_OK);
      Adopt(copy);
      ASSERT_NE(copy, string);
      EXPECT_EQ(copy->GetUnicodeType(), to);
      ExpectForms(copy, kSample);
      // Changing and converting the copy must leave the original alone; shared storage would show
      // in the checks below.
      ASSERT_EQ(copy->AppendUTF16(kSample.utf16.data(), 1), S_OK);
      // Picks an encoding other than the original's, so that the original's type would be seen to
      // change if the two were linked.
      ASSERT_EQ(copy->ConvertTo(from == kUTF8 ? kUTF32 : kUTF8), S_OK);
      EXPECT_EQ(string->GetUnicodeType(), from);
      ExpectForms(string, kSample);

      ASSERT_EQ(string->ConvertTo(to), S_OK);
      EXPECT_EQ(string->GetUnicodeType(), to);
      ExpectForms(string, kSample);
    }
  }
}

TEST_F(TEVStringObject, AssignsAppendsComparesAndFindsItself) {
  for (_tevUnicodeType held : kAllTypes) {
    SCOPED_TRACE(held);
    ITEVString* string = Make(kSample.utf16, held);
    // Differs from the held one, so the object must convert its text while it is both source and
    // target.
    const _tevUnicodeType other = held == kUTF8 ? kUTF16 : kUTF8;
    ASSERT_EQ(string->AssignString(other, string), S_OK);
    EXPECT_EQ(string->GetUnicodeType(), other);
    ExpectForms(string, kSample);
    // The source grows along with the target here. Its length and text have to be taken before the
    // change, or the copy would run into what it has just written.
    ASSERT_EQ(string->AppendString(string), S_OK);
    ExpectForms(string, TEXT("a\u00E9\U0001F600\U00010400za\u00E9\U0001F600\U00010400z"));
    tevInt32 result = 99;
    ASSERT_EQ(string->CompareString(string, &result, 1), S_OK);
    EXPECT_EQ(result, 0);
    tevInt32 position = 99;
    ASSERT_EQ(string->FindStringReverse(string, -1, &position), S_OK);
    // The needle is as long as the text, so even a search from the end can match at 0 alone.
    EXPECT_EQ(position, 0);
  }
}

TEST_F(TEVStringObject, AssignsAndAppendsAnotherObjectInAnyEncoding) {
  ITEVString* source = Make(kSample.utf16, kUTF32);
  ITEVString* string = Make(TEXT(">").utf16, kUTF8);
  // Appending converts to the receiver's encoding, UTF-8 here; the assignment below takes the
  // encoding it is given. The source is only read and stays UTF-32.
  ASSERT_EQ(string->AppendString(source), S_OK);
  EXPECT_EQ(string->GetUnicodeType(), kUTF8);
  ExpectForms(string, TEXT(">a\u00E9\U0001F600\U00010400z"));
  ASSERT_EQ(string->AssignString(kWCHAR, source), S_OK);
  EXPECT_EQ(string->GetUnicodeType(), kWCHAR);
  ExpectForms(string, kSample);
  EXPECT_EQ(source->GetUnicodeType(), kUTF32);
}

// Writes into a string's handed-out storage, in place.
template <typename Unit>
void SlashesToBackslashes(Unit* text) {
  // One unit is replaced by one, so the length stays and the write fits the storage. It works on
  // UTF-8 too, as the byte for a slash is never part of a longer sequence.
  for (; *text != 0; ++text)
    if (*text == '/') *text = '\\';
}

TEST_F(TEVStringObject, HandsOutItsOwnStorageForTheHeldEncoding) {
  // Longer than any in-object buffer, so that a new copy would move.
  ITEVString* string = Make(TEXT("C:/media/clips/reel/day1").utf16, kWCHAR);
  unsigned short* wide = nullptr;
  unsigned short* again = nullptr;
  ASSERT_EQ(string->GetWCHARString(&wide), S_OK);
  ASSERT_EQ(string->GetUTF16String(&again), S_OK);
  // Both 16-bit getters hand out the same storage when the text is held as WCHAR, so neither makes
  // a copy of its own.
  EXPECT_EQ(wide, again);
  SlashesToBackslashes(wide);
  // The write went straight into the held text, so all the other forms must follow it, though no
  // method of the string was called.
  ExpectForms(string, TEXT("C:\\media\\clips\\reel\\day1"));

  // A converted copy stays put while the text is unchanged.
  unsigned char* first = nullptr;
  unsigned char* second = nullptr;
  ASSERT_EQ(string->GetUTF8String(&first), S_OK);
  ASSERT_EQ(string->GetUTF8String(&second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first)), "C:\\media\\clips\\reel\\day1");
}

// A converted copy is made once and kept: a write into it stays until the
// text changes. A write into the held storage is the text: once that
// storage is out, every copy is checked against it (and made afresh where
// it differs) before it is handed out again.
TEST_F(TEVStringObject, KeepsConvertedCopiesAndSeesWritesIntoItsOwnStorage) {
  // Neither of these is a 16-bit encoding, so the UTF-16 text below is a converted copy and not
  // the storage itself.
  for (_tevUnicodeType held : {kUTF8, kUTF32}) {
    SCOPED_TRACE(held);
    ITEVString* string = Make(TEXT("C:/media/clips/reel/day1").utf16, held);
    unsigned short* copy = nullptr;
    unsigned short* again = nullptr;
    ASSERT_EQ(string->GetUTF16String(&copy), S_OK);
    copy[0] = 'D';
    ASSERT_EQ(string->GetUTF16String(&again), S_OK);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(again[0], 'D') << "the copy is not made again while the text is unchanged";
    // Counted from the held text, which the D written into the copy has not changed.
    EXPECT_EQ(string->GetNumCharacters(), 24u);

    if (held == kUTF8) {
      unsigned char* own = nullptr;
      ASSERT_EQ(string->GetUTF8String(&own), S_OK);
      SlashesToBackslashes(own);
    } else {
      tevUInt32* own = nullptr;
      ASSERT_EQ(string->GetUTF32String(&own), S_OK);
      SlashesToBackslashes(own);
    }
    // The copy that begins with D no longer matches the held text and is made afresh, so C is back
    // along with the new backslashes.
    ExpectForms(string, TEXT("C:\\media\\clips\\reel\\day1"));
    unsigned char* first = nullptr;
    unsigned char* second = nullptr;
    ASSERT_EQ(string->GetUTF8String(&first), S_OK);
    ASSERT_EQ(string->GetUTF8String(&second), S_OK);
    EXPECT_EQ(first, second) << "an unchanged copy stays put";

    // A change of the text starts over: its copy is made once more.
    const Units16 next = TEXT("E:/day2").utf16;
    // Replacing the text makes every copy out of date. Pointers taken earlier must not be used
    // after this, as the storage may have moved.
    ASSERT_EQ(string->AssignUTF16(held, next.data(), static_cast<tevUInt32>(next.size())), S_OK);
    ExpectForms(string, TEXT("E:/day2"));
    EXPECT_EQ(string->GetNumCharacters(), 7u);
  }
}

// `text` `times` over.
Forms Repeated(const Forms& text, std::size_t times) {
  Forms repeated;
  // Each width is repeated by itself, so nothing is converted here; 0 times gives empty text in
  // all three.
  for (std::size_t i = 0; i < times; ++i) {
    repeated.utf8.insert(repeated.utf8.end(), text.utf8.begin(), text.utf8.end());
    repeated.utf16.insert(repeated.utf16.end(), text.utf16.begin(), text.utf16.end());
    repeated.utf32.insert(repeated.utf32.end(), text.utf32.begin(), text.utf32.end());
  }
  return repeated;
}

// Short texts live inside the object and long ones on the heap, so every
// change is made across that border, in each held encoding: from a few
// units, through the lengths where the held text or its copies stop
// fitting inside, to far past them. Text taken from the object itself must
// survive its own move.
TEST_F(TEVStringObject, KeepsItsTextWhereverAChangeMovesIt) {
  for (_tevUnicodeType held : kAllTypes) {
    // The sample is 12 bytes, 7 UTF-16 units or 5 code points, so each number of repeats gives a
    // different length in each encoding, up to 3600 bytes of UTF-8. 0 has the empty text go
    // through the same steps.
    for (std::size_t times : {0, 1, 4, 8, 11, 12, 15, 16, 18, 19, 300}) {
      SCOPED_TRACE(::testing::Message() << held << " x" << times);
      const Forms text = Repeated(kSample, times);
      ITEVString* string = Make(text.utf16, held);
      ExpectForms(string, text);

      ITEVString* built = Make();
      // Sets the encoding while the string is still empty, so the appends below build the text in
      // it bit by bit.
      ASSERT_EQ(built->ConvertTo(held), S_OK);
      for (std::size_t i = 0; i < times; ++i) {
        ASSERT_EQ(built->AppendUTF16(kSample.utf16.data(), static_cast<tevUInt32>(kSample.utf16.size())),
                  S_OK);
        // With i at 0, 5, 10 and so on there are copies in place when the next append comes, which
        // must then give up or renew them.
        if (i % 5 == 0) ReadAll(built);  // copies between the appends
      }
      ExpectForms(built, text);

      // When this append has to move the text to a larger block, the source is in the block being
      // left, so it must be copied before that is freed.
      ASSERT_EQ(string->AppendString(string), S_OK);
      ExpectForms(string, Repeated(kSample, 2 * times));
      ASSERT_EQ(string->AssignString(held, string), S_OK);
      ExpectForms(string, Repeated(kSample, 2 * times));
      // Goes through each encoding and back to the held one, so the text also changes size, and
      // with it perhaps its place, at the conversion.
      for (_tevUnicodeType other : kAllTypes) {
        ASSERT_EQ(string->AssignString(other, built), S_OK);
        ASSERT_EQ(string->ConvertTo(held), S_OK);
        ExpectForms(string, text);
      }

      // Room for 8 * 300 + 8 = 2408 units at the largest size. Reserving may move the text but
      // must not change it, and the append after it must still find its end.
      ASSERT_EQ(built->Reserve(static_cast<tevUInt32>(8 * times + 8)), S_OK);
      ExpectForms(built, text);
      ASSERT_EQ(built->AppendUTF8(kSample.utf8.data(), static_cast<tevUInt32>(kSample.utf8.size())),
                S_OK);
      ExpectForms(built, Repeated(kSample, times + 1));
      ITEVString* copy = nullptr;
      ASSERT_EQ(built->Duplicate(held, &copy), S_OK);
      ExpectForms(Adopt(copy), Repeated(kSample, times + 1));
    }
  }
}

// A write into the held text that makes a copy longer than the room it was
// made in, or shorter, shows in the copy handed out next.
TEST_F(TEVStringObject, ACopyFollowsWritesThatChangeItsLength) {
  for (std::size_t times : {1, 300}) {
    SCOPED_TRACE(times);
    const Forms ascii = Repeated(TEXT("abcd"), times);
    // Held as UTF-32, so one unit written in place can change the length of the UTF-16 copy.
    ITEVString* string = Make(ascii.utf16, kUTF32);
    unsigned short* before = nullptr;
    ASSERT_EQ(string->GetUTF16String(&before), S_OK);
    tevUInt32* own = nullptr;
    ASSERT_EQ(string->GetUTF32String(&own), S_OK);
    // One unit here needs two in UTF-16, so the copy grows by one: from 4 units to 5 when times is
    // 1. Making it again in the old room would write past the end.
    own[0] = 0x1F600;
    Units16 expected = ascii.utf16;
    // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten, 0x200, to 0xDC00.
    expected[0] = 0xD83D;
    expected.insert(expected.begin() + 1, 0xDE00);
    EXPECT_EQ(ReadUTF16(string), expected);
    // Ends the text after its first character. The copy must now be shorter: the pair and a
    // terminator, which is why three units are compared.
    own[1] = 0;
    unsigned short* after = nullptr;
    ASSERT_EQ(string->GetUTF16String(&after), S_OK);
    EXPECT_EQ(Units16(after, after + 3), (Units16{0xD83D, 0xDE00, 0}));
  }
}

// Joins width by width without converting, so it also works for a Forms whose UTF-8 is ill formed
// and does not match the other two. The first is taken by value, leaving the caller's as it was.
Forms Joined(Forms first, const Forms& second) {
  first.utf8.insert(first.utf8.end(), second.utf8.begin(), second.utf8.end());
  first.utf16.insert(first.utf16.end(), second.utf16.begin(), second.utf16.end());
  first.utf32.insert(first.utf32.end(), second.utf32.begin(), second.utf32.end());
  return first;
}

// The converted forms read first: reading held UTF-8 hands it out, after
// which every conversion checks it.
void ExpectConvertedForms(ITEVString* string, const Forms& expected) {
  EXPECT_EQ(ReadUTF16(string), expected.utf16);
  EXPECT_EQ(Read(string, &ITEVString::GetUTF32String), expected.utf32);
  ExpectForms(string, expected);
}

// Held UTF-8 that the object made is converted without a check, so a write
// that leaves it ill formed must be seen: once handed out, the text is
// checked at every conversion, also after an append, in a duplicate and
// when the object converts itself, until it is replaced.
TEST_F(TEVStringObject, ChecksItsUTF8AgainOnceHandedOut) {
  for (std::size_t times : {1, 300}) {  // the text inside the object and on the heap
    SCOPED_TRACE(times);
    // Each repeat is the bytes r, C3, A9, e, l and a space. Writing x over index 2 leaves C3
    // without its second byte, so that one character reads as U+FFFD and x.
    const Forms text = Repeated(TEXT("r\u00E9el "), times);
    // The second byte of the first U+00E9 written over with 'x'.
    const Forms cut = Joined(TEXT("r\uFFFDxel "), Repeated(TEXT("r\u00E9el "), times - 1));
    // What the getters give after the write: UTF-8 returns the held bytes as they are, C3 followed
    // by x, while the 16- and 32-bit forms show the replacement.
    Forms asWritten = cut;
    asWritten.utf8 = text.utf8;
    asWritten.utf8[2] = 'x';
    // Makes a new string for each case, since the checks hand out storage and so change the state
    // the next case would start from.
    auto written = [&] {
      ITEVString* string = Make(text.utf16, kUTF8);
      unsigned char* own = nullptr;
      EXPECT_EQ(string->GetUTF8String(&own), S_OK);
      own[2] = 'x';
      return string;
    };

    ITEVString* string = written();
    tevInt32 order = 1;
    // Comparing must decode the held bytes with the check as well, and so finds them equal to the
    // text with the replacement in it.
    ASSERT_EQ(string->CompareUTF16(cut.utf16.data(), static_cast<tevUInt32>(cut.utf16.size()),
                                   &order, 1),
              S_OK);
    EXPECT_EQ(order, 0);
    // One more than the original text, as the character written over now gives two units: 6
    // instead of 5 when times is 1.
    EXPECT_EQ(string->GetNumCharacters(), cut.utf16.size());
    ExpectConvertedForms(string, asWritten);

    string = written();
    // The append adds well-formed text of the object's own making, which must not make it trust
    // the bytes before it again.
    ASSERT_EQ(string->AppendUTF8(reinterpret_cast<const unsigned char*>("!"), 1), S_OK);
    ExpectConvertedForms(string, Joined(asWritten, TEXT("!")));

    for (_tevUnicodeType type : kAllTypes) {
      SCOPED_TRACE(type);
      ITEVString* copy = nullptr;
      ASSERT_EQ(written()->Duplicate(type, &copy), S_OK);
      // A duplicate in UTF-8 takes over the bytes as they are and must go on checking them. In
      // another encoding the text is converted, so the replacement is real and its UTF-8 form is
      // well formed.
      ExpectConvertedForms(Adopt(copy), type == kUTF8 ? asWritten : cut);
    }

    string = written();
    ASSERT_EQ(string->ConvertTo(kUTF32), S_OK);
    // After the conversion U+FFFD is part of the held text, so UTF-8 made from it is the
    // well-formed text and not the bytes once written.
    ExpectConvertedForms(string, cut);

    string = written();
    // New text replaces the written bytes altogether, so no trace of the replacement may remain.
    ASSERT_EQ(string->AssignUTF16(kUTF8, text.utf16.data(), static_cast<tevUInt32>(text.utf16.size())),
              S_OK);
    ExpectConvertedForms(string, text);
  }
}

TEST_F(TEVStringObject, TakesItsTextFromAnExternalBuffer) {
  // UTF-16 "hi!" at an odd address; the size ends the text inside the last unit.
  const Units16 hi = TEXT("hi!").utf16;
  // One byte in front to make the address odd, 6 for the three units and 2 behind. The 0xEE bytes
  // show a write outside the text when the block is compared afterwards.
  std::vector<unsigned char> storage(1 + 2 * hi.size() + 2, 0xEE);
  unsigned char* buffer = storage.data() + 1;
  std::memcpy(buffer, hi.data(), 2 * hi.size());
  const std::vector<unsigned char> before = storage;

  ITEVString* string = Make();
  // The size is in bytes, not units: 5 is two whole units and half of the third, and the half is
  // dropped.
  ASSERT_EQ(string->SetExternalBuffer(kUTF16, buffer, 5), S_OK);
  EXPECT_EQ(string->GetUnicodeType(), kUTF16);
  ExpectForms(string, TEXT("hi"));
  ASSERT_EQ(string->AppendUTF8(nullptr, 0), S_OK);
  ASSERT_EQ(string->ToUpper(), S_OK);
  // Upper-casing works on the string's own text and never writes to the caller's buffer.
  EXPECT_EQ(storage, before);
  unsigned char* handedBack = nullptr;
  // Gives the pointer back once and null after that. The string keeps its text without the buffer,
  // as the check below shows.
  ASSERT_EQ(string->RemoveExternalBuffer(&handedBack), S_OK);
  EXPECT_EQ(handedBack, buffer);
  ASSERT_EQ(string->RemoveExternalBuffer(&handedBack), S_OK);
  EXPECT_EQ(handedBack, nullptr);
  ExpectForms(string, TEXT("HI"));

  // The first zero unit ends the text before the end of the buffer.
  Units32 wide = {'o', 'k', 0, 'x'};
  // 16 bytes are four units, and the zero in the third place ends the text after "ok".
  ASSERT_EQ(string->SetExternalBuffer(kUTF32, reinterpret_cast<unsigned char*>(wide.data()), 16),
            S_OK);
  EXPECT_EQ(string->GetUnicodeType(), kUTF32);
  ExpectForms(string, TEXT("ok"));
  unsigned char bytes[] = {0xC3, 0xA9, 0xC3};
  // Replaces the buffer set before without a removal between. The strings are released in
  // TearDown, when this local array is gone, so releasing one must not touch or free the buffer.
  ASSERT_EQ(string->SetExternalBuffer(kUTF8, bytes, 3), S_OK);
  ExpectForms(string, TEXT("\u00E9\uFFFD"));
}

TEST_F(TEVStringObject, ReservesAndClears) {
  ITEVString* string = Make(kSample.utf16, kUTF32);
  ASSERT_EQ(string->Reserve(1000), S_OK);
  ExpectForms(string, kSample);
  // A size this large is refused with an error before room is sought for it; the text stays.
  EXPECT_EQ(string->Reserve(0x80000000u), E_INVALIDARG);
  ASSERT_EQ(string->Clear(), S_OK);
  EXPECT_EQ(string->IsEmpty(), 1);
  // Clearing removes the text but keeps the encoding, so the terminator alone still takes 4 bytes.
  EXPECT_EQ(string->GetUnicodeType(), kUTF32);
  EXPECT_EQ(string->GetByteCount(), 4u);
  ExpectForms(string, Forms{});
}

TEST_F(TEVStringObject, RefusesInvalidEncodingsAndKeepsItsText) {
  ITEVString* string = Make(TEXT("keep").utf16, kUTF8);
  const unsigned short text[] = {'x', 0};
  unsigned char bytes[] = {'x', 0};
  // Values just outside the valid encodings on both sides. Each call must refuse before it changes
  // anything, as the text is checked after all of them.
  for (tevInt32 bad : {0, 5, -1}) {
    const auto type = static_cast<_tevUnicodeType>(bad);
    SCOPED_TRACE(bad);
    EXPECT_EQ(string->AssignUTF16(type, text, 2), E_INVALIDARG);
    EXPECT_EQ(string->AssignWCHAR(type, text, 2), E_INVALIDARG);
    EXPECT_EQ(string->AssignString(type, string), E_INVALIDARG);
    EXPECT_EQ(string->ConvertTo(type), E_INVALIDARG);
    EXPECT_EQ(string->SetExternalBuffer(type, bytes, 2), E_INVALIDARG);
    // Starts out non-null, so that the test can see the failed call set it to null.
    ITEVString* copy = string;
    EXPECT_EQ(string->Duplicate(type, &copy), E_INVALIDARG);
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_EQ(string->GetUnicodeType(), kUTF8);
  ExpectForms(string, TEXT("keep"));
}

TEST_F(TEVStringObject, RefusesNullPointers) {
  ITEVString* string = Make(TEXT("abc").utf16, kUTF16);
  tevInt32 number = 0;
  tevUInt32 count = 4;
  unsigned char bytes[4];
  unsigned short units[4];
  // All the calls run before the first check, so one that failed to refuse could affect those
  // after it. Where the arrays without contents are passed as text, the count is 0 and nothing is
  // read from them. A null text with a count is empty for Assign, but as an external buffer or a
  // character to set it is an error.
  const tevResult kResults[] = {
      string->AssignString(kUTF8, nullptr),
      string->AppendString(nullptr),
      string->Duplicate(kUTF8, nullptr),
      string->GetUTF8String(nullptr),
      string->GetUTF16String(nullptr),
      string->GetUTF32String(nullptr),
      string->GetWCHARString(nullptr),
      string->CompareString(nullptr, &number, 1),
      string->CompareString(string, nullptr, 1),
      string->CompareUTF8(bytes, 0, nullptr, 1),
      string->FindString(nullptr, 0, &number),
      string->FindStringReverse(string, 0, nullptr),
      string->FindUTF16(units, 0, 0, nullptr),
      string->GetCharacterUTF8(0, nullptr, &count),
      string->GetCharacterUTF8(0, bytes, nullptr),
      string->GetCharacterUTF16(0, nullptr, &count),
      string->GetCharacterUTF32(0, nullptr),
      string->SetCharacterUTF8(0, nullptr, 1),
      string->SetCharacterUTF16(0, nullptr, 1),
      string->SetExternalBuffer(kUTF8, nullptr, 4),
      string->RemoveExternalBuffer(nullptr),
  };
  for (const tevResult result : kResults) EXPECT_EQ(result, E_POINTER);
  ExpectForms(string, TEXT("abc"));
}

TEST_F(TEVStringObject, CountsReferencesAndAnswersItsInterfaces) {
  ITEVString* string = Make();
  EXPECT_EQ(string->AddRef(), 2u);
  ITEVUnknown* unknown = nullptr;
  ASSERT_EQ(string->QueryInterface(kTEVUnknownIID, reinterpret_cast<void**>(&unknown)), S_OK);
  // The count starts at 1; AddRef makes it 2 and the answered interface 3, so this release returns
  // 2. Both interfaces share one count.
  EXPECT_EQ(unknown->Release(), 2u);
  // Any non-null value will do: a refused interface must set the pointer to null and must not add
  // a reference.
  void* other = &other;
  EXPECT_EQ(string->QueryInterface(kTEVLogServiceIID, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(string->Release(), 1u);
}

// Eight threads at once make strings through one factory, take and give
// back references on one shared string, copy it (which only reads it), and
// convert, case-map and compare their copies: the counts stay exact, every
// object is freed, and the shared string is unchanged.
TEST(TEVStringObjectThreads, OneFactoryAndOneSharedStringFromEightThreads) {
  const tevUInt32 before = TEVLiveObjectCount();
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  const Forms kText = TEXT("Gr\u00F6\u00DFe \U0001F600");
  void* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, &made), S_OK);
  ITEVString* shared = static_cast<ITEVString*>(made);
  ASSERT_EQ(shared->AssignUTF16(kUTF16, kText.utf16.data(), static_cast<tevUInt32>(kText.utf16.size())),
            S_OK);
  // The threads count their errors here, and the result is checked once after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // No thread calls a getter on the shared string, as that could make a copy inside the
        // object and so change it. The threads take references, duplicate it and compare with it.
        shared->AddRef();
        ITEVString* copy = nullptr;
        const _tevUnicodeType type = kAllTypes[(t + i) % 4];
        if (shared->Duplicate(type, &copy) != S_OK || copy == nullptr) {
          ++wrong;
          // The reference taken above is given back on this path too, or the exact count after the
          // join would be off by each failed round.
          shared->Release();
          continue;
        }
        tevInt32 order = 7;
        // Upper case is compared with the original without regard to case, so the order must be 0
        // after the conversion as well. It starts at 7, which is no possible result.
        if (copy->ToUpper() != S_OK || copy->ConvertTo(kAllTypes[i % 4]) != S_OK ||
            copy->CompareString(shared, &order, 0) != S_OK || order != 0)
          ++wrong;
        unsigned char* utf8 = nullptr;
        if (copy->GetUTF8String(&utf8) != S_OK ||
            std::strcmp(reinterpret_cast<const char*>(utf8),
                        FULL_OR_SIMPLE_CASE("GR\xC3\x96SSE \xF0\x9F\x98\x80",
                                            "GR\xC3\x96\xC3\x9F" "E \xF0\x9F\x98\x80")) != 0)
          ++wrong;
        void* own = nullptr;
        if (factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, &own) != S_OK) ++wrong;
        if (own != nullptr) static_cast<ITEVString*>(own)->Release();
        copy->Release();
        shared->Release();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // A result of 2 shows that the count was 1 before: the 24000 pairs of AddRef and Release by
  // eight threads have cancelled out exactly.
  EXPECT_EQ(shared->AddRef(), 2u);
  EXPECT_EQ(shared->Release(), 1u);
  unsigned short* units = nullptr;
  ASSERT_EQ(shared->GetUTF16String(&units), S_OK);
  // Compared with its terminator, so text added at the end would be seen as well.
  EXPECT_EQ(Units16(units, units + kText.utf16.size() + 1), [&] {
    Units16 expected = kText.utf16;
    expected.push_back(0);
    return expected;
  }());
  shared->Release();
  factory->Release();
  // Taken after the last releases: any string, copy or factory still alive would leave the count
  // above where it began.
  EXPECT_EQ(TEVLiveObjectCount(), before);
}

}  // namespace
