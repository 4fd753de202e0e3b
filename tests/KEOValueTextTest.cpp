// Numbers, identifiers, points and typed host values as text: the writers'
// texts and buffer edges (with a guard region that must stay untouched), the
// readers' conversions as tables, and the nine kinds of host values.

#include "KEOUtilLib/KEOValueText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TEVReferenceHost.h"
#include "support/RecordingHost.h"
#include "support/Text.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The fill is neither zero nor ASCII, so a stray terminating zero, a zero fill or a text character
// written by the library shows up as a change.
constexpr unsigned char kUntouched = 0xAA;

// Each char becomes one 16-bit unit. This is right for ASCII alone, because nothing is decoded.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// The pointer is taken from the string's c_str(), so callers keep the string in a named variable
// that lives longer than the call.
const unsigned short* W(const std::u16string& text) { return keotest::U16(text.c_str()); }

// A writer's result in a buffer of `size` bytes followed by a guard region.
struct Written {
  tevInt32 result;
  // The buffer size on the way in. After success it is the text length without the zero. After a
  // refusal it is either the unchanged size or, for a text over the 256-byte limit, the length of
  // that text.
  tevUInt32 count;
  Bytes buffer;  // size + guard bytes
  // Trusts `count` as a length within the buffer, so it suits successful results. After a failure
  // `count` can be 312 for a buffer of 48 + 64 = 112 bytes, and the range would run past its end.
  std::string Text() const { return std::string(buffer.begin(), buffer.begin() + count); }
  // Covers the guard region too: offset 0 asks for no write at all, and count + 1 asks for no
  // write behind the terminating zero.
  bool UntouchedFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return false;
    return true;
  }
};

// An overrun of up to 64 bytes stays inside the vector, where it can be seen and does no harm.
constexpr std::size_t kGuard = 64;

// `Value` is deduced from the writer and from the argument, and both must agree exactly. That is
// why the tables spell out types such as tevInt32{0}.
template <class Value>
Written Write(tevInt32 (*writer)(Value, unsigned char*, tevUInt32&), Value value,
              tevUInt32 size) {
  // `count` starts as the announced size, while the real buffer is 64 bytes longer.
  Written written{0, size, Bytes(size + kGuard, kUntouched)};
  written.result = writer(value, written.buffer.data(), written.count);
  return written;
}

// The digits ascend through the groups, so a swapped byte or group changes the text. The letters A
// to F also show which case the writer uses.
_tevUID SampleUID() { return {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}; }

// --- Writers -----------------------------------------------------------------

TEST(KEOValueTextWriters, WriteTheirFormatsWithAZeroAndNothingAfter) {
  // The writers run while the table is built, and the loop below checks their stored results.
  // Sizes 48 and 37 are the smallest the writers accept, so the longest integers are written here
  // into the tightest allowed buffer.
  const struct {
    Written written;
    std::string text;
  } kCases[] = {
      {Write(KEO::UTF8fromSInt32, std::numeric_limits<tevInt32>::min(), 48), "-2147483648"},
      {Write(KEO::UTF8fromSInt32, tevInt32{0}, 48), "0"},
      {Write(KEO::UTF8fromUInt32, std::numeric_limits<tevUInt32>::max(), 48), "4294967295"},
      {Write(KEO::UTF8fromSInt64, std::numeric_limits<tevInt64>::min(), 48),
       "-9223372036854775808"},
      {Write(KEO::UTF8fromUInt64, std::numeric_limits<tevUInt64>::max(), 48),
       "18446744073709551615"},
      {Write(KEO::UTF8fromDouble, 0.5, 48), "0.5000000000"},
      {Write(KEO::UTF8fromDouble, -1.0 / 3, 48), "-0.3333333333"},
      {Write(KEO::UTF8fromPoint2D, _wpx2Point2D{1, -2}, 48), "1.0000000000,-2.0000000000"},
      {Write(KEO::UTF8fromUID, SampleUID(), 37), "01234567-89ab-cdef-0123-456789abcdef"},
      {Write(KEO::UTF8fromUID, _tevUID{}, 37), "00000000-0000-0000-0000-000000000000"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, S_OK) << c.text;
    EXPECT_EQ(c.written.Text(), c.text);
    // The count leaves out the zero. For "0" it is 1, the zero stands at index 1, and everything
    // from index 2 on must still hold the fill.
    EXPECT_EQ(c.written.buffer[c.written.count], 0) << c.text;
    EXPECT_TRUE(c.written.UntouchedFrom(c.written.count + 1)) << c.text;
  }
}

// The minimum belongs to the writer and not to the text: "1" needs two bytes, yet 47 is refused.
// For identifiers it is the 36 characters plus the zero.
TEST(KEOValueTextWriters, RefuseABufferBelowTheMinimumWithoutWriting) {
  const struct {
    Written written;
    tevUInt32 size;
  } kCases[] = {
      {Write(KEO::UTF8fromSInt32, tevInt32{1}, 47), 47},
      {Write(KEO::UTF8fromUInt32, tevUInt32{1}, 47), 47},
      {Write(KEO::UTF8fromSInt64, tevInt64{1}, 47), 47},
      {Write(KEO::UTF8fromUInt64, tevUInt64{1}, 0), 0},
      {Write(KEO::UTF8fromDouble, 1.0, 47), 47},
      {Write(KEO::UTF8fromPoint2D, _wpx2Point2D{1, 2}, 47), 47},
      {Write(KEO::UTF8fromUID, SampleUID(), 36), 36},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, TYPE_E_BUFFERTOOSMALL) << c.size;
    // The count keeps the size that was passed in. The caller does not learn the required size
    // from it.
    EXPECT_EQ(c.written.count, c.size);
    EXPECT_TRUE(c.written.UntouchedFrom(0)) << c.size;
  }
  // One byte more is accepted, which pins the limit at exactly 48 and, for identifiers, 37.
  EXPECT_EQ(Write(KEO::UTF8fromSInt32, tevInt32{1}, 48).result, S_OK);
  const Written uid = Write(KEO::UTF8fromUID, SampleUID(), 37);
  EXPECT_EQ(uid.result, S_OK);
  // 32 hexadecimal digits and 4 hyphens; the zero is not counted.
  EXPECT_EQ(uid.count, 36u);
}

TEST(KEOValueTextWriters, TextsOver256BytesFailWithTheirLengthAndWriteNothing) {
  // Both sizes must give the same answer. With 1000 bytes the text would fit, so the limit lies in
  // the text itself. With 48 bytes the code shows that this limit is tested ahead of the room in
  // the buffer.
  for (tevUInt32 size : {48u, 1000u}) {
    const Written huge = Write(KEO::UTF8fromDouble, 1e300, size);
    EXPECT_EQ(huge.result, E_UNEXPECTED);
    // 301 digits, the decimal mark and ten decimals make 312.
    EXPECT_EQ(huge.count, 312u);
    EXPECT_TRUE(huge.UntouchedFrom(0));
  }
  // One character over the limit: the sign, 245 digits, the mark and ten decimals make 257.
  // Without the sign the same number has 256 and is still allowed, as the next test shows.
  const Written negative = Write(KEO::UTF8fromDouble, -1e244, 1000);
  EXPECT_EQ(negative.result, E_UNEXPECTED);
  EXPECT_EQ(negative.count, 257u);
  // Each coordinate alone stays below the limit, so it applies to the whole text. The doubles
  // nearest to 1e120 and 1e123 lie just below those powers and have 120 and 123 digits before the
  // mark: 131 characters, a comma and 136 - 1 = 135 characters make 267.
  const Written point = Write(KEO::UTF8fromPoint2D, _wpx2Point2D{1e120, -1e123}, 1000);
  EXPECT_EQ(point.result, E_UNEXPECTED);
  EXPECT_EQ(point.count, 267u);
  EXPECT_TRUE(point.UntouchedFrom(0));
}

TEST(KEOValueTextWriters, ALongTextThatDoesNotFitTheBufferIsRefusedWithoutWriting) {
  // 1e100 writes 112 characters; 1e244 writes exactly 256, the longest text.
  const struct {
    double value;
    tevUInt32 length;
  } kCases[] = {{1e100, 112}, {1e244, 256}};
  for (const auto& c : kCases) {
    // Size 48 passes the minimum check and fails for lack of room. A size equal to the length
    // lacks just the byte for the zero.
    for (tevUInt32 size : {48u, c.length}) {
      const Written refused = Write(KEO::UTF8fromDouble, c.value, size);
      EXPECT_EQ(refused.result, TYPE_E_BUFFERTOOSMALL) << c.length << " in " << size;
      // Unlike a text over 256 bytes, a text that merely lacks room does not report its length.
      EXPECT_EQ(refused.count, size);
      EXPECT_TRUE(refused.UntouchedFrom(0));
    }
    // 113 bytes for 1e100 and 257 for 1e244: the 256-byte limit counts characters, without the
    // zero.
    const Written fits = Write(KEO::UTF8fromDouble, c.value, c.length + 1);
    EXPECT_EQ(fits.result, S_OK);
    EXPECT_EQ(fits.count, c.length);
    EXPECT_EQ(fits.buffer[c.length], 0);
    EXPECT_TRUE(fits.UntouchedFrom(c.length + 1));
  }
}

TEST(KEOValueTextWriters, NullBufferIsRefused) {
  // The sizes here are valid minimums, so the null pointer is the one reason left for a refusal.
  tevUInt32 count = 48;
  EXPECT_EQ(KEO::UTF8fromSInt32(1, nullptr, count), E_INVALIDARG);
  count = 37;
  EXPECT_EQ(KEO::UTF8fromUID(SampleUID(), nullptr, count), E_INVALIDARG);
  EXPECT_EQ(count, 37u);
}

// --- Readers -----------------------------------------------------------------

template <class Value>
Value Read(tevInt32 (*reader)(const unsigned short*, Value&), const std::string& text) {
  // The value starts as zero, so a reader that leaves it alone cannot return garbage from here.
  Value value{};
  const std::u16string wide = Wide(text);
  // Success is expected even for a text without a number, since the integer, double and point
  // readers treat "abc" as 0. The check does not end the function, so a value is returned after a
  // failure too.
  EXPECT_EQ(reader(W(wide), value), S_OK) << text;
  return value;
}

TEST(KEOValueTextReaders, SignedIntegersAsTheWideConversionsReadThem) {
  using Limits32 = std::numeric_limits<tevInt32>;
  using Limits64 = std::numeric_limits<tevInt64>;
  // White space and one sign may lead, and reading stops at the first character that is no decimal
  // digit: "12abc" gives 12, "1.9" gives 1 and "0x10" gives 0. A sign must touch its digits, hence
  // 0 for "- 5". Numbers out of range stop at the nearest limit and still succeed.
  const struct {
    const char* text;
    tevInt64 value;
  } kCases[] = {
      {"", 0},        {"abc", 0},           {"12abc", 12},      {" \t\n\v\f\r-42", -42},
      {"+7", 7},      {"- 5", 0},           {"--5", 0},         {"0x10", 0},
      {"12 34", 12},  {"1.9", 1},           {"007", 7},         {"2147483647", Limits32::max()},
      {"-2147483648", Limits32::min()},     {"2147483648", Limits32::max()},
      {"99999999999", Limits32::max()},     {"-99999999999", Limits32::min()},
      {"-2147483649", Limits32::min()},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Read(KEO::WCHARtoSInt32, c.text), c.value) << '"' << c.text << '"';

  // 99999999999 arrives whole here, though the 32-bit reader above cuts it to its maximum. The
  // 64-bit reader saturates one step beyond its own limits.
  const struct {
    const char* text;
    tevInt64 value;
  } k64[] = {
      {"9223372036854775807", Limits64::max()},  {"9223372036854775808", Limits64::max()},
      {"-9223372036854775808", Limits64::min()}, {"-9223372036854775809", Limits64::min()},
      {"  -12x", -12},                           {"99999999999", 99999999999},
  };
  for (const auto& c : k64) EXPECT_EQ(Read(KEO::WCHARtoSInt64, c.text), c.value) << c.text;
}

TEST(KEOValueTextReaders, UnsignedIntegersNegateAndSaturate) {
  // A minus sign negates modulo 2^32, so "-1" is 4294967295 and "-4294967295" is 1. The magnitude
  // is checked first: 4294967296 is already too large, so "-4294967296" gives the maximum and not
  // 0.
  const struct {
    const char* text;
    tevUInt32 value;
  } k32[] = {
      {"-1", 4294967295u},          {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
      {"-4294967295", 1u},          {"-4294967296", 4294967295u}, {" +12x", 12u},
      {"", 0u},                     {"-", 0u},
  };
  for (const auto& c : k32) EXPECT_EQ(Read(KEO::WCHARtoUInt32, c.text), c.value) << c.text;

  // The same rules modulo 2^64. 4294967296, too large for the 32-bit reader, passes unchanged.
  const tevUInt64 max = std::numeric_limits<tevUInt64>::max();
  const struct {
    const char* text;
    tevUInt64 value;
  } k64[] = {
      {"18446744073709551615", max}, {"18446744073709551616", max}, {"-1", max},
      {"-18446744073709551615", 1},  {"4294967296", 4294967296u},  {"\t7", 7},
  };
  for (const auto& c : k64) EXPECT_EQ(Read(KEO::WCHARtoUInt64, c.text), c.value) << c.text;
}

TEST(KEOValueTextReaders, DoublesAndPoints) {
  // Overflow gives infinity with a success code. Hexadecimal floating point is understood, so
  // "0x1p3" is 1 * 2^3 = 8, while the integer readers stop at the x. "3,5" gives 3 because the
  // decimal mark is a point in the default locale.
  const struct {
    const char* text;
    double value;
  } kDoubles[] = {
      {"0.5", 0.5}, {"  -2.5e3xyz", -2500}, {"", 0}, {"abc", 0}, {".5", 0.5},
      {"1e400", HUGE_VAL}, {"0x1p3", 8}, {"3,5", 3},
  };
  for (const auto& c : kDoubles) EXPECT_EQ(Read(KEO::WCHARtoDouble, c.text), c.value) << c.text;

  // After the first number one character is skipped, whatever it is, and the second number starts
  // there. In "1,,2" it starts at the second comma and is 0. In "x7" the first number is empty,
  // the x counts as the separator and 7 becomes y. A text that ends early leaves y at 0.
  const struct {
    const char* text;
    double x, y;
  } kPoints[] = {
      {"1.5,2.5", 1.5, 2.5}, {"1.5;2.5", 1.5, 2.5}, {",5", 0, 5},       {"1,,2", 1, 0},
      {"1", 1, 0},           {"", 0, 0},            {"1.5,  -2", 1.5, -2}, {"x7", 0, 7},
      {"1.0000000000,-2.0000000000", 1, -2},
  };
  for (const auto& c : kPoints) {
    const _wpx2Point2D point = Read(KEO::WCHARtoPoint2D, c.text);
    EXPECT_EQ(point.x, c.x) << c.text;
    EXPECT_EQ(point.y, c.y) << c.text;
  }
}

TEST(KEOValueTextReaders, IdentifiersByGroups) {
  const _tevUID sample = SampleUID();
  const struct {
    const char* text;
  } kSame[] = {
      {"01234567-89ab-cdef-0123-456789abcdef"},
      {"01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"01234567_89ab cdef}0123x456789abcdef"},  // separators are not examined
  };
  // Upper and lower case digits give the same identifier. What counts is the position of the
  // groups.
  for (const auto& c : kSame) EXPECT_TRUE(Read(KEO::WCHARtoUID, c.text) == sample) << c.text;

  // Each group is read on its own with the hexadecimal conversion's rules.
  // Groups: "zz345678", "0x1f", " -01", "+1", " 2", "  ", "0g", "+0", "01", "-1", "ff".
  const std::string groups = "zz345678-0x1f- -01-+1 2-  0g+001-1ff";
  // A text of any other length would be refused as a whole, and the checks below would say nothing
  // about the groups.
  ASSERT_EQ(groups.size(), 36u);
  const _tevUID odd = Read(KEO::WCHARtoUID, groups);
  // A group that starts with a character that is no digit is 0, even though digits follow.
  EXPECT_EQ(odd.Data1, 0u);
  EXPECT_EQ(odd.Data2, 0x1F);
  EXPECT_EQ(odd.Data3, 0xFFFF);  // -1 in 32 bits, cut to 16
  // In order: "+1" is 1, " 2" is 2, the blank group is 0, "0g" stops after its 0, "+0" is 0 and
  // "01" is 1. "-1" is cut to its low byte, FF, the same as "ff".
  const unsigned char bytes[8] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(odd.Data4, bytes, 8), 0);

  // Lengths 38, 35, 37 and 0. Braces are therefore not accepted, and a refused text must leave the
  // earlier identifier as it was.
  for (const char* wrong : {"{01234567-89ab-cdef-0123-456789abcdef}",
                            "01234567-89ab-cdef-0123-456789abcde",
                            "01234567-89ab-cdef-0123-456789abcdef0", ""}) {
    _tevUID uid = sample;
    const std::u16string wide = Wide(wrong);
    EXPECT_EQ(KEO::WCHARtoUID(W(wide), uid), E_INVALIDARG) << wrong;
    EXPECT_TRUE(uid == sample);
  }
}

TEST(KEOValueTextReaders, WriterTextsReadBack) {
  unsigned char text[48];
  tevUInt32 count = sizeof text;
  ASSERT_EQ(KEO::UTF8fromUID(SampleUID(), text, count), S_OK);
  // The writer ends its text with a zero, so the buffer can be taken as a C string.
  EXPECT_TRUE(Read(KEO::WCHARtoUID, std::string(reinterpret_cast<char*>(text))) == SampleUID());
  count = sizeof text;
  // Both numbers are exact in ten decimals, so they come back equal. The text is 13 + 1 + 21 = 35
  // characters long and fits the 48 bytes.
  ASSERT_EQ(KEO::UTF8fromPoint2D(_wpx2Point2D{-0.25, 1e9}, text, count), S_OK);
  const _wpx2Point2D point = Read(KEO::WCHARtoPoint2D, std::string(reinterpret_cast<char*>(text)));
  EXPECT_EQ(point.x, -0.25);
  EXPECT_EQ(point.y, 1e9);
}

TEST(KEOValueTextReaders, NullTextIsRefusedAndTheValueKept) {
  tevInt32 s32 = 5;
  tevUInt32 u32 = 5;
  tevInt64 s64 = 5;
  tevUInt64 u64 = 5;
  double d = 5;
  _wpx2Point2D point{5, 5};
  _tevUID uid = SampleUID();
  // A null text has a code of its own, different from the E_INVALIDARG that an identifier of the
  // wrong length gets.
  EXPECT_EQ(KEO::WCHARtoSInt32(nullptr, s32), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoUInt32(nullptr, u32), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoSInt64(nullptr, s64), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoUInt64(nullptr, u64), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoDouble(nullptr, d), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoPoint2D(nullptr, point), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(KEO::WCHARtoUID(nullptr, uid), TYPE_E_BUFFERTOOSMALL);
  // Seven values of 5 make 35, so one comparison covers the four integers, the double and both
  // coordinates.
  EXPECT_EQ(s32 + u32 + s64 + u64 + d + point.x + point.y, 35);
  EXPECT_TRUE(uid == SampleUID());
}

TEST(KEOValueTextLocale, DecimalMarkFollowsTheCurrentLocale) {
  // Kept as a copy, because a later setlocale call may overwrite the string it returned.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* used = nullptr;
  // The same locale is installed under different spellings on different systems. A name that is
  // not found leaves the current locale unchanged, so trying several does no harm.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      used = name;
      break;
    }
  if (used == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  unsigned char text[48];
  tevUInt32 count = sizeof text;
  const tevInt32 written = KEO::UTF8fromDouble(0.5, text, count);
  double value = 0;
  const std::u16string comma = u"2,5";
  const tevInt32 read = KEO::WCHARtoDouble(W(comma), value);
  // The locale is global to the process. It is restored before the checks, so that their messages
  // and the tests that follow run with the old decimal mark.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(written, S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "0,5000000000") << used;
  EXPECT_EQ(read, S_OK);
  EXPECT_EQ(value, 2.5) << used;
}

// --- Typed host values -------------------------------------------------------

// The buffer as the library takes it (256 bytes) with a guard region after it.
constexpr std::size_t kValueBuffer = 256;

// Holds no count: the tests judge the text by comparing bytes, because the nine kinds differ in
// how they end it.
struct ValueWritten {
  tevInt32 result;
  Bytes buffer;  // kValueBuffer + kGuard bytes
  bool UntouchedFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return false;
    return true;
  }
  std::string Prefix(std::size_t length) const {
    return std::string(buffer.begin(), buffer.begin() + length);
  }
  // Stops at the end of the library's 256 bytes, since the guard must keep its fill. For offset
  // 256 the range is empty and the answer is true.
  bool ZeroFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < kValueBuffer; ++i)
      if (buffer[i] != 0) return false;
    return true;
  }
};

ValueWritten WriteValue(ITEVValue* value) {
  ValueWritten written{0, Bytes(kValueBuffer + kGuard, kUntouched)};
  // Passed in as 0, yet values are written. The 256 bytes are thus a fixed demand on the caller's
  // buffer and not a size read from here.
  tevUInt32 count = 0;
  written.result = KEO::UTF8fromITEVValue(value, written.buffer.data(), count);
  return written;
}

ValueWritten WriteValue(const _tevUID& type, const void* data, tevUInt32 size) {
  ITEVValue* value = TEVCreateValue(type, data, size);
  // A fatal assertion is not possible in a function that returns a value, so null is tested again
  // before the release.
  EXPECT_NE(value, nullptr);
  const ValueWritten written = WriteValue(value);
  if (value != nullptr) value->Release();
  return written;
}

// The size of the data follows from T, so callers name the host type exactly, as in tevInt32{1}.
template <class T>
ValueWritten WriteValueOf(const _tevUID& type, T data) {
  return WriteValue(type, &data, sizeof data);
}

// String and opaque data: a 4-byte field, then the bytes.
Bytes WithField(const std::string& bytes, bool zero) {
  // The field counts the text without its zero, even when one is added: "abcde" gives the field 5
  // and 9 bytes of data, or 10 with the zero.
  const tevUInt32 length = static_cast<tevUInt32>(bytes.size());
  Bytes data(4 + bytes.size() + (zero ? 1 : 0), 0);
  std::memcpy(data.data(), &length, 4);
  std::copy(bytes.begin(), bytes.end(), data.begin() + 4);
  return data;
}

ValueWritten WriteBytesValue(const _tevUID& type, const Bytes& data) {
  return WriteValue(type, data.data(), static_cast<tevUInt32>(data.size()));
}

TEST(KEOValueTextHostValues, NumbersAndPointsThroughTheirWriters) {
  const struct {
    ValueWritten written;
    std::string text;
  } kCases[] = {
      {WriteValueOf(kTEVValueTypeDouble, 0.5), "0.5000000000"},
      {WriteValueOf(kTEVValueTypeInt32, tevInt32{-7}), "-7"},
      {WriteValueOf(kTEVValueTypeUInt32, tevUInt32{4294967295u}), "4294967295"},
      {WriteValueOf(kTEVValueTypeInt64, std::numeric_limits<tevInt64>::min()),
       "-9223372036854775808"},
      {WriteValueOf(kTEVValueTypeUInt64, std::numeric_limits<tevUInt64>::max()),
       "18446744073709551615"},
      {WriteValueOf(kTEVValueTypePoint2D, _wpx2Point2D{1, -2}), "1.0000000000,-2.0000000000"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, S_OK) << c.text;
    // The comparison takes in the zero. Numbers and points end with one zero and leave the rest
    // alone, unlike the booleans and strings of the next test, which fill all 256 bytes.
    EXPECT_EQ(c.written.Prefix(c.text.size() + 1), c.text + '\0');
    EXPECT_TRUE(c.written.UntouchedFrom(c.text.size() + 1)) << c.text;
  }
}

TEST(KEOValueTextHostValues, BooleansAndStringsAreCopiedWithZeroFill) {
  const std::string ten = "0123456789";
  const std::string exact(256, 's');
  const std::string long300(300, 'L');
  // Only the number 1 is true; 2 and -1 are false. A string of 256 characters or more fills the
  // buffer and leaves no zero, so a reader must stop at 256. Cutting 300 characters down still
  // counts as success.
  const struct {
    ValueWritten written;
    std::string text;  // at most 256 bytes, zero-filled to 256
  } kCases[] = {
      {WriteValueOf(kTEVValueTypeBool, tevInt32{1}), "true"},
      {WriteValueOf(kTEVValueTypeBool, tevInt32{0}), "false"},
      {WriteValueOf(kTEVValueTypeBool, tevInt32{2}), "false"},
      {WriteValueOf(kTEVValueTypeBool, tevInt32{-1}), "false"},
      {WriteBytesValue(kTEVValueTypeString, WithField(ten, true)), ten},
      {WriteBytesValue(kTEVValueTypeString, WithField("", true)), ""},
      {WriteBytesValue(kTEVValueTypeString, WithField(exact, true)), exact},
      {WriteBytesValue(kTEVValueTypeString, WithField(long300, true)), long300.substr(0, 256)},
      // Text that runs to the end of its data without a zero: read no further.
      {WriteBytesValue(kTEVValueTypeString, WithField("abcde", false)), "abcde"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, S_OK) << c.text;
    EXPECT_EQ(c.written.Prefix(c.text.size()), c.text);
    EXPECT_TRUE(c.written.ZeroFrom(c.text.size())) << c.text;
    EXPECT_TRUE(c.written.UntouchedFrom(kValueBuffer)) << c.text;
  }
}

TEST(KEOValueTextHostValues, OpaqueDataAsBase64WithoutAZero) {
  // Three bytes become four characters, so 192 bytes make 64 * 4 = 256 and fill the buffer
  // exactly. Bytes of all ones give the last character of the alphabet, a slash.
  const struct {
    ValueWritten written;
    std::string text;
  } kCases[] = {
      {WriteBytesValue(kTEVValueTypeOpaque, WithField("Man", false)), "TWFu"},
      {WriteBytesValue(kTEVValueTypeOpaque, WithField("", false)), ""},
      {WriteBytesValue(kTEVValueTypeOpaque, WithField(std::string(192, '\xFF'), false)),
       std::string(256, '/')},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, S_OK) << c.text;
    EXPECT_EQ(c.written.Prefix(c.text.size()), c.text);
    // Neither a zero nor a fill follows the characters, not even for empty data.
    EXPECT_TRUE(c.written.UntouchedFrom(c.text.size())) << c.text;
  }
  // 193 bytes make 260 characters: refused, nothing written.
  const ValueWritten tooLong =
      WriteBytesValue(kTEVValueTypeOpaque, WithField(std::string(193, 'x'), false));
  // Too much opaque data is refused as a whole, whereas a long string is cut.
  EXPECT_EQ(tooLong.result, TYPE_E_BUFFERTOOSMALL);
  EXPECT_TRUE(tooLong.UntouchedFrom(0));
}

TEST(KEOValueTextHostValues, FailuresLeaveTheBufferUntouched) {
  const unsigned char four[4] = {1, 2, 3, 4};
  const _tevUID unknown = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A type without a text form is not an error: S_OK comes back with the buffer unwritten, so
  // success alone does not prove that there is a text. The strings and opaque rows have fewer
  // bytes than their 4-byte field.
  const struct {
    const char* what;
    ValueWritten written;
    tevInt32 result;
  } kCases[] = {
      {"unknown type", WriteValue(unknown, four, 4), S_OK},
      {"identifier type", WriteValue(kTEVValueTypeUID, four, 4), S_OK},
      {"double over 256 characters", WriteValueOf(kTEVValueTypeDouble, 1e300), E_UNEXPECTED},
      {"double of exactly 256 characters, no room for the zero",
       WriteValueOf(kTEVValueTypeDouble, 1e244), TYPE_E_BUFFERTOOSMALL},
      {"64-bit number in 4 bytes", WriteValue(kTEVValueTypeInt64, four, 4), E_INVALIDARG},
      {"string shorter than its field", WriteValue(kTEVValueTypeString, four, 2), E_INVALIDARG},
      {"opaque shorter than its field", WriteValue(kTEVValueTypeOpaque, four, 3), E_INVALIDARG},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.written.result, c.result) << c.what;
    EXPECT_TRUE(c.written.UntouchedFrom(0)) << c.what;
  }
  EXPECT_EQ(WriteValue(nullptr).result, E_INVALIDARG);
}

TEST(KEOValueTextHostValues, FailingGetTypeIDAndCopyDataGiveTheirCodes) {
  const tevResult kHostFailure = TEV_RESULT(0x8004CAFEu);
  keotest::RecordingHost host;
  const _wpx2Point2D point{1, -2};
  ITEVValue* value = host.Wrap(TEVCreateValue(kTEVValueTypePoint2D, &point, sizeof point));
  ASSERT_NE(value, nullptr);

  host.FailOn("ITEVValue::GetTypeID", kHostFailure);
  const ValueWritten typeFailed = WriteValue(value);
  EXPECT_EQ(typeFailed.result, kHostFailure);
  EXPECT_TRUE(typeFailed.UntouchedFrom(0));
  // The type decides how the data is read, so nothing may be copied once the type is unknown.
  EXPECT_EQ(host.CountOf("ITEVValue::CopyData"), 0u);

  host.FailOn("ITEVValue::CopyData", kHostFailure);
  // Both steps fail with the same code. The single CopyData call recorded below shows that this
  // run got past GetTypeID.
  const ValueWritten copyFailed = WriteValue(value);
  EXPECT_EQ(copyFailed.result, kHostFailure);
  EXPECT_TRUE(copyFailed.UntouchedFrom(0));

  // The point is copied out as its type, 16 bytes, into the library's own area.
  const std::vector<keotest::Call> copies = host.CallsOf("ITEVValue::CopyData");
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_FALSE(copies[0].numbers.empty());
  EXPECT_EQ(copies[0].numbers.back(), 16);
  EXPECT_EQ(host.CountOf("ITEVValue::AddRef"), 0u);  // no reference taken
  // Gives back the one reference this test owns. The count of zero then shows that the failed
  // calls kept none.
  value->Release();
  EXPECT_EQ(host.LiveReferences(), 0);
}

}  // namespace
