// The bytes of native names from the library's UTF-16, and back.
#include "NativeName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keoutil {
namespace {

std::vector<unsigned short> Units(std::initializer_list<unsigned short> units) { return units; }

#if !defined(_WIN32)
// The library's forms: a byte that is not UTF-8 as U+DC00 + byte, `\` as U+F05C.
const struct {
  std::vector<unsigned short> wide;
  std::string bytes;
} kNames[] = {
    {Units({'A', '0', '0', '1'}), "A001"},
    {Units({'c', 'a', 'f', 0xDCE9}), "caf\xe9"},
    {Units({'c', 'a', 'f', 0xE9}), "caf\xc3\xa9"},
    {Units({'a', 0xF05C, 'b'}), "a\\b"},
    {Units({0xD83C, 0xDFAC}), "\xf0\x9f\x8e\xac"},
    {Units({0xDCC0, 0xDCAF}), "\xc0\xaf"},            // an overlong `/`, byte for byte
    {Units({0xDCED, 0xDCA0, 0xDC80}), "\xed\xa0\x80"},  // a surrogate's UTF-8, byte for byte
    {Units({'\t', '\n'}), "\t\n"},
};

TEST(NativeName, BytesOfTheLibrarysNamesAndBack) {
  for (const auto& name : kNames) {
    EXPECT_EQ(NativeBytes(name.wide.data(), name.wide.size()), name.bytes) << name.bytes;
    std::vector<unsigned short> back = WideFromNative(name.bytes);
    ASSERT_EQ(back.back(), 0) << name.bytes;
    back.pop_back();
    // `\` stays a separator on the way in.
    std::vector<unsigned short> expected = name.wide;
    for (unsigned short& unit : expected)
      if (unit == 0xF05C) unit = '\\';
    EXPECT_EQ(back, expected) << name.bytes;
  }
}
#endif

// On every system: none of these is a byte that POSIX names hold.
TEST(NativeName, LoneSurrogatesThatStandForNoByteAreReplaced) {
  const std::vector<unsigned short> wide = Units({0xD800, 'a', 0xDC7F, 0xDE00, 0xDBFF});
  EXPECT_EQ(NativeBytes(wide.data(), wide.size()),
            "\xef\xbf\xbd" "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(NativeName, LossyUtf8ReplacesEachByteThatIsNotUtf8) {
  const struct {
    std::string bytes, text;
  } kCases[] = {
      {"A001.MXF", "A001.MXF"},
      {"caf\xe9.mxf", "caf\xef\xbf\xbd.mxf"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(LossyUtf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace keoutil
