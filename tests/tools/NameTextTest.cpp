// keoutil's escaping of names in text lines.
#include "NameText.h"

#include <gtest/gtest.h>

#include <string>

namespace keoutil {
namespace {

// Expected texts follow `ls --quoting-style=escape` for the short escapes and
// octal bytes, and leave spaces and quotes alone as checksum lines do.
const struct {
  std::string name, text;
} kCases[] = {
    {"A001.MXF", "A001.MXF"},
    {"my clip 'one' \"two\".mxf", "my clip 'one' \"two\".mxf"},
    {"a\\b", "a\\\\b"},
    {"line\nbreak\ttab\rreturn", "line\\nbreak\\ttab\\rreturn"},
    {std::string("nul\0bell\a", 9), "nul\\000bell\\007"},
    {"del\x7f", "del\\177"},
    {"caf\xe9.mxf", "caf\\351.mxf"},                 // Latin-1, not UTF-8
    {"caf\xc3\xa9 \xe2\x92\xb7 \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x92\xb7 \xf0\x9f\x8e\xac"},
    {"\xc0\xaf", "\\300\\257"},                      // overlong `/`
    {"\xed\xa0\x80", "\\355\\240\\200"},             // a UTF-16 surrogate
    {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},    // past U+10FFFF
    {"\xe2\x82", "\\342\\202"},                      // cut short
};

TEST(NameText, EscapesAndReadsBack) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapeName(c.name), c.text);
    EXPECT_EQ(NeedsEscape(c.name), c.name != c.text);
    std::string back;
    ASSERT_TRUE(UnescapeName(c.text, &back));
    EXPECT_EQ(back, c.name);
  }
}

TEST(NameText, EveryByteRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string name = std::string("x") + static_cast<char>(byte) + "y";
    std::string back;
    ASSERT_TRUE(UnescapeName(EscapeName(name), &back)) << byte;
    EXPECT_EQ(back, name) << byte;
  }
}

TEST(NameText, RefusesBrokenEscapes) {
  for (const char* text : {"end\\", "\\x41", "\\08", "\\400", "\\7", "\\q"}) {
    std::string name;
    EXPECT_FALSE(UnescapeName(text, &name)) << text;
  }
}

}  // namespace
}  // namespace keoutil
