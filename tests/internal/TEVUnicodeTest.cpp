// The reference host's own Unicode conversions and code point order: fixed
// cases on every platform, and on POSIX the same operations checked against
// ICU's on many generated texts, since they replace ICU's conversions there.
// Every kernel set this processor runs is held against the portable one on
// every boundary case of each encoding at every offset from a block edge,
// and the checks against ICU run once on each set.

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

std::vector<const Kernels*> AllSets() {
  std::size_t count = 0;
  const Kernels* const* sets = AllKernels(&count);
  return std::vector<const Kernels*>(sets, sets + count);
}

std::string SetName(const ::testing::TestParamInfo<const Kernels*>& info) {
  return info.param->name;
}

// SSE2 on every x86-64 build, AVX2 and AVX-512 where the processor runs them
// (never on Windows); elsewhere (ARM64 among them) the portable set alone.
// The best is in use from the start.
TEST(TEVUnicode, TheProcessorsSetsAreListedAndTheBestIsInUse) {
  std::vector<std::string> names;
  for (const Kernels* set : AllSets()) names.push_back(set->name);
  std::vector<std::string> expected = {"portable"};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  expected.push_back("sse2");
#if !defined(_WIN32)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
    expected.push_back("avx2");
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
      expected.push_back("avx512");
  }
#endif
#endif
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Active().name, expected.back());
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

// Every vector set against the portable one. Texts: each boundary case of an
// encoding (the ends of each sequence length, surrogates, the ill-formed and
// cut sequences) placed at every offset into a filler of one-, two- or
// three-unit characters, so that it meets every edge of every block, and
// random mixtures of the same pieces long enough to span many blocks. The
// input and the output get allocations of exactly their size, so that the
// sanitizers see any access beyond either.
class VectorKernels : public ::testing::TestWithParam<const Kernels*> {
 protected:
  template <class In, class Out>
  using Conversion = std::size_t (*const Kernels::*)(const In*, std::size_t, Out*);

  // The set's `kernel` against the portable `reference` (by default the
  // same kernel).
  template <class In, class Out>
  void ExpectSameConversion(Conversion<In, Out> kernel, std::size_t room,
                            const std::vector<In>& text, Conversion<In, Out> reference = nullptr) {
    std::vector<Out> expected(room * text.size());
    std::vector<Out> actual(room * text.size());
    expected.resize((kPortable.*(reference ? reference : kernel))(text.data(), text.size(), expected.data()));
    actual.resize((GetParam()->*kernel)(text.data(), text.size(), actual.data()));
    ASSERT_EQ(actual, expected);
  }

  // A conversion of text it may take for well formed when it is not: any
  // result, inside the room.
  template <class Out>
  void ExpectInsideRoom(Conversion<unsigned char, Out> kernel, const std::vector<unsigned char>& text) {
    std::vector<Out> out(text.size());
    ASSERT_LE((GetParam()->*kernel)(text.data(), text.size(), out.data()), text.size());
  }

  template <class In>
  using Scan = std::size_t (*const Kernels::*)(const In*, std::size_t);

  template <class In>
  void ExpectSameScan(Scan<In> kernel, const std::vector<In>& text) {
    ASSERT_EQ((GetParam()->*kernel)(text.data(), text.size()),
              (kPortable.*kernel)(text.data(), text.size()));
  }

  // `run(text)` for every piece at every offset into every filler, then for
  // random mixtures.
  template <class Unit, class Run>
  void ForEachText(const std::vector<std::vector<Unit>>& pieces,
                   const std::vector<std::vector<Unit>>& fillers, Run run) {
    for (const auto& piece : pieces) {
      for (const auto& filler : fillers) {
        for (std::size_t before = 0; before * filler.size() <= 70; ++before) {
          for (const std::size_t after : {0, 1, 2, 3, 40}) {
            std::vector<Unit> text;
            for (std::size_t i = 0; i < before; ++i) text.insert(text.end(), filler.begin(), filler.end());
            text.insert(text.end(), piece.begin(), piece.end());
            for (std::size_t i = 0; i < after; ++i) text.insert(text.end(), filler.begin(), filler.end());
            SCOPED_TRACE(::testing::Message() << "piece " << &piece - pieces.data() << ", filler "
                                              << &filler - fillers.data() << ", " << before
                                              << " before, " << after << " after");
            run(text);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
    std::mt19937 random(20250101);
    for (int i = 0; i < 3000; ++i) {
      std::vector<Unit> text;
      const std::size_t parts = std::uniform_int_distribution<std::size_t>(0, 40)(random);
      for (std::size_t part = 0; part < parts; ++part) {
        const bool fill = std::uniform_int_distribution<int>(0, 3)(random) != 0;
        const auto& from = fill ? fillers : pieces;
        const auto& chosen = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        const std::size_t times = fill ? std::uniform_int_distribution<std::size_t>(1, 40)(random) : 1;
        for (std::size_t t = 0; t < times; ++t) text.insert(text.end(), chosen.begin(), chosen.end());
      }
      SCOPED_TRACE(::testing::Message() << "mixture " << i);
      run(text);
      if (HasFatalFailure()) return;
    }
  }
};

TEST_P(VectorKernels, AgreeOnUTF8) {
  const std::vector<std::vector<unsigned char>> pieces = {
      {0x00}, {0x7F}, {0xC2, 0x80}, {0xDF, 0xBF}, {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF},
      {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, {0xF0, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF},
      // ill-formed: stray continuations, overlong forms, surrogates, too
      // large, bytes that never occur, and sequences cut short
      {0x80}, {0xBF}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xE0, 0x80, 0x80}, {0xE0, 0x9F, 0xBF},
      {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF}, {0xF0, 0x8F, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80},
      {0xF5, 0x80, 0x80, 0x80}, {0xF8}, {0xFE}, {0xFF}, {0xC2}, {0xE1, 0x80}, {0xE1},
      {0xF1, 0x80, 0x80}, {0xF1, 0x80}, {0xF1}, {0xC2, 0xC2, 0x80}, {0xE1, 0x80, 0x80, 0x80}};
  const std::vector<std::vector<unsigned char>> fillers = {
      {'a'}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {'a', 0xD0, 0x96}};
  ForEachText(pieces, fillers, [&](const std::vector<unsigned char>& text) {
    ExpectSameScan(&Kernels::wellFormed8, text);
    ExpectSameConversion(&Kernels::utf8To16, 1, text);
    ExpectSameConversion(&Kernels::utf8To32, 1, text);
    ExpectInsideRoom(&Kernels::validUtf8To16, text);
    ExpectInsideRoom(&Kernels::validUtf8To32, text);
  });
}

// The decoders of text known to be well formed against the portable ones
// that check it, on well-formed text only: each length of sequence at
// every offset into runs of each other length.
TEST_P(VectorKernels, AgreeOnWellFormedUTF8WithoutChecking) {
  const std::vector<std::vector<unsigned char>> pieces = {
      {0x00}, {0x7F}, {0xC2, 0x80}, {0xDF, 0xBF}, {0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF},
      {0xEF, 0xBF, 0xBF}, {0xF0, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF},
      {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98, 0x80}};
  const std::vector<std::vector<unsigned char>> fillers = {
      {'a'}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {'a', 0xD0, 0x96},
      {'a', 'b', 0xE6, 0x97, 0xA5}};
  ForEachText(pieces, fillers, [&](const std::vector<unsigned char>& text) {
    ExpectSameConversion(&Kernels::validUtf8To16, 1, text, &Kernels::utf8To16);
    ExpectSameConversion(&Kernels::validUtf8To32, 1, text, &Kernels::utf8To32);
  });
}

TEST_P(VectorKernels, AgreeOnUTF16) {
  const std::vector<std::vector<char16_t>> pieces = {
      {0x0000}, {0x007F}, {0x0080}, {0x07FF}, {0x0800}, {0xD7FF}, {0xE000}, {0xFFFF},
      {0xD800, 0xDC00}, {0xDBFF, 0xDFFF}, {0xD800}, {0xDBFF}, {0xDC00}, {0xDFFF},
      {0xDC00, 0xD800}, {0xD800, 0xD800, 0xDC00}};
  const std::vector<std::vector<char16_t>> fillers = {{'a'}, {0x00E9}, {0x20AC}, {0xD83D, 0xDE00}};
  ForEachText(pieces, fillers, [&](const std::vector<char16_t>& text) {
    ExpectSameConversion(&Kernels::utf16To8, 3, text);
    ExpectSameConversion(&Kernels::utf16To32, 1, text);
  });
}

TEST_P(VectorKernels, AgreeOnUTF32) {
  const std::vector<std::vector<char32_t>> pieces = {
      {0x0}, {0x7F}, {0x80}, {0x7FF}, {0x800}, {0xD7FF}, {0xD800}, {0xDFFF}, {0xE000},
      {0xFFFF}, {0x10000}, {0x10FFFF}, {0x110000}, {0x7FFFFFFF}, {0x80000000}, {0xFFFFFFFF}};
  const std::vector<std::vector<char32_t>> fillers = {{'a'}, {0xE9}, {0x20AC}, {0x1F600}};
  ForEachText(pieces, fillers, [&](const std::vector<char32_t>& text) {
    ExpectSameScan(&Kernels::wellFormed32, text);
    ExpectSameConversion(&Kernels::utf32To8, 4, text);
    ExpectSameConversion(&Kernels::utf32To16, 2, text);
  });
}

std::vector<const Kernels*> VectorSets() {
  std::vector<const Kernels*> sets = AllSets();
  sets.erase(sets.begin());  // the portable set itself
  return sets;
}

INSTANTIATE_TEST_SUITE_P(EveryVectorSet, VectorKernels, ::testing::ValuesIn(VectorSets()), SetName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernels);

#if !defined(_WIN32)

// Texts built from the units where conversions go wrong: every lead byte
// class, continuation bytes at the edges of their ranges, surrogates.
class AgainstICU : public ::testing::TestWithParam<const Kernels*> {
 protected:
  void SetUp() override { ASSERT_TRUE(Use(GetParam()->name)); }
  void TearDown() override { Use(nullptr); }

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

TEST_P(AgainstICU, UTF8ToUTF16) {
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
    // Kept as UTF-8, the text is repaired the same way.
    std::string kept = "stale";
    Transcode(bytes.data(), bytes.size(), kept);
    ASSERT_EQ(kept, ToUTF8(expected)) << "text " << i;
  }
}

// Text known to be well formed, converted without a check: code points at
// the ends of each sequence length among runs of ASCII, so that both the
// runs and the sequences meet every block edge.
TEST_P(AgainstICU, WellFormedUTF8ToUTF16AndUTF32) {
  const std::vector<tevUInt32> alphabet = {0x00, 0x41, 0x41, 0x41, 0x41, 0x7F, 0x80, 0x7FF,
                                           0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  std::uniform_int_distribution<std::size_t> length(0, 80);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < kTexts; ++i) {
    std::vector<tevUInt32> points(length(mRandom));
    for (tevUInt32& point : points) point = alphabet[pick(mRandom)];
    const std::u16string utf16 = FromUTF32(points.data(), points.size());
    const std::string utf8 = ToUTF8(utf16);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());

    std::u16string expected(utf8.size() + 1, u'\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(&expected[0], static_cast<int32_t>(expected.size()), &written, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    expected.resize(static_cast<std::size_t>(written));
    std::u32string expected32(expected.size() + 1, U'\0');
    u_strToUTF32(reinterpret_cast<UChar32*>(&expected32[0]), static_cast<int32_t>(expected32.size()),
                 &written, expected.data(), static_cast<int32_t>(expected.size()), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    expected32.resize(static_cast<std::size_t>(written));

    std::vector<char16_t> out16(utf8.size());
    out16.resize(ConvertWellFormed(bytes, utf8.size(), out16.data()));
    ASSERT_EQ(std::u16string(out16.begin(), out16.end()), expected) << "text " << i;
    std::vector<char32_t> out32(utf8.size());
    out32.resize(ConvertWellFormed(bytes, utf8.size(), out32.data()));
    ASSERT_EQ(std::u32string(out32.begin(), out32.end()), expected32) << "text " << i;
    std::u16string transcoded = u"stale";
    TranscodeWellFormed(bytes, utf8.size(), transcoded);
    ASSERT_EQ(transcoded, expected) << "text " << i;
  }
}

TEST_P(AgainstICU, UTF32ToUTF16) {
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
    std::u32string kept = U"stale";
    Transcode(reinterpret_cast<const char32_t*>(units.data()), units.size(), kept);
    ASSERT_EQ(kept, ToUTF32(expected)) << "text " << i;
  }
}

TEST_P(AgainstICU, UTF16ToUTF8AndUTF32CountsAndOrder) {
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

INSTANTIATE_TEST_SUITE_P(EveryKernelSet, AgainstICU, ::testing::ValuesIn(AllSets()), SetName);

#endif

}  // namespace
