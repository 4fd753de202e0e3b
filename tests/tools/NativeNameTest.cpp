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
    {Units({0xDCEF, 0xDC81, 0xDC9C}), "\xef\x81\x9c"},  // U+F05C itself, byte for byte
};

TEST(NativeName, BytesOfTheLibrarysNamesAndBack) {
  for (const auto& name : kNames) {
    EXPECT_EQ(NativeBytes(name.wide.data(), name.wide.size()), name.bytes) << name.bytes;
    std::vector<unsigned short> back = WideFromNative(name.bytes, Backslash::kInName);
    ASSERT_EQ(back.back(), 0) << name.bytes;
    back.pop_back();
    EXPECT_EQ(back, name.wide) << name.bytes;
  }
}

TEST(NativeName, ABackslashSeparatesInWindowsForms) {
  const struct {
    std::string bytes;
    std::vector<unsigned short> wide;
  } kCases[] = {
      {"C:\\Media\\A1", Units({'C', ':', '\\', 'M', 'e', 'd', 'i', 'a', '\\', 'A', '1', 0})},
      {"\\\\s\\caf\xe9", Units({'\\', '\\', 's', '\\', 'c', 'a', 'f', 0xDCE9, 0})},
      {"\xef\x81\x9c", Units({0xF05C, 0})},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(WideFromNative(c.bytes, Backslash::kSeparates), c.wide) << c.bytes;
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
