// The lists keoutil umid reads: records and check lines.
#include "UMIDLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keoutil {
namespace {

using Records = std::vector<std::string>;

// With '\n' as the end, empty records are dropped and a '\r' before the end is stripped; with '\0'
// both are kept, so "a\0\0b" gives three records. A final terminator adds no empty record, and the
// last record may lack one.
TEST(UMIDLists, SplitsRecords) {
  const struct {
    std::string text;
    char end;
    Records records;
  } cases[] = {
      {"a\nb\n", '\n', {"a", "b"}},
      {"a\nb", '\n', {"a", "b"}},
      {"\n\na\r\n\r\nb c\n", '\n', {"a", "b c"}},
      {"", '\n', {}},
      {std::string("a\nb\0c\0", 6), '\0', {"a\nb", "c"}},
      {std::string("a\0\0b", 4), '\0', {"a", "", "b"}},
      {"a\r", '\0', {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitRecords(c.text, c.end), c.records);
  }
}

// After the identifier come a space and then a space or `*`; anything further is path, so three
// spaces before "lead" give " lead". Only a leading backslash turns on unescaping, where `\351`
// becomes the byte 0xE9.
TEST(UMIDLists, ReadsCheckLines) {
  const std::string id = "56865777-0c3c-5f20-b42a-7da949a0b04c";
  const struct {
    std::string text;
    bool read;
    std::string path;
  } cases[] = {
      {id + "  clips/A001.MXF", true, "clips/A001.MXF"},
      {id + " *clips/A001.MXF", true, "clips/A001.MXF"},
      {id + "   lead", true, " lead"},
      {"56865777-0C3C-5F20-B42A-7DA949A0B04C  a", true, "a"},
      {"\\" + id + "  new\\nline\\\\\\351", true, "new\nline\\\xe9"},
      {id + "  a\\nb", true, "a\\nb"},  // not escaped: the path as it stands
      {"\\" + id + "  bad\\q", false, ""},
      {id + " clips/A001.MXF", false, ""},
      {id + "  ", false, ""},
      {id.substr(1) + "   a", false, ""},
      {"56865777_0c3c-5f20-b42a-7da949a0b04c  a", false, ""},
      {"g6865777-0c3c-5f20-b42a-7da949a0b04c  a", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CheckLine line;
    ASSERT_EQ(ReadCheckLine(c.text, &line), c.read);
    if (!c.read) continue;
    // The upper-case line is compared with the lower-case id too, so the reader must lower its
    // digits.
    EXPECT_EQ(line.identifier, id);
    EXPECT_EQ(line.path, c.path);
  }
}

}  // namespace
}  // namespace keoutil
