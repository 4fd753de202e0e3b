/*
 * Converts file names between native bytes and UTF-16 units, one code point or stray byte at a
 * time. On POSIX, WideFromNative gives bytes that are not UTF-8, and backslashes within names,
 * units of their own, which NativeBytes turns back into the same bytes. On Windows such bytes
 * become U+FFFD and cannot be recovered. LossyUtf8 stays in bytes and is for reading, not for
 * reaching a file.
 */
#include "NativeName.h"

#include "NameText.h"

namespace keoutil {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Bytes 0x80 to 0xFF land on U+DC80 to U+DCFF, which well-formed UTF-8 cannot encode, so they do
// not collide with real characters.
constexpr unsigned short kEscapedByteBase = 0xDC00;
constexpr unsigned short kBackslashInName = 0xF05C;

// The unit for a byte that is not part of well-formed UTF-8.
unsigned short NotUtf8(unsigned char byte) {
#if defined(_WIN32)
  static_cast<void>(byte);
  return static_cast<unsigned short>(kReplacement);
#else
  return static_cast<unsigned short>(kEscapedByteBase + byte);
#endif
}

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks the shortest form: U+20AC falls in the three-byte range and gives E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point of `sequence`, one well-formed UTF-8 sequence.
char32_t DecodeUtf8(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) return byte(0);
  // Indexed by sequence length; the mask keeps the lead byte's payload bits. C3 A9 gives 3 << 6 |
  // 0x29, which is U+00E9.
  static const unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = byte(0) & kLeadMask[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

}  // namespace

std::string NativeBytes(const unsigned short* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned short unit = units[i];
    // Pairs are tested before lone units, since the low half of a pair may itself lie in U+DC80 to
    // U+DCFF. D83D DE00 gives U+1F600.
    if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      AppendUtf8(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00), &out);
      ++i;
#if !defined(_WIN32)
    } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapedByteBase));
    } else if (unit == kBackslashInName) {
      out.push_back('\\');
#endif
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::vector<unsigned short> WideFromNative(std::string_view bytes, Backslash backslash) {
#if defined(_WIN32)
  static_cast<void>(backslash);
  constexpr bool kInName = false;
#else
  const bool kInName = backslash == Backslash::kInName;
#endif
  std::vector<unsigned short> wide;
  wide.reserve(bytes.size() + 1);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = Utf8SequenceLength(bytes.substr(i));
    // A malformed byte gets 0 here; length, not c, marks it as malformed.
    const char32_t c = length == 0 ? 0 : DecodeUtf8(bytes.substr(i, length));
    if (kInName && c == '\\') {
      wide.push_back(kBackslashInName);
      ++i;
      continue;
    }
    // The bytes EF 81 9C of a real U+F05C become DCEF DC81 DC9C, which NativeBytes joins again.
    if (length == 0 || (kInName && c == kBackslashInName)) {
      // Byte by byte, so that U+F05C written in a name stays apart from `\`.
      for (const std::size_t end = i + (length == 0 ? 1 : length); i < end; ++i)
        wide.push_back(NotUtf8(static_cast<unsigned char>(bytes[i])));
      // The inner loop has already moved i past these bytes.
      continue;
    }
    // U+1F600 less 0x10000 is 0xF600: its top ten bits give D83D, its low ten DE00.
    if (c >= 0x10000) {
      wide.push_back(static_cast<unsigned short>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<unsigned short>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<unsigned short>(c));
    }
    i += length;
  }
  // The terminator counts in the vector's size, so the text is one unit shorter.
  wide.push_back(0);
  return wide;
}

std::string LossyUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    // Each stray byte gets its own U+FFFD, so a three-byte sequence missing its last byte gives
    // two.
    if (length == 0) {
      AppendUtf8(kReplacement, &out);
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace keoutil
