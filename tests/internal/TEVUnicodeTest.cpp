// The reference host's own Unicode conversions and code point order: fixed
// cases on every platform, and on POSIX the same operations checked against
// ICU's on many generated texts, since they replace ICU's conversions there.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TEVUnicode.h"

#if !defined(_WIN32)
#include <unicode/ustring.h>
#endif

namespace {

using namespace tev::unicode;

std::u16string FromBytes(const std::vector<unsigned char>& bytes) {
  return FromUTF8(bytes.data(), bytes.size());
}

TEST(TEVUnicode, UTF8BecomesUTF16WithOneReplacementPerMaximalSubpart) {
  const struct {
    std::vector<unsigned char> in;
    std::u16string out;
  } kCases[] = {
      {{}, u""},
      {{'a', 0x00, 'b'}, std::u16string(u"a\0b", 3)},
      {{0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, u"\u00E9\u20AC\U0001F600"},
      // Unicode Table 3-8.
      {{0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {{0xC0, 0xAF}, u"\uFFFD\uFFFD"},                     // overlong two-byte form
      {{0xE0, 0x80, 0xAF}, u"\uFFFD\uFFFD\uFFFD"},         // overlong three-byte form
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},         // an encoded surrogate
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {{0xF5, 0xFF, 0xFE}, u"\uFFFD\uFFFD\uFFFD"},
      {{'x', 0xF0, 0x9F, 0x98}, u"x\uFFFD"},               // truncated at the end
      {{0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, u"\uFFFF\U0010FFFF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(&c - kCases);
    EXPECT_EQ(FromBytes(c.in), c.out);
  }
}

TEST(TEVUnicode, UTF32AndUTF16ConvertWithReplacements) {
  const std::vector<tevUInt32> wide = {'a', 0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF, 0x10FFFF, 0};
  EXPECT_EQ(FromUTF32(wide.data(), wide.size()),
            std::u16string(u"a\uFFFD\uFFFD\uFFFD\uFFFD\U0010FFFF\0", 8));

  const std::u16string lone = {0xDC00, 'a', 0xD83D, 0xDE00, 0xD800};
  EXPECT_EQ(ToUTF8(lone), "\xEF\xBF\xBD" "a" "\xF0\x9F\x98\x80" "\xEF\xBF\xBD");
  EXPECT_EQ(ToUTF32(lone), (std::u32string{0xFFFD, 'a', 0x1F600, 0xFFFD}));
  EXPECT_EQ(CountCodePoints(lone), 4u);
  EXPECT_EQ(CountCodePoints(u""), 0u);
}

TEST(TEVUnicode, ComparesInCodePointOrder) {
  const struct {
    std::u16string a, b;
    tevInt32 order;
  } kCases[] = {
      {u"", u"", 0},
      {u"ab", u"abc", -1},
      {u"abd", u"abc", 1},
      {u"\uFFFD", u"\U00010000", -1},           // supplementary after the whole BMP
      {u"\uE000", u"\U00010000", -1},
      {std::u16string(1, 0xD800), u"\uE000", -1},  // lone surrogates are D800-DFFF
      {std::u16string(1, 0xDC00), u"\U00010000", -1},
      {u"\uB000", std::u16string(1, 0xD800), -1},
      {u"\U00010000", u"\U00010001", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(&c - kCases);
    EXPECT_EQ(CompareCodePoints(c.a, c.b), c.order);
    EXPECT_EQ(CompareCodePoints(c.b, c.a), -c.order);
  }
}

#if !defined(_WIN32)

// Texts built from the units where conversions go wrong: every lead byte
// class, continuation bytes at the edges of their ranges, surrogates.
class AgainstICU : public ::testing::Test {
 protected:
  template <class Unit>
  std::vector<Unit> Generate(const std::vector<Unit>& alphabet) {
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::vector<Unit> text(length(mRandom));
    for (Unit& unit : text) unit = alphabet[pick(mRandom)];
    return text;
  }

  static constexpr int kTexts = 20000;
  std::mt19937 mRandom{20240611};
};

int Sign(int value) { return (value > 0) - (value < 0); }

TEST_F(AgainstICU, UTF8ToUTF16) {
  const std::vector<unsigned char> alphabet = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                               0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                               0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                               0xF8, 0xFE, 0xFF};
  for (int i = 0; i < kTexts; ++i) {
    const std::vector<unsigned char> bytes = Generate(alphabet);
    std::u16string expected(bytes.size() + 1, u'\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(&expected[0], static_cast<int32_t>(expected.size()), &written,
                         reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    expected.resize(static_cast<std::size_t>(written));
    ASSERT_EQ(FromBytes(bytes), expected) << "text " << i;
  }
}

TEST_F(AgainstICU, UTF32ToUTF16) {
  const std::vector<tevUInt32> alphabet = {0x0, 0x41, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
                                           0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x110000,
                                           0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (int i = 0; i < kTexts; ++i) {
    const std::vector<tevUInt32> units = Generate(alphabet);
    std::u16string expected(2 * units.size() + 1, u'\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF32WithSub(&expected[0], static_cast<int32_t>(expected.size()), &written,
                          reinterpret_cast<const UChar32*>(units.data()),
                          static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    expected.resize(static_cast<std::size_t>(written));
    ASSERT_EQ(FromUTF32(units.data(), units.size()), expected) << "text " << i;
  }
}

TEST_F(AgainstICU, UTF16ToUTF8AndUTF32CountsAndOrder) {
  const std::vector<char16_t> alphabet = {0x0041, 0x00E9, 0x07FF, 0x0800, 0xB000, 0xD7FF,
                                          0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD,
                                          0xFFFF};
  for (int i = 0; i < kTexts; ++i) {
    const std::vector<char16_t> a = Generate(alphabet);
    const std::vector<char16_t> b = Generate(alphabet);
    const std::u16string text(a.begin(), a.end());
    // The other text shares a prefix with the first, so that they differ
    // beside surrogates as often as at the start.
    const std::size_t shared = std::uniform_int_distribution<std::size_t>(0, a.size())(mRandom);
    const std::u16string other = text.substr(0, shared) + std::u16string(b.begin(), b.end());
    const int32_t length = static_cast<int32_t>(text.size());

    std::string utf8(3 * text.size() + 1, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(&utf8[0], static_cast<int32_t>(utf8.size()), &written, text.data(), length,
                       0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    utf8.resize(static_cast<std::size_t>(written));
    ASSERT_EQ(ToUTF8(text), utf8) << "text " << i;

    std::u32string utf32(text.size() + 1, U'\0');
    status = U_ZERO_ERROR;
    u_strToUTF32WithSub(reinterpret_cast<UChar32*>(&utf32[0]), static_cast<int32_t>(utf32.size()),
                        &written, text.data(), length, 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    utf32.resize(static_cast<std::size_t>(written));
    ASSERT_EQ(ToUTF32(text), utf32) << "text " << i;

    ASSERT_EQ(CountCodePoints(text), static_cast<std::size_t>(u_countChar32(text.data(), length)));
    ASSERT_EQ(CompareCodePoints(text, other),
              Sign(u_strCompare(text.data(), length, other.data(),
                                static_cast<int32_t>(other.size()), true)))
        << "text " << i;
  }
}

#endif

}  // namespace
