// How keoutil writes a file name or path into a line of text, and reads it
// back. Names may hold any byte but `/` and NUL, so a name with a newline or
// tab would break a line-based listing, and one that is not UTF-8 would be
// garbled by a terminal.
//
// Escaping follows the line format of the checksum tools: `\\`, `\n`, `\t`,
// `\r`, and `\ooo` (three octal digits) for every other control character
// and for every byte that is not part of well-formed UTF-8. Everything else,
// spaces included, stands as it is. A line that holds an escaped name starts
// with `\`, so a reader knows to unescape it.
//
//   EscapeName("a\nb")          // "a\\nb"
//   UnescapeName("caf\\351", &name)   // name == "caf\xe9"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keoutil {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0
// when there is none (overlong forms, surrogates, values past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text);

// True when `name` holds a byte that EscapeName changes.
bool NeedsEscape(std::string_view name);

// `name` with `\`, control characters and bytes that are not UTF-8 escaped.
std::string EscapeName(std::string_view name);

// One line of fields, names among them escaped; a line with an escaped
// name starts with `\`.
//
//   TextLine().Name(path).Raw(": OK").AppendTo(&out);
class TextLine {
 public:
  TextLine& Raw(std::string_view text) {
    mText += text;
    return *this;
  }
  TextLine& Name(std::string_view name) {
    const bool escape = NeedsEscape(name);
    mEscaped = mEscaped || escape;
    if (escape)
      mText += EscapeName(name);
    else
      mText += name;
    return *this;
  }
  void AppendTo(std::string* out) const {
    if (mEscaped) out->push_back('\\');
    out->append(mText).push_back('\n');
  }
  std::string Text() const {
    std::string out;
    AppendTo(&out);
    return out;
  }

 private:
  std::string mText;
  bool mEscaped = false;
};

// The bytes that EscapeName(*name) gave `text`; false, with `name` holding
// what was read so far, for a `\` followed by anything but the escapes above.
bool UnescapeName(std::string_view text, std::string* name);

}  // namespace keoutil
