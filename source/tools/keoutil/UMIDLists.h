// The lists `keoutil umid` reads: paths one a record (--files-from) and
// check lines as it prints them (--check).
//
// A check line is the identifier, two spaces and the path, as the checksum
// tools write a line; a `*` may stand for the second space. A line that
// starts with `\` holds an escaped path (see NameText.h).
//
//   ReadCheckLine("56865777-0c3c-5f20-b42a-7da949a0b04c  clips/A001.MXF", &line)
//   // line.identifier "56865777-...", line.path "clips/A001.MXF"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keoutil {

// The records of `text` ended by `end` (a final record may lack it). With
// '\n', empty records are dropped, and so is a '\r' before the end, as a list
// written on Windows has one.
std::vector<std::string> SplitRecords(std::string_view text, char end);

struct CheckLine {
  std::string identifier;  // lower case
  std::string path;        // the bytes of the path, unescaped
};

// False for a line that is not a check line.
bool ReadCheckLine(std::string_view text, CheckLine* line);

}  // namespace keoutil
