/*
 * Turns names into single-line text and back by walking their bytes from left to right.
 * NeedsEscape and EscapeName apply the same tests, so a name needs escaping exactly when its
 * escaped form differs. Both rely on Utf8SequenceLength to tell bytes that can stand from those
 * written in octal. UnescapeName reverses the result without checking that the bytes it yields are
 * UTF-8.
 */
#include "NameText.h"

namespace keoutil {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if
// it is not one (overlong forms, surrogates and values past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so text must not be empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrowing the second byte is enough to refuse bad values: E0 80 would be overlong, ED A0 would
  // start a surrogate, and F4 90 would pass U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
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
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off at the end is refused before its second byte
  // is read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Three digits, zero-padded, so a digit that follows in the name cannot be mistaken for part of
// the escape: 0xE9 gives \351.
void AppendOctal(unsigned char c, std::string* out) {
  out->push_back('\\');
  out->push_back(static_cast<char>('0' + (c >> 6)));
  out->push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out->push_back(static_cast<char>('0' + (c & 7)));
}

// The letter of a control character's short escape, 0 for those without one.
char ShortEscape(unsigned char c) {
  switch (c) {
    case '\\': return '\\';
    case '\n': return 'n';
    case '\t': return 't';
    case '\r': return 'r';
    default: return 0;
  }
}

}  // namespace

bool NeedsEscape(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || IsControl(c)) return true;
    const std::size_t length = Utf8SequenceLength(name.substr(i));
    if (length == 0) return true;
    i += length;
  }
  return false;
}

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Tested before IsControl, which would otherwise write a newline as \012 instead of \n.
    if (const char letter = ShortEscape(c)) {
      out.push_back('\\');
      out.push_back(letter);
      ++i;
    } else if (IsControl(c)) {
      AppendOctal(c, &out);
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(name.substr(i))) {
      out.append(name.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, and the next is judged afresh: E2 82 followed by A gives
      // \342\202A.
      AppendOctal(c, &out);
      ++i;
    }
  }
  return out;
}

bool UnescapeName(std::string_view text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name->push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': name->push_back('\\'); continue;
      case 'n': name->push_back('\n'); continue;
      case 't': name->push_back('\t'); continue;
      case 'r': name->push_back('\r'); continue;
      default: break;
    }
    // Here i stands on the first digit, and three are required.
    if (text.size() - i < 3) return false;
    unsigned value = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const char digit = text[i + k];
      if (digit < '0' || digit > '7') return false;
      value = value * 8 + static_cast<unsigned>(digit - '0');
    }
    // Three octal digits reach 0777, but a byte ends at \377.
    if (value > 0xFF) return false;
    name->push_back(static_cast<char>(value));
    // The loop's own increment steps past the third digit.
    i += 2;
  }
  return true;
}

}  // namespace keoutil
