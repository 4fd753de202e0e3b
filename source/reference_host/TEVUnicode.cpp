// The portable half of the reference host's Unicode operations: conversions,
// counting and code point order.

#include "TEVUnicode.h"

namespace tev {
namespace unicode {
namespace {

void Append(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
  } else {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  }
}

void Append(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

void Append(std::u32string& out, char32_t value) { out.push_back(value); }

// The code point that starts at `text[at]`, advancing `at` past it.
char32_t Next(std::u16string_view text, std::size_t& at) {
  const char16_t unit = text[at++];
  if (IsLead(unit) && at < text.size() && IsTrail(text[at])) {
    const char16_t trail = text[at++];
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (trail - 0xDC00);
  }
  return unit;
}

// UTF-16 text as `Out`, a lone surrogate replaced.
template <class Out>
Out Encode(std::u16string_view text) {
  Out out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t value = Next(text, at);
    Append(out, value >= 0xD800 && value <= 0xDFFF ? kReplacement : value);
  }
  return out;
}

// The weight in code point order of a unit at or above U+D800 where two
// texts first differ in two such units: units of a surrogate pair keep their
// value, the others move below them, so that supplementary characters order
// after the whole BMP.
char32_t Weight(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  const bool paired = (IsLead(unit) && at + 1 < text.size() && IsTrail(text[at + 1])) ||
                      (IsTrail(unit) && at > 0 && IsLead(text[at - 1]));
  return paired ? unit : unit - 0x2800;
}

}  // namespace

std::u16string FromUTF8(const unsigned char* units, std::size_t count) {
  std::u16string out;
  out.reserve(count);
  std::size_t at = 0;
  while (at < count) {
    const unsigned char lead = units[at];
    if (lead < 0x80) {
      out.push_back(lead);
      ++at;
      continue;
    }
    // Length and the range of the second byte of each well-formed sequence.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++at;
      continue;
    }
    char32_t value = lead & (0x7F >> length);
    std::size_t end = at + 1;
    for (; end < count && end - at < length; ++end) {
      const unsigned char unit = units[end];
      if (unit < low || unit > high) break;
      value = (value << 6) | (unit & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    Append(out, end - at == length ? value : kReplacement);
    at = end;
  }
  return out;
}

std::u16string FromUTF32(const tevUInt32* units, std::size_t count) {
  std::u16string out;
  out.reserve(count);
  for (std::size_t at = 0; at < count; ++at) {
    const tevUInt32 value = units[at];
    const bool valid = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    Append(out, valid ? static_cast<char32_t>(value) : kReplacement);
  }
  return out;
}

std::string ToUTF8(std::u16string_view text) { return Encode<std::string>(text); }

std::u32string ToUTF32(std::u16string_view text) { return Encode<std::u32string>(text); }

std::size_t CountCodePoints(std::u16string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) Next(text, at);
  return count;
}

tevInt32 CompareCodePoints(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t at = 0; at < common; ++at) {
    if (a[at] == b[at]) continue;
    char32_t left = a[at];
    char32_t right = b[at];
    if (left >= 0xD800 && right >= 0xD800) {
      left = Weight(a, at);
      right = Weight(b, at);
    }
    return left < right ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace unicode
}  // namespace tev
