/*
 * Cuts list text into records and takes check lines apart. A caller passes the whole text to
 * SplitRecords, then each record to ReadCheckLine, which tests the fixed columns, has
 * ReadIdentifier validate and lower the identifier, and unescapes the path only if the line is
 * marked.
 */
#include "UMIDLists.h"

#include <cctype>
#include <cstddef>

#include "NameText.h"

namespace keoutil {
namespace {

// 8-4-4-4-12 hexadecimal digits.
constexpr std::size_t kIdentifierLength = 36;

bool ReadIdentifier(std::string_view text, std::string* identifier) {
  if (text.size() != kIdentifierLength) return false;
  identifier->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash ? c != '-' : std::isxdigit(c) == 0) return false;
    identifier->push_back(static_cast<char>(std::tolower(c)));
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitRecords(std::string_view text, char end) {
  std::vector<std::string> records;
  while (!text.empty()) {
    const std::size_t stop = text.find(end);
    std::string_view record = text.substr(0, stop);
    // Without a final end mark the rest of the text is the last record; removing it all ends the
    // loop.
    text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
    if (end == '\n') {
      if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
      if (record.empty()) continue;
    }
    records.emplace_back(record);
  }
  return records;
}

bool ReadCheckLine(std::string_view text, CheckLine* line) {
  const bool escaped = !text.empty() && text.front() == '\\';
  if (escaped) text.remove_prefix(1);
  // 36 identifier characters, two separators and at least one path byte make 39; testing the size
  // first keeps the indexing in range.
  if (text.size() < kIdentifierLength + 3 || text[kIdentifierLength] != ' ' ||
      (text[kIdentifierLength + 1] != ' ' && text[kIdentifierLength + 1] != '*'))
    return false;
  if (!ReadIdentifier(text.substr(0, kIdentifierLength), &line->identifier)) return false;
  const std::string_view path = text.substr(kIdentifierLength + 2);
  if (!escaped) {
    line->path.assign(path);
    return true;
  }
  return UnescapeName(path, &line->path);
}

}  // namespace keoutil
