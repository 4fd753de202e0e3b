// The platform's current directory and volume information on real temporary
// folders: what both platforms answer alike. Drive mapping, mount tables and
// the kinds and serial numbers of POSIX file systems are in
// PosixVolumeTest.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KEOUtilLib/platform/Platform.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace KEO::platform;

// Windows-form UTF-16 of a UTF-8 path, zero-terminated.
WideText W(const std::string& utf8) {
  // Converting through a path yields UTF-16, so characters beyond U+FFFF become surrogate pairs.
  const std::u16string wide = fs::u8path(utf8).u16string();
  WideText text;
  for (char16_t unit : wide) text.push_back(unit == u'/' ? u'\\' : unit);
  // The terminator counts towards the size, which is why `N` drops the last unit on the way back
  // and needs text that holds at least that one.
  text.push_back(0);
  return text;
}

std::string N(const WideText& wide) {
  return fs::path(std::u16string(wide.begin(), wide.end() - 1)).u8string();
}

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The current directory belongs to the whole process, so it is saved and put back around each
// test; otherwise later tests would resolve relative paths elsewhere.
class PlatformCurrentDirectory : public ::testing::Test {
 protected:
  void SetUp() override { mSaved = fs::current_path(); }
  void TearDown() override { fs::current_path(mSaved); }
  fs::path mSaved;
};

TEST_F(PlatformCurrentDirectory, ReadsBackInWindowsFormAndTellsWhatIsMissing) {
  keotest::TempFolder folder;
  fs::create_directories(folder / "Host" / "bin");
  const std::string bin = folder.String() + "/Host/bin";
  ASSERT_EQ(ChangeCurrentDirectory(W(bin).data()), 0u);
  WideText current;
  ASSERT_EQ(ReadCurrentDirectory(&current), 0u);
  // The system may report the directory with symbolic links resolved, so the expected path is made
  // canonical before comparing.
  EXPECT_EQ(N(current), Backslashed(fs::canonical(fs::u8path(bin)).u8string()));
  // A missing last folder gives 2, while a missing folder on the way to it gives 3.
  EXPECT_EQ(ChangeCurrentDirectory(W(folder.String() + "/missing").data()), 2u);
  EXPECT_EQ(ChangeCurrentDirectory(W(folder.String() + "/missing/deeper").data()), 3u);
  ASSERT_EQ(ReadCurrentDirectory(&current), 0u);
  EXPECT_EQ(N(current), Backslashed(fs::canonical(fs::u8path(bin)).u8string()))
      << "a failed change leaves the directory";
}

TEST(PlatformVolume, InformationOfAFolderAndOfOneBelow) {
  keotest::TempFolder folder;
  fs::create_directory(folder / "sub");
  VolumeInformation direct;
  ASSERT_EQ(QueryVolumeInformation(W(folder.String() + "/").data(), &direct), 0u);
  EXPECT_EQ(direct.label.back(), 0) << "zero-terminated";
  EXPECT_GT(direct.maximumComponentLength, 0u);
  // A subfolder lies on the same volume as its parent, so serial number and label must agree.
  VolumeInformation below;
  ASSERT_EQ(QueryVolumeInformation(W(folder.String() + "/sub/").data(), &below), 0u);
  EXPECT_EQ(below.serialNumber, direct.serialNumber);
  EXPECT_EQ(below.label, direct.label);

  VolumeInformation untouched;
  // A marker that both failing queries below must leave in place.
  untouched.serialNumber = 99;
  // Here a missing last folder gives 3, not the 2 that changing the directory gives.
  EXPECT_EQ(QueryVolumeInformation(W(folder.String() + "/missing/").data(), &untouched), 3u);
  const tevUInt32 share = QueryVolumeInformation(W("\\\\nosuchserver\\share\\").data(), &untouched);
#if defined(_WIN32)
  EXPECT_NE(share, 0u) << "the network's own number (Wine's is 66)";
#else
  EXPECT_EQ(share, 3u);
#endif
  EXPECT_EQ(untouched.serialNumber, 99u);
  // The drive type has no separate error; a missing folder is reported as a kind of its own.
  EXPECT_EQ(QueryDriveType(W(folder.String() + "/missing/").data()), kDriveNoRootDir);
}

}  // namespace
