// Numbers, identifiers, points and typed host values as text.

#include "KEOUtilLib/KEOValueText.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "KEOUtilLib/KEOBase64.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace {

// Room for the longest "%.10f,%.10f": each double has at most 309 integer
// digits, a sign, a decimal mark and 10 decimals.
constexpr std::size_t kScratchSize = 2 * (1 + 309 + 1 + 10) + 2;

// Hands a text made in the library's own storage to the caller's buffer of
// `count` bytes, or refuses it without writing.
tevInt32 Deliver(const char* text, int formatted, unsigned char* buffer, tevUInt32& count) {
  // A negative result from snprintf means that formatting itself failed, so there is no length to
  // report.
  if (formatted < 0) return E_UNEXPECTED;
  const tevUInt32 length = static_cast<tevUInt32>(formatted);
  if (length > kValueTextMaximumLength) {
    // A text over the library's limit reports its length through count, although nothing is
    // copied.
    count = length;
    return E_UNEXPECTED;
  }
  // The terminating zero needs a byte of its own: "12345" has length 5 and needs a count of at
  // least 6. On this refusal count keeps the caller's value.
  if (length >= count) return TYPE_E_BUFFERTOOSMALL;
  std::memcpy(buffer, text, length + 1);
  // On success count changes its meaning from the buffer's capacity to the text's length without
  // the zero.
  count = length;
  return S_OK;
}

// Formats into a local array first, so that a refused text never leaves a partial result in the
// caller's buffer. The minimum applies even when the actual text would be shorter, and it is
// tested before the pointer: a null buffer with too small a count gives TYPE_E_BUFFERTOOSMALL, not
// E_INVALIDARG.
template <class... Values>
tevInt32 WriteFormatted(tevUInt32 minimum, unsigned char* buffer, tevUInt32& count,
                        const char* format, Values... values) {
  try {
    if (count < minimum) return TYPE_E_BUFFERTOOSMALL;
    if (buffer == nullptr) return E_INVALIDARG;
    char text[kScratchSize];
    const int formatted = std::snprintf(text, sizeof text, format, values...);
    return Deliver(text, formatted, buffer, count);
  }
  KEO_CATCH_RETURN()
}

// Returns 36 for a unit that is no digit or ASCII letter. That is not below any base up to 36, so
// the terminating zero also ends the digit loop in ReadInteger.
unsigned DigitValue(unsigned short unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'z') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'Z') return unit - 'A' + 10;
  return 36;
}

// The wide-string integer conversions (wcstol, wcstoul, _wcstoi64,
// _wcstoui64) with the widths of `Integer`, whatever the platform's `long`.
template <class Integer>
Integer ReadInteger(const unsigned short* text, unsigned base) {
  using Limits = std::numeric_limits<Integer>;
  using Unsigned = std::make_unsigned_t<Integer>;
  while (platform::IsWideSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // The prefix is skipped only when a hex digit follows; "0xg" is read as 0 and stops at the x.
  // The tests run left to right, so a short text is not read past its zero.
  if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      DigitValue(text[2]) < 16)
    text += 2;
  // A negative signed value may reach one further than a positive one: 2147483648 against
  // 2147483647 for 32 bits. Unsigned types use their maximum whatever the sign.
  const tevUInt64 limit = Limits::is_signed && negative
                              ? static_cast<tevUInt64>(Limits::max()) + 1
                              : static_cast<tevUInt64>(Limits::max());
  tevUInt64 magnitude = 0;
  bool overflow = false;
  // All the digits are consumed even past an overflow, as the runtime does.
  for (unsigned digit = DigitValue(*text); digit < base; digit = DigitValue(*++text)) {
    if (overflow) continue;
    // Tested before multiplying, so magnitude cannot wrap. With limit 2147483647 and magnitude
    // 214748364, digit 7 passes because 2147483640 / 10 is 214748364, while digit 8 gives
    // 214748363 and overflows.
    if (magnitude > (limit - digit) / base)
      overflow = true;
    else
      magnitude = magnitude * base + digit;
  }
  // Out-of-range input saturates instead of failing; a negative text that overflows an unsigned
  // type gives the maximum too.
  if (overflow) return Limits::is_signed && negative ? Limits::min() : Limits::max();
  const Unsigned bits = static_cast<Unsigned>(magnitude);
  // The sign is applied in unsigned arithmetic, where negation is defined for each value. "-1"
  // read as tevUInt32 gives 4294967295, and the smallest signed value needs no special case.
  return static_cast<Integer>(negative ? static_cast<Unsigned>(Unsigned(0) - bits) : bits);
}

// Only a null text is refused, and value is then left alone. Text without digits gives 0, and
// whatever follows the digits is ignored, both with S_OK.
template <class Integer>
tevInt32 ReadDecimal(const unsigned short* text, Integer& value) {
  if (text == nullptr) return TYPE_E_BUFFERTOOSMALL;
  value = ReadInteger<Integer>(text, 10);
  return S_OK;
}

// A field of an identifier: `digits` characters from `text` read on their
// own, so that a conversion never runs into the next group.
tevUInt32 ReadHexGroup(const unsigned short* text, std::size_t digits) {
  // Eight digits at most plus a zero that stays from the initializer and stops the conversion;
  // digits must therefore not exceed 8.
  unsigned short group[9] = {};
  std::memcpy(group, text, digits * sizeof group[0]);
  return ReadInteger<tevUInt32>(group, 16);
}

// --- Typed host values -----------------------------------------------------

constexpr tevUInt32 kValueBufferSize = 256;

// The value's data, when it holds at least `needed` bytes; its size in `*size`.
const unsigned char* DataOf(ITEVValue& value, tevUInt32 needed, tevUInt32* size = nullptr) {
  // Failures are thrown rather than returned, so the writers that call this rely on the try block
  // in UTF8fromITEVValue.
  const tevUInt32 held = value.GetDataSize();
  if (held < needed) throw static_cast<tevInt32>(E_INVALIDARG);
  const void* data = value.GetDataPointer();
  if (data == nullptr) throw static_cast<tevInt32>(E_POINTER);
  if (size != nullptr) *size = held;
  return static_cast<const unsigned char*>(data);
}

// Copies `source` up to its zero, at most `available` and at most 256 bytes,
// and fills the rest of the 256 bytes with zeros; a 256-byte text leaves no
// zero.
void CopyLimited(const unsigned char* source, tevUInt32 available, unsigned char* buffer) {
  // Bounding by available keeps the scan inside the host's data when the text there has no
  // terminating zero.
  const tevUInt32 limit = available < kValueBufferSize ? available : kValueBufferSize;
  tevUInt32 length = 0;
  while (length < limit && source[length] != 0) ++length;
  std::memcpy(buffer, source, length);
  std::memset(buffer + length, 0, kValueBufferSize - length);
}

// Adapts one of the numeric UTF8from functions to the signature the table needs. The bytes are
// copied into number because the host's pointer need not be aligned for it. The text length stays
// in the local count and is not handed out.
template <class Number, tevInt32 (*Write)(Number, unsigned char*, tevUInt32&)>
tevInt32 WriteNumberValue(ITEVValue& value, unsigned char* buffer) {
  Number number;
  std::memcpy(&number, DataOf(value, sizeof number), sizeof number);
  tevUInt32 count = kValueBufferSize;
  return Write(number, buffer, count);
}

// Reads four bytes and takes exactly 1 as true; a value of 2 gives "false". Passing the full 256
// as available is fine for these literals, since the copy stops at their own zero.
tevInt32 WriteBoolValue(ITEVValue& value, unsigned char* buffer) {
  tevUInt32 flag = 0;
  std::memcpy(&flag, DataOf(value, sizeof flag), sizeof flag);
  static const unsigned char kTrue[] = "true";
  static const unsigned char kFalse[] = "false";
  CopyLimited(flag == 1 ? kTrue : kFalse, kValueBufferSize, buffer);
  return S_OK;
}

// String and opaque data open with a 4-byte field of the host's own.
constexpr tevUInt32 kHeaderSize = 4;

tevInt32 WriteStringValue(ITEVValue& value, unsigned char* buffer) {
  tevUInt32 size = 0;
  // Requiring the header's size here keeps size - kHeaderSize from wrapping below zero. Data of
  // exactly four bytes gives an empty text.
  const unsigned char* data = DataOf(value, kHeaderSize, &size);
  CopyLimited(data + kHeaderSize, size - kHeaderSize, buffer);
  return S_OK;
}

// Encodes the bytes after the header through UTF8fromOpaque, whose result code is passed on
// unchanged.
tevInt32 WriteOpaqueValue(ITEVValue& value, unsigned char* buffer) {
  tevUInt32 size = 0;
  const unsigned char* data = DataOf(value, kHeaderSize, &size);
  tevUInt32 count = kValueBufferSize;
  return UTF8fromOpaque(data + kHeaderSize, size - kHeaderSize, buffer, count);
}

tevInt32 WritePointValue(ITEVValue& value, unsigned char* buffer) {
  _wpx2Point2D point{};
  // The point is fetched by type into a local structure instead of through DataOf, so a host
  // failure comes back as a code and not as an exception.
  const tevInt32 copied = value.CopyData(kTEVValueTypePoint2D, &point, sizeof point);
  if (copied < 0) return copied;
  tevUInt32 count = kValueBufferSize;
  return UTF8fromPoint2D(point, buffer, count);
}

// Pairs a host type identifier with the function that writes such a value. A new type needs a
// writer that keeps to a 256-byte buffer and a row in the table below.
struct ValueKind {
  const _tevUID& type;
  tevInt32 (*write)(ITEVValue& value, unsigned char* buffer);
};

// In the order they are tried.
const ValueKind kValueKinds[] = {
    {kTEVValueTypeDouble, WriteNumberValue<double, UTF8fromDouble>},
    {kTEVValueTypeInt32, WriteNumberValue<tevInt32, UTF8fromSInt32>},
    {kTEVValueTypeUInt32, WriteNumberValue<tevUInt32, UTF8fromUInt32>},
    {kTEVValueTypeInt64, WriteNumberValue<tevInt64, UTF8fromSInt64>},
    {kTEVValueTypeUInt64, WriteNumberValue<tevUInt64, UTF8fromUInt64>},
    {kTEVValueTypeBool, WriteBoolValue},
    {kTEVValueTypeString, WriteStringValue},
    {kTEVValueTypeOpaque, WriteOpaqueValue},
    {kTEVValueTypePoint2D, WritePointValue},
};

}  // namespace

tevInt32 UTF8fromSInt32(tevInt32 value, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%d", static_cast<int>(value));
}

tevInt32 UTF8fromUInt32(tevUInt32 value, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%u",
                        static_cast<unsigned>(value));
}

// The cast makes the argument match PRId64 exactly, whatever type tevInt64 is on the platform.
tevInt32 UTF8fromSInt64(tevInt64 value, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%" PRId64,
                        static_cast<std::int64_t>(value));
}

tevInt32 UTF8fromUInt64(tevUInt64 value, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%" PRIu64,
                        static_cast<std::uint64_t>(value));
}

// Ten decimals are written even for whole numbers: 0.5 becomes 0.5000000000. Magnitudes that round
// below the tenth decimal appear as zero.
tevInt32 UTF8fromDouble(double value, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%.10f", value);
}

// The point (1.5, 2) becomes 1.5000000000,2.0000000000, a form WCHARtoPoint2D can read back
// because it skips one unit between the numbers.
tevInt32 UTF8fromPoint2D(_wpx2Point2D point, unsigned char* buffer, tevUInt32& count) {
  return WriteFormatted(kValueTextMinimumBuffer, buffer, count, "%.10f,%.10f", point.x, point.y);
}

// Writes 32 lower-case hex digits and four hyphens, 36 characters. The first two bytes of Data4
// form the fourth group and the other six the last, the same layout WCHARtoUID reads.
tevInt32 UTF8fromUID(_tevUID uid, unsigned char* buffer, tevUInt32& count) {
  const unsigned char* b = uid.Data4;
  return WriteFormatted(kUIDTextMinimumBuffer, buffer, count,
                        "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        static_cast<unsigned>(uid.Data1), unsigned{uid.Data2},
                        unsigned{uid.Data3}, unsigned{b[0]}, unsigned{b[1]}, unsigned{b[2]},
                        unsigned{b[3]}, unsigned{b[4]}, unsigned{b[5]}, unsigned{b[6]},
                        unsigned{b[7]});
}

tevInt32 WCHARtoSInt32(const unsigned short* text, tevInt32& value) {
  return ReadDecimal(text, value);
}

tevInt32 WCHARtoUInt32(const unsigned short* text, tevUInt32& value) {
  return ReadDecimal(text, value);
}

tevInt32 WCHARtoSInt64(const unsigned short* text, tevInt64& value) {
  return ReadDecimal(text, value);
}

tevInt32 WCHARtoUInt64(const unsigned short* text, tevUInt64& value) {
  return ReadDecimal(text, value);
}

tevInt32 WCHARtoDouble(const unsigned short* text, double& value) {
  try {
    if (text == nullptr) return TYPE_E_BUFFERTOOSMALL;
    std::size_t used = 0;
    // The number of units used is not examined, so trailing text does not cause a failure.
    value = platform::WideToDouble(text, &used);
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

// For "1.5,2" the first number uses 3 units, the comma at index 3 is skipped and y is read from
// index 4. A text that ends after x gives y = 0. Both numbers are read before either is stored, so
// an exception while reading leaves point as it was.
tevInt32 WCHARtoPoint2D(const unsigned short* text, _wpx2Point2D& point) {
  try {
    if (text == nullptr) return TYPE_E_BUFFERTOOSMALL;
    std::size_t used = 0;
    const double x = platform::WideToDouble(text, &used);
    // One unit is skipped whatever it is, but never the terminating zero.
    const double y = text[used] == 0 ? 0.0 : platform::WideToDouble(text + used + 1, &used);
    point.x = x;
    point.y = y;
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

// Only the length is checked before uid is written: characters at the hyphen positions are not
// looked at, and a unit that is no hex digit ends its group early.
tevInt32 WCHARtoUID(const unsigned short* text, _tevUID& uid) {
  constexpr std::size_t kLength = 36;
  if (text == nullptr) return TYPE_E_BUFFERTOOSMALL;
  // Counting stops at 37, which is enough to tell that a text is too long without scanning the
  // rest.
  std::size_t length = 0;
  while (length <= kLength && text[length] != 0) ++length;
  if (length != kLength) return E_INVALIDARG;
  uid.Data1 = ReadHexGroup(text, 8);
  uid.Data2 = static_cast<unsigned short>(ReadHexGroup(text + 9, 4));
  uid.Data3 = static_cast<unsigned short>(ReadHexGroup(text + 14, 4));
  // Start of each byte's two digits: 19 and 21 lie in the fourth group, index 23 is the hyphen,
  // and 24 to 34 cover the last group.
  static const unsigned char kBytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i)
    uid.Data4[i] = static_cast<unsigned char>(ReadHexGroup(text + kBytePositions[i], 2));
  return S_OK;
}

// Finds the first table row whose type equals the value's and lets its writer fill the buffer. The
// buffer must hold 256 bytes, the size the writers work with; the last argument is neither read
// nor changed.
tevInt32 UTF8fromITEVValue(ITEVValue* value, unsigned char* buffer, tevUInt32&) {
  try {
    if (value == nullptr || buffer == nullptr) return E_INVALIDARG;
    _tevUID type{};
    const tevInt32 typed = value->GetTypeID(&type);
    if (typed < 0) return typed;
    for (const ValueKind& kind : kValueKinds)
      if (kind.type == type) return kind.write(*value, buffer);
    // A type without a row in the table also ends in S_OK, with the buffer untouched.
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

}  // namespace KEO
