// The text of a reference-host log field as it was written: the service
// escapes `\` and control characters, a reader undoes it. A malformed
// escape gives a marker text that no expectation holds.
#pragma once

#include <string>

namespace keotest {

inline std::string UnescapedLogText(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    const char kind = i + 1 < field.size() ? field[++i] : '?';
    switch (kind) {
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x':
        if (i + 2 >= field.size()) return "<cut escape>";
        text += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: return "<unknown escape>";
    }
  }
  return text;
}

}  // namespace keotest
