// Fuzz target: the WCHARto readers and the UTF8from writers.
//
// Input: a byte choosing the reader, a byte for the writers' buffer room, a
// 64-bit number and a double for the writers, then 16-bit text for the
// readers (up to its first zero).
//
// Properties: each integer reader gives what the C runtime's wide
// conversion gives for the same text widened unit for unit, cut to the
// reader's width as the 32-bit conversions of the interface cut (signed:
// clamped; unsigned: the magnitude clamped, then negated for a minus sign);
// the double and point readers read as wcstod reads, the point skipping one
// unit between its numbers but never the terminator; the identifier reader
// takes exactly 36 units and reads each group on its own in base 16. Every
// writer gives the printf text of its value when the room allows, refuses a
// room below its minimum without writing, never writes past the room, and
// its text reads back to the value (integers and identifiers exactly).

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOValueText.h"

namespace {

using Text16 = std::vector<unsigned short>;

std::wstring Widened(const Text16& text) {
  std::wstring wide;
  for (unsigned short unit : text) {
    if (unit == 0) break;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return wide;
}

bool Negative(const std::wstring& wide) {
  std::size_t at = 0;
  while (at < wide.size() && std::iswspace(static_cast<std::wint_t>(wide[at]))) ++at;
  return at < wide.size() && wide[at] == L'-';
}

std::int64_t Signed64(const std::wstring& wide, int base) {
  return std::wcstoll(wide.c_str(), nullptr, base);
}

std::uint64_t Unsigned64(const std::wstring& wide, int base) {
  return std::wcstoull(wide.c_str(), nullptr, base);
}

std::int32_t Signed32(const std::wstring& wide) {
  const std::int64_t value = Signed64(wide, 10);
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// A 32-bit unsigned conversion: the magnitude saturates, then a minus sign
// negates it in 32 bits.
std::uint32_t Unsigned32(const std::wstring& wide, int base) {
  errno = 0;
  const std::uint64_t value = Unsigned64(wide, base);
  if (errno == ERANGE) return std::numeric_limits<std::uint32_t>::max();
  const bool negative = Negative(wide);
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - value : value;
  if (magnitude > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  return negative ? std::uint32_t{0} - bits : bits;
}

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

void CheckReaders(std::uint8_t which, const Text16& units) {
  const std::wstring wide = Widened(units);
  const unsigned short* text = units.data();
  switch (which % 7) {
    case 0: {
      tevInt32 value = 7;
      FUZZ_CHECK(KEO::WCHARtoSInt32(text, value) == S_OK && value == Signed32(wide));
      break;
    }
    case 1: {
      tevUInt32 value = 7;
      FUZZ_CHECK(KEO::WCHARtoUInt32(text, value) == S_OK && value == Unsigned32(wide, 10));
      break;
    }
    case 2: {
      tevInt64 value = 7;
      FUZZ_CHECK(KEO::WCHARtoSInt64(text, value) == S_OK && value == Signed64(wide, 10));
      break;
    }
    case 3: {
      tevUInt64 value = 7;
      FUZZ_CHECK(KEO::WCHARtoUInt64(text, value) == S_OK && value == Unsigned64(wide, 10));
      break;
    }
    case 4: {
      double value = 7;
      FUZZ_CHECK(KEO::WCHARtoDouble(text, value) == S_OK &&
                 SameDouble(value, std::wcstod(wide.c_str(), nullptr)));
      break;
    }
    case 5: {
      _wpx2Point2D point{7, 7};
      wchar_t* end = nullptr;
      const double x = std::wcstod(wide.c_str(), &end);
      const double y = *end == 0 ? 0.0 : std::wcstod(end + 1, nullptr);
      FUZZ_CHECK(KEO::WCHARtoPoint2D(text, point) == S_OK);
      FUZZ_CHECK(SameDouble(point.x, x) && SameDouble(point.y, y));
      break;
    }
    default: {
      _tevUID uid{};
      std::memset(&uid, 0x5A, sizeof uid);
      const _tevUID before = uid;
      const tevResult code = KEO::WCHARtoUID(text, uid);
      if (wide.size() != 36) {
        FUZZ_CHECK(code == E_INVALIDARG && std::memcmp(&uid, &before, sizeof uid) == 0);
        break;
      }
      FUZZ_CHECK(code == S_OK);
      auto group = [&](std::size_t at, std::size_t digits) {
        return Unsigned32(wide.substr(at, digits), 16);
      };
      FUZZ_CHECK(uid.Data1 == group(0, 8));
      FUZZ_CHECK(uid.Data2 == static_cast<unsigned short>(group(9, 4)));
      FUZZ_CHECK(uid.Data3 == static_cast<unsigned short>(group(14, 4)));
      static const std::size_t kBytes[8] = {19, 21, 24, 26, 28, 30, 32, 34};
      for (int i = 0; i < 8; ++i)
        FUZZ_CHECK(uid.Data4[i] == static_cast<unsigned char>(group(kBytes[i], 2)));
      break;
    }
  }
}

// A writer in a room of `room` bytes: the printf text when it fits, nothing
// past the room ever.
template <class Write>
std::string CheckWriter(Write write, const std::string& expected, tevUInt32 minimum,
                        tevUInt32 room) {
  constexpr unsigned char kGuard = 0xA5;
  std::vector<unsigned char> buffer(room + 16, kGuard);
  tevUInt32 count = room;
  const tevResult code = write(buffer.data(), count);
  std::string written;
  if (room < minimum) {
    FUZZ_CHECK(code == TYPE_E_BUFFERTOOSMALL && count == room);
    for (unsigned char byte : buffer) FUZZ_CHECK(byte == kGuard);
    return written;
  }
  if (expected.size() > 256) {
    FUZZ_CHECK(code == E_UNEXPECTED && count == expected.size());
  } else if (expected.size() >= room) {
    FUZZ_CHECK(code == TYPE_E_BUFFERTOOSMALL && count == room);
  } else {
    FUZZ_CHECK(code == S_OK && count == expected.size());
    written.assign(reinterpret_cast<const char*>(buffer.data()), count);
    FUZZ_CHECK(written == expected && buffer[count] == 0);
  }
  for (std::size_t i = room; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuard);
  return written;
}

Text16 Sixteen(const std::string& text) {
  Text16 units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

template <class... Values>
std::string Printed(const char* format, Values... values) {
  char text[1024];
  const int length = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void CheckWriters(std::uint64_t bits, double number, tevUInt32 room) {
  const auto s32 = static_cast<std::int32_t>(bits);
  const std::string a =
      CheckWriter([&](unsigned char* b, tevUInt32& c) { return KEO::UTF8fromSInt32(s32, b, c); },
                  Printed("%d", s32), 48, room);
  tevInt32 back32 = 0;
  if (!a.empty())
    FUZZ_CHECK(KEO::WCHARtoSInt32(Sixteen(a).data(), back32) == S_OK && back32 == s32);

  const auto u64 = bits;
  const std::string b =
      CheckWriter([&](unsigned char* t, tevUInt32& c) { return KEO::UTF8fromUInt64(u64, t, c); },
                  Printed("%" PRIu64, u64), 48, room);
  tevUInt64 back64 = 0;
  if (!b.empty())
    FUZZ_CHECK(KEO::WCHARtoUInt64(Sixteen(b).data(), back64) == S_OK && back64 == u64);

  const auto s64 = static_cast<std::int64_t>(bits);
  CheckWriter([&](unsigned char* t, tevUInt32& c) { return KEO::UTF8fromSInt64(s64, t, c); },
              Printed("%" PRId64, s64), 48, room);
  CheckWriter(
      [&](unsigned char* t, tevUInt32& c) {
        return KEO::UTF8fromUInt32(static_cast<std::uint32_t>(bits), t, c);
      },
      Printed("%u", static_cast<unsigned>(bits)), 48, room);

  const std::string d =
      CheckWriter([&](unsigned char* t, tevUInt32& c) { return KEO::UTF8fromDouble(number, t, c); },
                  Printed("%.10f", number), 48, room);
  double backDouble = 0;
  if (!d.empty())
    FUZZ_CHECK(KEO::WCHARtoDouble(Sixteen(d).data(), backDouble) == S_OK &&
               SameDouble(backDouble, std::strtod(d.c_str(), nullptr)));

  const _wpx2Point2D point{number, static_cast<double>(s32)};
  CheckWriter([&](unsigned char* t, tevUInt32& c) { return KEO::UTF8fromPoint2D(point, t, c); },
              Printed("%.10f,%.10f", point.x, point.y), 48, room);

  _tevUID uid{};
  std::memcpy(&uid, &bits, sizeof bits);
  std::memcpy(reinterpret_cast<unsigned char*>(&uid) + 8, &number, sizeof number);
  const unsigned char* k = uid.Data4;
  const std::string u = CheckWriter(
      [&](unsigned char* t, tevUInt32& c) { return KEO::UTF8fromUID(uid, t, c); },
      Printed("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(uid.Data1),
              unsigned{uid.Data2}, unsigned{uid.Data3}, unsigned{k[0]}, unsigned{k[1]},
              unsigned{k[2]}, unsigned{k[3]}, unsigned{k[4]}, unsigned{k[5]}, unsigned{k[6]},
              unsigned{k[7]}),
      37, room);
  if (!u.empty()) {
    _tevUID back{};
    FUZZ_CHECK(KEO::WCHARtoUID(Sixteen(u).data(), back) == S_OK);
    FUZZ_CHECK(std::memcmp(&back, &uid, sizeof uid) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::Input input(data, size);
  const std::uint8_t which = input.Take<std::uint8_t>();
  const std::uint8_t roomByte = input.Take<std::uint8_t>();
  const std::uint64_t bits = input.Take<std::uint64_t>();
  const double number = input.Take<double>();
  Text16 text = input.Rest<unsigned short>();
  text.push_back(0);
  CheckReaders(which, text);
  // Rooms around the minimums and the longest texts.
  const tevUInt32 room = roomByte < 128 ? roomByte % 64 : 200u + roomByte;
  CheckWriters(bits, number, room);
  unsigned short* none = nullptr;
  tevInt32 untouched = 5;
  FUZZ_CHECK(KEO::WCHARtoSInt32(none, untouched) == TYPE_E_BUFFERTOOSMALL && untouched == 5);
  return 0;
}
