// Fuzz target: the reference host's string assignment in every encoding.
//
// Input: a byte choosing the assigning operation (UTF-8, UTF-16, UTF-32,
// wide), a byte choosing the encoding to hold, a byte for the count, a
// 16-bit split, a 32-bit search start, then units: the text up to the split,
// a needle after it. The text is handed over without a terminator in an
// allocation of exactly its size.
//
// Properties, checked against an independent decoder here: the text held is
// the input up to its count or first zero with ill-formed pieces replaced
// (maximal subparts of UTF-8, surrogates and values past U+10FFFF of UTF-32,
// lone surrogates wherever 16-bit text is converted); every getter hands out
// that text zero-terminated in its encoding; the counts agree with it;
// copies, re-assignment of the UTF-8 form, conversions and appending keep
// it; it compares equal to itself; a search finds what a plain search finds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

using keofuzz::Held;
using CodePoints = std::vector<tevUInt32>;
using Units16 = std::u16string;

constexpr tevUInt32 kReplacement = 0xFFFD;

bool InRange(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
  return byte >= low && byte <= high;
}

// UTF-8 to code points, one U+FFFD for each maximal subpart of an ill-formed
// sequence (the well-formed byte sequences of the Unicode standard).
CodePoints DecodeUTF8(const std::vector<std::uint8_t>& bytes) {
  CodePoints points;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80) {
      points.push_back(lead);
      ++at;
      continue;
    }
    std::size_t trail = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the first trail byte
    tevUInt32 point = 0;
    if (InRange(lead, 0xC2, 0xDF)) {
      trail = 1, point = lead & 0x1F;
    } else if (InRange(lead, 0xE0, 0xEF)) {
      trail = 2, point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (InRange(lead, 0xF0, 0xF4)) {
      trail = 3, point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      points.push_back(kReplacement);
      ++at;
      continue;
    }
    std::size_t taken = 1;
    for (; taken <= trail; ++taken) {
      if (at + taken >= bytes.size()) break;
      const std::uint8_t byte = bytes[at + taken];
      if (!InRange(byte, taken == 1 ? low : 0x80, taken == 1 ? high : 0xBF)) break;
      point = (point << 6) | (byte & 0x3F);
    }
    points.push_back(taken > trail ? point : kReplacement);
    at += taken > trail ? trail + 1 : taken;
  }
  return points;
}

// 16-bit units to code points; a lone surrogate is U+FFFD.
CodePoints DecodeUTF16(const Units16& units) {
  CodePoints points;
  for (std::size_t at = 0; at < units.size(); ++at) {
    const tevUInt32 unit = units[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
        units[at + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[at + 1] - 0xDC00));
      ++at;
    } else {
      points.push_back(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
  }
  return points;
}

CodePoints CleanUTF32(const std::vector<tevUInt32>& values) {
  CodePoints points;
  for (tevUInt32 value : values)
    points.push_back(value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? kReplacement
                                                                              : value);
  return points;
}

std::string EncodeUTF8(const CodePoints& points) {
  std::string text;
  for (tevUInt32 p : points) {
    auto put = [&](tevUInt32 byte) { text.push_back(static_cast<char>(byte)); };
    if (p < 0x80) {
      put(p);
    } else if (p < 0x800) {
      put(0xC0 | (p >> 6)), put(0x80 | (p & 0x3F));
    } else if (p < 0x10000) {
      put(0xE0 | (p >> 12)), put(0x80 | ((p >> 6) & 0x3F)), put(0x80 | (p & 0x3F));
    } else {
      put(0xF0 | (p >> 18)), put(0x80 | ((p >> 12) & 0x3F)), put(0x80 | ((p >> 6) & 0x3F));
      put(0x80 | (p & 0x3F));
    }
  }
  return text;
}

Units16 EncodeUTF16(const CodePoints& points) {
  Units16 units;
  for (tevUInt32 p : points) {
    if (p < 0x10000) {
      units.push_back(static_cast<char16_t>(p));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((p - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((p - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

// Units up to `count` or the first zero unit.
template <class Unit>
std::vector<Unit> Measured(const std::vector<Unit>& units, std::size_t count) {
  std::vector<Unit> kept;
  for (std::size_t i = 0; i < count && i < units.size() && units[i] != 0; ++i)
    kept.push_back(units[i]);
  return kept;
}

// The text an assignment must leave, in both its 16-bit form (lone
// surrogates kept when 16-bit text stays 16-bit) and as clean code points.
struct Expected {
  Units16 utf16;      // what the 16-bit getters hand out
  CodePoints points;  // what the UTF-8 and UTF-32 getters hand out
};

template <class Unit>
Expected ExpectedOf(const std::vector<Unit>& kept, _tevUnicodeType held) {
  Expected expected;
  if constexpr (sizeof(Unit) == 1) {
    expected.points = DecodeUTF8(kept);
    expected.utf16 = EncodeUTF16(expected.points);
  } else if constexpr (sizeof(Unit) == 2) {
    const Units16 raw(kept.begin(), kept.end());
    expected.points = DecodeUTF16(raw);
    const bool sixteen = held == kTEVUnicodeTypeUTF16 || held == kTEVUnicodeTypeWCHAR;
    expected.utf16 = sixteen ? raw : EncodeUTF16(expected.points);
  } else {
    expected.points = CleanUTF32(kept);
    expected.utf16 = EncodeUTF16(expected.points);
  }
  return expected;
}

Units16 Read16(ITEVString* string) {
  unsigned short* units = nullptr;
  FUZZ_CHECK(string->GetUTF16String(&units) == S_OK && units != nullptr);
  return Units16(reinterpret_cast<const char16_t*>(units));
}

CodePoints Read32(ITEVString* string) {
  tevUInt32* units = nullptr;
  FUZZ_CHECK(string->GetUTF32String(&units) == S_OK && units != nullptr);
  CodePoints points;
  while (*units != 0) points.push_back(*units++);
  return points;
}

std::string Read8(ITEVString* string) {
  unsigned char* units = nullptr;
  FUZZ_CHECK(string->GetUTF8String(&units) == S_OK && units != nullptr);
  return std::string(reinterpret_cast<const char*>(units));
}

void CheckHolds(ITEVString* string, const Expected& expected, _tevUnicodeType held) {
  FUZZ_CHECK(string->GetUnicodeType() == held);
  const bool sixteen = held == kTEVUnicodeTypeUTF16 || held == kTEVUnicodeTypeWCHAR;
  const std::string utf8 = EncodeUTF8(expected.points);
  std::size_t bytes = (expected.utf16.size() + 1) * 2;
  if (held == kTEVUnicodeTypeUTF8) bytes = utf8.size() + 1;
  if (held == kTEVUnicodeTypeUTF32) bytes = (expected.points.size() + 1) * 4;
  FUZZ_CHECK(string->GetByteCount() == bytes);
  FUZZ_CHECK(string->GetNumCharacters() == expected.utf16.size());
  // A lone surrogate held as 16-bit text is one code point too.
  FUZZ_CHECK(string->GetCodePointCount() == expected.points.size());
  FUZZ_CHECK(string->IsEmpty() == (expected.points.empty() ? 1 : 0));
  FUZZ_CHECK(Read8(string) == utf8);
  FUZZ_CHECK(Read32(string) == expected.points);
  FUZZ_CHECK(Read16(string) == (sixteen ? expected.utf16 : EncodeUTF16(expected.points)));
  unsigned short* wide = nullptr;
  FUZZ_CHECK(string->GetWCHARString(&wide) == S_OK && wide != nullptr);
  FUZZ_CHECK(Units16(reinterpret_cast<const char16_t*>(wide)) == Read16(string));
}

// Where a plain search finds `needle`: forward from `start`, at code point
// boundaries only.
tevInt32 PlainFind(const Units16& text, const Units16& needle, tevInt32 start) {
  const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (text.compare(at, needle.size(), needle) != 0) continue;
    const std::size_t end = at + needle.size();
    auto lead = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto trail = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    if (!needle.empty() && trail(needle.front()) && at > 0 && lead(text[at - 1])) continue;
    if (!needle.empty() && lead(needle.back()) && end < text.size() && trail(text[end])) continue;
    return static_cast<tevInt32>(at);
  }
  return -1;
}

template <class Unit>
tevResult AssignWith(ITEVString* string, std::uint8_t how, _tevUnicodeType held, const Unit* units,
                     tevUInt32 count) {
  if constexpr (sizeof(Unit) == 1) {
    (void)how;
    return string->AssignUTF8(held, units, count);
  } else if constexpr (sizeof(Unit) == 2) {
    return how == 3 ? string->AssignWCHAR(held, units, count)
                    : string->AssignUTF16(held, units, count);
  } else {
    (void)how;
    return string->AssignUTF32(held, units, count);
  }
}

template <class Unit>
tevResult AppendWith(ITEVString* string, const Unit* units, tevUInt32 count) {
  if constexpr (sizeof(Unit) == 1)
    return string->AppendUTF8(units, count);
  else if constexpr (sizeof(Unit) == 2)
    return string->AppendUTF16(units, count);
  else
    return string->AppendUTF32(units, count);
}

template <class Unit>
tevResult FindWith(ITEVString* string, const std::vector<Unit>& needle, tevInt32 start,
                   tevInt32* position) {
  const tevUInt32 length = static_cast<tevUInt32>(needle.size());
  if constexpr (sizeof(Unit) == 1)
    return string->FindUTF8(needle.data(), length, start, position);
  else if constexpr (sizeof(Unit) == 2)
    return string->FindUTF16(needle.data(), length, start, position);
  else
    return string->FindUTF32(needle.data(), length, start, position);
}

template <class Unit>
void Run(keofuzz::Input& input, std::uint8_t how, _tevUnicodeType held) {
  const std::uint8_t countByte = input.Take<std::uint8_t>();
  const std::uint16_t split = input.Take<std::uint16_t>();
  const tevInt32 start = input.Take<tevInt32>() % 64;
  std::vector<Unit> all = input.Rest<Unit>();
  const std::size_t textUnits = split < all.size() ? split : all.size();
  // Exactly the text's size, no terminator: a read past the count is seen.
  const std::vector<Unit> text(all.begin(), all.begin() + textUnits);
  const std::vector<Unit> needle(all.begin() + textUnits, all.end());
  // Mostly the whole text; sometimes a shorter count.
  tevUInt32 count = static_cast<tevUInt32>(text.size());
  if (countByte < 64 && countByte < count) count = countByte;
  const Unit* units = text.empty() ? nullptr : text.data();

  const Held<ITEVString> string(keofuzz::NewString());
  FUZZ_CHECK(string.Get() != nullptr);
  FUZZ_CHECK(AssignWith(string.Get(), how, held, units, count) == S_OK);
  const Expected expected = ExpectedOf(Measured(text, count), held);
  CheckHolds(string.Get(), expected, held);

  // A copy in the same encoding, and the UTF-8 form assigned again, hold the
  // same text.
  ITEVString* copy = nullptr;
  FUZZ_CHECK(string->Duplicate(held, &copy) == S_OK && copy != nullptr);
  const Held<ITEVString> heldCopy(copy);
  CheckHolds(copy, expected, held);
  const std::string utf8 = Read8(string.Get());
  const Held<ITEVString> again(
      keofuzz::MakeString(kTEVUnicodeTypeUTF8, reinterpret_cast<const unsigned char*>(utf8.c_str()),
                          static_cast<tevUInt32>(utf8.size() + 1)));
  FUZZ_CHECK(again.Get() != nullptr && Read8(again.Get()) == utf8);

  // Equal to itself in both comparisons.
  const Units16 own = Read16(string.Get());
  for (const tevInt32 flag : {0, 1}) {
    tevInt32 order = 99;
    FUZZ_CHECK(string->CompareUTF16(reinterpret_cast<const unsigned short*>(own.c_str()),
                                    static_cast<tevUInt32>(own.size() + 1), &order, flag) == S_OK);
    FUZZ_CHECK(order == 0);
    FUZZ_CHECK(string->CompareString(copy, &order, flag) == S_OK && order == 0);
  }

  // The needle, read as the text was read, is found where a plain search
  // finds it.
  const Units16 needle16 = ExpectedOf(Measured(needle, needle.size()), kTEVUnicodeTypeUTF16).utf16;
  tevInt32 position = -7;
  FUZZ_CHECK(FindWith(string.Get(), needle, start, &position) == S_OK);
  FUZZ_CHECK(position == PlainFind(own, needle16, start));

  // Appending the same units again doubles the text.
  FUZZ_CHECK(AppendWith(copy, units, count) == S_OK);
  const Expected doubled{expected.utf16 + expected.utf16, [&] {
                           CodePoints points = expected.points;
                           points.insert(points.end(), expected.points.begin(),
                                         expected.points.end());
                           return points;
                         }()};
  if (held == kTEVUnicodeTypeUTF16 || held == kTEVUnicodeTypeWCHAR) {
    // Halves of a pair on either side of the seam join into one character.
    FUZZ_CHECK(Read16(copy) == doubled.utf16);
  } else {
    CheckHolds(copy, doubled, held);
  }

  // Converted to every encoding and back to 16 bits, the text is that of
  // its code points.
  for (_tevUnicodeType to : {kTEVUnicodeTypeUTF8, kTEVUnicodeTypeUTF32, kTEVUnicodeTypeWCHAR}) {
    FUZZ_CHECK(string->ConvertTo(to) == S_OK);
    FUZZ_CHECK(string->GetUnicodeType() == to);
  }
  FUZZ_CHECK(Read16(string.Get()) == EncodeUTF16(expected.points));

  // Case mapping keeps the text well formed and its counts consistent.
  FUZZ_CHECK(string->ToUpper() == S_OK);
  FUZZ_CHECK(string->GetNumCharacters() == Read16(string.Get()).size());
  FUZZ_CHECK(string->ToLower() == S_OK);
  FUZZ_CHECK(DecodeUTF16(Read16(string.Get())) == Read32(string.Get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::Input input(data, size);
  const std::uint8_t how = input.Take<std::uint8_t>() % 4;
  const auto held = static_cast<_tevUnicodeType>(1 + input.Take<std::uint8_t>() % 4);
  if (how == 0) Run<unsigned char>(input, how, held);
  if (how == 1 || how == 3) Run<unsigned short>(input, how, held);
  if (how == 2) Run<tevUInt32>(input, how, held);
  return 0;
}
