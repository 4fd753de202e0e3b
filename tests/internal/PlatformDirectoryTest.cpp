// The platform file search, attributes, file times and their fields, on real
// temporary folders: what both platforms answer alike. The attribute bits
// beyond directory and read-only are the system's on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/Platform.h"
#include "support/NativeVolume.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace KEO::platform;

WideText W(const std::string& utf8) {
  const std::u16string wide = fs::u8path(utf8).u16string();
  WideText text(wide.begin(), wide.end());
  text.push_back(0);
  return text;
}

std::string N(const unsigned short* text, std::size_t length) {
  return fs::path(std::u16string(text, text + length)).u8string();
}

void Write(const fs::path& path, const char* content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The attribute bits both platforms decide alike. Windows adds bits of its
// own (archive for a file that was written, for one) where POSIX says normal.
tevUInt32 Kind(tevUInt32 attributes) {
#if defined(_WIN32)
  if (attributes != kInvalidFileAttributes)
    attributes &= kFileAttributeDirectory | kFileAttributeReadOnly;
#endif
  return attributes;
}

class PlatformFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A001.MXF", "a002.mxf", "B003.wav", "readme", "_x", "Zed"})
      Write(mFolder / name, "x");
    fs::create_directory(mFolder / "sub");
    Write(mFolder / "sub" / "C004.MXF", "x");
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

TEST_F(PlatformFileSearch, ListsDotsFirstThenNtfsOrder) {
  const std::vector<std::string> expected = {".",        "..",     "A001.MXF", "a002.mxf", "B003.wav",
                                             "readme",   "sub",    "Zed",      "_x"};
  EXPECT_EQ(List(Folder() + "/*"), expected);
  std::string backslashed = Folder() + "\\*";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(List(backslashed), expected);
}

// Names in the order listed: units compared one by one, each upper-cased as
// Windows' case table does over the whole BMP. Most pairs list lower case
// first though their raw units say otherwise. Units beyond the BMP are
// compared raw, so surrogates sort below the full-width forms.
TEST_F(PlatformFileSearch, NamesBeyondLatinInNtfsOrder) {
  const std::vector<std::string> names = {
      "Ja",          "\u00B5",       // micro sign, kept: its upper case is mu's
      "\u00C0",      "\u0131",       // dotless i, kept: its upper case is i's
      "\u01CEa",     "\u01CDb",      // Latin with caron
      "\u03AC",      "\u0388",       // Greek with tonos
      "\u03A4",      "\u03C2",       // final sigma, kept: its upper case is sigma's
      "\u0451",      "\u0402",       // Cyrillic
      "\u0561",      "\u0532",       // Armenian
      "\uAB70",      "\u13A1",       // Cherokee, whose lower case lies above its upper
      "\u10D0",      "\u1C91",       // Georgian
      "\u24D0",      "\u24B7",       // circled letters
      "\u2C30",      "\u2C01",       // Glagolitic
      "\U00010400b", "\U00010428a",  // Deseret: upper and lower, neither upper-cased
      "\uFF41",      "\uFF22",       // full-width
  };
  fs::create_directory(mFolder / "scripts");
  for (const std::string& name : names) Write(mFolder / ("scripts/" + name), "x");
  std::vector<std::string> expected = {".", ".."};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(List(Folder() + "/scripts/*"), expected);
}

TEST_F(PlatformFileSearch, PatternsAndPlainNames) {
  tevUInt32 error = 0;
  EXPECT_EQ(List(Folder() + "/*.mxf"), (std::vector<std::string>{"A001.MXF", "a002.mxf"}));
  EXPECT_EQ(List(Folder() + "/b003.WAV"), std::vector<std::string>{"B003.wav"});
  EXPECT_EQ(List(Folder() + "/sub/*"), (std::vector<std::string>{".", "..", "C004.MXF"}));
  EXPECT_TRUE(List(Folder() + "/nothing*", &error).empty());
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(List(Folder() + "/missing/*", &error).empty());
  EXPECT_EQ(error, 3u);
  EXPECT_TRUE(List(Folder() + "/A001.MXF/*", &error).empty());
#if defined(_WIN32)
  // The system's own answer here: Wine's is 123, an invalid name.
  EXPECT_NE(error, 0u) << "a file is no folder";
#else
  EXPECT_EQ(error, 3u) << "a file is no folder";
#endif
  EXPECT_TRUE(List(Folder() + "/", &error).empty());
  EXPECT_EQ(error, 2u) << "no name after the folder";
}

TEST_F(PlatformFileSearch, TellsDirectoriesFromFiles) {
  int expected = 9;
#if !defined(_WIN32)
  fs::create_directory_symlink(mFolder / "sub", mFolder / "link");
  ++expected;
#endif
  const WideText pattern = W(Folder() + "/*");
  FindData entry;
  tevUInt32 error = 0;
  UniqueFindHandle search(StartFileSearch(pattern.data(), &entry, &error));
  ASSERT_NE(search, nullptr);
  int seen = 0;
  do {
    const std::string name = N(entry.fileName, entry.fileNameLength);
    const bool directory = name == "." || name == ".." || name == "sub" || name == "link";
    EXPECT_EQ(Kind(entry.attributes), Kind(directory ? kFileAttributeDirectory : kFileAttributeNormal))
        << name;
    ++seen;
  } while (ContinueFileSearch(search.get(), &entry, &error));
  EXPECT_EQ(seen, expected);
}

TEST(PlatformFileSearchHandle, NullSearchIsAnInvalidHandle) {
  FindData entry;
  tevUInt32 error = 0;
  EXPECT_FALSE(ContinueFileSearch(nullptr, &entry, &error));
  EXPECT_EQ(error, 6u);
  EndFileSearch(nullptr);
}

TEST(PlatformFileAttributes, KindsAndErrors) {
  keotest::TempFolder folder;
  const std::string file = folder.String() + "/file";
  const std::string locked = folder.String() + "/locked";
  Write(folder / "file", "12345");
  Write(folder / "locked", "x");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read);
  tevUInt32 error = 0;
  EXPECT_EQ(Kind(QueryFileAttributes(W(folder.String()).data(), &error)), kFileAttributeDirectory);
  EXPECT_EQ(Kind(QueryFileAttributes(W(file).data(), &error)), Kind(kFileAttributeNormal));
  EXPECT_EQ(Kind(QueryFileAttributes(W(locked).data(), &error)), kFileAttributeReadOnly);
  EXPECT_EQ(QueryFileAttributes(W(folder.String() + "/missing").data(), &error),
            kInvalidFileAttributes);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(QueryFileAttributes(W(folder.String() + "/missing/file").data(), &error),
            kInvalidFileAttributes);
  EXPECT_EQ(error, 3u);

  FileAttributeData data;
  ASSERT_TRUE(QueryFileAttributeData(W(file).data(), &data, &error));
  EXPECT_EQ(data.size, 5u);
  EXPECT_FALSE(QueryFileAttributeData(W(folder.String() + "/missing").data(), &data, &error));
  EXPECT_EQ(error, 2u);
  // A read-only file would keep the folder from being removed on Windows.
  fs::permissions(folder / "locked", fs::perms::owner_write, fs::perm_options::add);
}

TEST(PlatformFileTimes, LastWriteTimeCountsFrom1601) {
  keotest::TempFolder folder;
  const std::string file = folder.String() + "/dated";
  Write(folder / "dated", "x");
  ASSERT_TRUE(keotest::SetModificationTime(file, 1625140800, 500000000));
  FileAttributeData data;
  tevUInt32 error = 0;
  ASSERT_TRUE(QueryFileAttributeData(W(file).data(), &data, &error));
  EXPECT_EQ(data.lastWriteTime.ticks, (1625140800ull + 11644473600ull) * 10000000ull + 5000000ull);
}

TEST(PlatformFileTimes, SystemTimeFields) {
  // Seconds from `date -u -d ... +%s`, plus the 1601-to-1970 span.
  static const struct {
    tevUInt64 ticks;
    unsigned short year, month, dayOfWeek, day, hour, minute, second, milliseconds;
  } kCases[] = {
      {0, 1601, 1, 1, 1, 0, 0, 0, 0},
      {11644473600ull * 10000000ull, 1970, 1, 4, 1, 0, 0, 0, 0},
      {(1709214330ull + 11644473600ull) * 10000000ull + 1234567, 2024, 2, 4, 29, 13, 45, 30, 123},
      {0x7FFFFFFFFFFFFFFFull, 30828, 9, 4, 14, 2, 48, 5, 477},
  };
  for (const auto& c : kCases) {
    SystemTime fields;
    tevUInt32 error = 0;
    ASSERT_TRUE(ConvertToSystemTime(FileTime{c.ticks}, &fields, &error)) << c.ticks;
    EXPECT_EQ(fields.year, c.year);
    EXPECT_EQ(fields.month, c.month);
    EXPECT_EQ(fields.dayOfWeek, c.dayOfWeek);
    EXPECT_EQ(fields.day, c.day);
    EXPECT_EQ(fields.hour, c.hour);
    EXPECT_EQ(fields.minute, c.minute);
    EXPECT_EQ(fields.second, c.second);
    EXPECT_EQ(fields.milliseconds, c.milliseconds);
  }
  SystemTime fields;
  tevUInt32 error = 0;
  EXPECT_FALSE(ConvertToSystemTime(FileTime{0x8000000000000000ull}, &fields, &error));
  EXPECT_EQ(error, 87u);
}

}  // namespace
