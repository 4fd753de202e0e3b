// The POSIX file search (Windows matching rules, NTFS order), names that are
// bytes, drive mapping and the local-time conversion, on real temporary
// folders. What both platforms answer alike is in PlatformDirectoryTest.cpp.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/Platform.h"
#include "KEOUtilLib/platform/posix/PosixFileNames.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"
#include "KEOUtilLib/platform/posix/PosixUpCase.h"
#include "support/Environment.h"
#include "support/TempFolder.h"

namespace {

using namespace KEO::platform;
using KEO::platform::posix::CompareFileNames;
using KEO::platform::posix::FilePattern;

std::u16string U(const std::string& utf8) {
  WideText wide;
  posix::WideFromNarrow(utf8.data(), utf8.size(), &wide);
  return std::u16string(wide.begin(), wide.end() - 1);
}

std::string N(const unsigned short* text, std::size_t length) {
  return posix::NarrowFromWide(text, length);
}

WideText W(const std::string& utf8) {
  WideText wide;
  posix::WideFromNarrow(utf8.data(), utf8.size(), &wide);
  return wide;
}

bool Matches(const std::string& pattern, const std::string& name) {
  const WideText p = W(pattern);
  const WideText n = W(name);
  return FilePattern(p.data(), p.size() - 1).Matches(n.data(), n.size() - 1);
}

TEST(PosixFilePattern, MatchesAsWindowsDoes) {
  static const std::string kLongRun(200, 'a');  // would take ages with naive backtracking
  static const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } kCases[] = {
      {"*", "anything.at.all", true},
      {"*.mxf", "A001.MXF", true},
      {"*.MXF", "a001.mxf", true},
      {"*.mxf", "clip.b.mxf", true},
      {"*.mxf", ".mxf", true},
      {"*.mxf", "A001.MXF.bak", false},
      {"*.mxf", "A001MXF", false},
      {"A00?.MXF", "a001.mxf", true},
      {"A00?.MXF", "A00.MXF", true},  // a trailing ? may match nothing before the dot
      {"A00?.MXF", "A0012.MXF", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"a?b", "axb", true},
      {"a?b", "a.b", false},
      {"*.*", "README", true},  // the dot may match the end of the name
      {"*.*", "a.b.c", true},
      {"*.", "README", true},
      {"*.", "a.txt", false},
      {"a.*", "a", true},
      {"a.*", "a.txt", true},
      {"a.*", "ab", false},
      {"name", "NAME", true},
      {"name", "name2", false},
      {"\u00C9*", "\u00E9", false},  // only ASCII letters ignore case
      {"*a*a*a*a*a*b", kLongRun.c_str(), false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(PosixFileNames, OrderIsDotsThenUpperCasedOrdinal) {
  // '_' (0x5F) sorts after the upper-case letters, so b_ follows BA; equal
  // names after upper-casing fall back to their own ordinal order.
  std::vector<std::string> names = {"b_",     "ba",    "..", "\u00E4b", "!first", "A001.MXF",
                                    "a002.mxf", ".",    "Zed", "\u00C4c", "a", "A",
                                    "\u03C3x",  "\u03A3a"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::u16string x = U(a), y = U(b);
    return CompareFileNames(reinterpret_cast<const unsigned short*>(x.data()), x.size(),
                            reinterpret_cast<const unsigned short*>(y.data()), y.size()) < 0;
  });
  const std::vector<std::string> expected = {
      ".", "..", "!first", "A", "a", "A001.MXF", "a002.mxf", "ba", "b_", "Zed",
      "\u00E4b", "\u00C4c", "\u03A3a", "\u03C3x"};
  EXPECT_EQ(names, expected);
}

TEST(PosixFileNames, UpCaseCoversTheCommonScripts) {
  static const struct {
    unsigned short in, out;
  } kCases[] = {{'a', 'A'},     {'Z', 'Z'},     {0xE9, 0xC9},   {0xF7, 0xF7},   {0xFF, 0x178},
                {0x101, 0x100}, {0x13A, 0x139}, {0x17E, 0x17D}, {0x3C2, 0x3C2}, {0x3B1, 0x391},
                {0x430, 0x410}, {0x451, 0x401}, {0x561, 0x531}, {0xFF41, 0xFF21}, {0x4E00, 0x4E00}};
  for (const auto& c : kCases) EXPECT_EQ(posix::UpCaseUnit(c.in), c.out) << std::hex << c.in;
}

class PosixFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A001.MXF", "a002.mxf", "B003.wav", "readme", "_x", "Zed"})
      std::ofstream(mFolder / name) << "x";
    std::filesystem::create_directory(mFolder / "sub");
    std::ofstream(mFolder / "sub" / "C004.MXF") << "x";
  }

  // Every name a search for `pattern` lists, or the error it fails with.
  std::vector<std::string> List(const std::string& pattern, tevUInt32* error = nullptr) {
    std::vector<std::string> names;
    const WideText text = W(pattern);
    FindData entry;
    tevUInt32 failure = 0;
    UniqueFindHandle search(StartFileSearch(text.data(), &entry, &failure));
    if (error != nullptr) *error = failure;
    if (search == nullptr) return names;
    do {
      EXPECT_EQ(entry.fileName[entry.fileNameLength], 0) << "names are zero-terminated";
      names.push_back(N(entry.fileName, entry.fileNameLength));
    } while (ContinueFileSearch(search.get(), &entry, &failure));
    EXPECT_EQ(failure, 18u);
    EXPECT_FALSE(ContinueFileSearch(search.get(), &entry, &failure));
    EXPECT_EQ(failure, 18u) << "the end stays the end";
    return names;
  }

  std::string Folder() const { return mFolder.String(); }

  keotest::TempFolder mFolder;
};

// POSIX only: names that differ in case alone are one file on Windows.
TEST(PosixFileSearchOrder, LongNamesSharingTheirStart) {
  keotest::TempFolder folder;
  for (const char* name : {"clip0001_b.mxf", "CLIP0001_A.MXF", "Clip0001_", "clip0001_a.mxe",
                           "CLIP0001_A.MXF.bak", "clip0001_a", "clip0001_c.mxf", "CLIP0001_C.MXF"})
    std::ofstream(folder / name) << "x";
  const WideText pattern = W(folder.String() + "/clip*");
  FindData entry;
  tevUInt32 error = 0;
  UniqueFindHandle search(StartFileSearch(pattern.data(), &entry, &error));
  ASSERT_NE(search, nullptr);
  std::vector<std::string> names;
  do names.push_back(N(entry.fileName, entry.fileNameLength));
  while (ContinueFileSearch(search.get(), &entry, &error));
  const std::vector<std::string> expected = {"Clip0001_",      "clip0001_a",         "clip0001_a.mxe",
                                             "CLIP0001_A.MXF", "CLIP0001_A.MXF.bak", "clip0001_b.mxf",
                                             "CLIP0001_C.MXF", "clip0001_c.mxf"};
  EXPECT_EQ(names, expected);
}

// Every name of `folder`, as the search lists them.
std::vector<std::u16string> ListedNames(const keotest::TempFolder& folder) {
  const WideText pattern = W(folder.String() + "/*");
  FindData entry;
  tevUInt32 error = 0;
  UniqueFindHandle search(StartFileSearch(pattern.data(), &entry, &error));
  std::vector<std::u16string> listed;
  if (search == nullptr) return listed;
  do listed.emplace_back(entry.fileName, entry.fileName + entry.fileNameLength);
  while (ContinueFileSearch(search.get(), &entry, &error));
  return listed;
}

std::string Repeated(const std::string& text, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A seeded set of distinct names drawn from `pieces`, some of them behind
// a long shared start.
std::vector<std::string> DrawnNames(const std::vector<std::string>& pieces, std::size_t most,
                                    std::size_t longest, const std::string& shared) {
  std::mt19937 random(20261225);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < most; ++i) {
    std::string name = i % 3 == 0 ? shared : "";
    const std::size_t count = 1 + random() % longest;
    for (std::size_t p = 0; p < count; ++p) name += pieces[random() % pieces.size()];
    if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

// The listing sorts by keys of a name's first units, and names with equal
// keys by the keys that follow; its order must be the one CompareFileNames
// gives for any names, however much of them the keys share: units on both
// sides of the key's one-byte and three-byte codes, names about as long as
// a key, sets whose keys differ in many bytes or in few, hundreds of names
// behind a start that ends a key inside a three-byte code, and names that
// share more than a dozen keys.
TEST(PosixFileSearchOrder, ListsInTheOrderOfCompareFileNames) {
  const std::vector<std::string> kUnits = {
      "a", "A", "b", "z", "_", "`", "{", ".", "0", "\xC3\x97" /* U+00D7 */, "\xC3\xBE" /* U+00FE */,
      "\xC3\xBF" /* U+00FF */, "\xC5\xB8" /* U+0178 */, "\xC4\x80", "\xC4\x81",
      "\xE4\xB8\x80", "\xF0\x9F\x8E\xAC", "\xFF", "\\"};
  const std::vector<std::string> kDigits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  const std::vector<std::string> kAscii = {"a", "z", "Z", "_", "`", "{", "0"};
  const std::vector<std::string> kSets[] = {
      DrawnNames(kUnits, 600, 14, "clip0001_shared"),
      DrawnNames(kDigits, 900, 3, ""),  // keys that differ in three bytes
      DrawnNames(kAscii, 900, 16, ""),  // the letters' neighbours, in ASCII keys
      DrawnNames(kUnits, 900, 6, "x\u041A\u043B\u0438\u043F"),
      DrawnNames(kUnits, 300, 4, Repeated("xy\u041A", 40)),  // keys on keys, cut anywhere
  };
  for (const std::vector<std::string>& names : kSets) {
    keotest::TempFolder folder;
    std::vector<std::u16string> expected = {u".", u".."};
    for (const std::string& name : names) {
      std::ofstream(folder / name) << "x";
      WideText wide;
      posix::WideFromName(name.data(), name.size(), &wide);
      expected.emplace_back(wide.begin(), wide.end() - 1);
    }
    std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
      return CompareFileNames(reinterpret_cast<const unsigned short*>(a.data()), a.size(),
                              reinterpret_cast<const unsigned short*>(b.data()), b.size()) < 0;
    });
    EXPECT_EQ(ListedNames(folder), expected) << names.size() << " names";
  }
}

TEST_F(PosixFileSearch, ThroughAMappedDrive) {
  setenv("KEO_DRIVE_Q", Folder().c_str(), 1);
  unsetenv("KEO_DRIVE_R");
  tevUInt32 error = 0;
  EXPECT_EQ(List("Q:\\*.MXF"), (std::vector<std::string>{"A001.MXF", "a002.mxf"}));
  EXPECT_EQ(List("q:/sub/c004.mxf"), std::vector<std::string>{"C004.MXF"});
  EXPECT_TRUE(List("R:\\*", &error).empty());
  EXPECT_EQ(error, 3u) << "an unmapped drive does not exist";
  unsetenv("KEO_DRIVE_Q");
}

TEST_F(PosixFileSearch, NamesThatAreNotUtf8ComeBackByteForByte) {
  const std::string odd = "bad\xFF" "name";
  std::ofstream(mFolder / odd) << "x";
  const std::vector<std::string> listed = List(Folder() + "/bad*");
  ASSERT_EQ(listed, std::vector<std::string>{odd});
  tevUInt32 error = 0;
  EXPECT_EQ(QueryFileAttributes(W(Folder() + "/" + odd).data(), &error), kFileAttributeNormal);
}

// Sets TZ for one test and restores it.
class ZoneTest : public ::testing::Test {
 protected:
  static void Zone(const char* zone) { keotest::ScopedZone::Set(zone); }
  keotest::ScopedZone mZone{"UTC"};
};

TEST_F(ZoneTest, LocalFileTimeAddsTheOffsetInForceNow) {
  const tevUInt64 hour = 3600ull * 10000000ull;
  FileTime local;
  tevUInt32 error = 0;
  Zone("KEO-2");  // two hours east of UTC all year
  ASSERT_TRUE(ConvertToLocalFileTime(FileTime{100 * hour}, &local, &error));
  EXPECT_EQ(local.ticks, 102 * hour);
  Zone("KEO+5");
  ASSERT_TRUE(ConvertToLocalFileTime(FileTime{100 * hour}, &local, &error));
  EXPECT_EQ(local.ticks, 95 * hour);
  EXPECT_FALSE(ConvertToLocalFileTime(FileTime{hour}, &local, &error));
  EXPECT_EQ(error, 87u) << "before 1601";
}

TEST_F(ZoneTest, MakeTime64DecidesDaylightSavingForTheDate) {
  Zone("Europe/Berlin");
  std::tm summer{};
  summer.tm_year = 121, summer.tm_mon = 6, summer.tm_mday = 1, summer.tm_hour = 14;
  summer.tm_isdst = -1;
  EXPECT_EQ(MakeTime64(&summer), 1625140800);
  std::tm winter{};
  winter.tm_year = 121, winter.tm_mon = 0, winter.tm_mday = 15, winter.tm_hour = 13;
  winter.tm_isdst = -1;
  EXPECT_EQ(MakeTime64(&winter), 1610712000);

  Zone("UTC");
  std::tm last{};
  last.tm_year = 1100, last.tm_mon = 11, last.tm_mday = 31, last.tm_hour = 23, last.tm_min = 59;
  last.tm_sec = 59, last.tm_isdst = -1;
  EXPECT_EQ(MakeTime64(&last), 32535215999);
  std::tm beyond = last;
  beyond.tm_sec = 60;
  EXPECT_EQ(MakeTime64(&beyond), -1);
  std::tm before{};
  before.tm_year = 69, before.tm_mon = 11, before.tm_mday = 31, before.tm_hour = 23;
  before.tm_isdst = -1;
  EXPECT_EQ(MakeTime64(&before), -1);
}

}  // namespace
