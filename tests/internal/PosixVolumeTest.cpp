// The POSIX path mapping, current directory, mount table and volume
// information, on real temporary folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/Platform.h"
#include "KEOUtilLib/platform/posix/PosixMounts.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"
#include "support/TempFolder.h"

namespace {

using namespace KEO::platform;
using namespace KEO::platform::posix;

// The result ends in a zero unit that size() counts, so data() can go straight to calls that read
// zero-terminated text. That pointer lives only as long as the WideText. In calls such as
// `W(path).data()` the temporary lasts until the end of the full expression, which is long enough
// for the call.
WideText W(const std::string& utf8) {
  WideText wide;
  WideFromNarrow(utf8.data(), utf8.size(), &wide);
  return wide;
}

// Leaves out the terminator that W and the library's readers append. The text must therefore hold
// at least that one unit, since size() - 1 would wrap around on an empty vector.
std::string N(const WideText& wide) { return NarrowFromWide(wide.data(), wide.size() - 1); }

// Works on its own copy of the path. Replacing byte by byte is sound for UTF-8, because the byte
// of `/` never occurs inside a multi-byte sequence.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Six lines but five mounts, since one line is malformed. `\\040` is the table's octal escape for
// a space in a mount point. The two cifs sources differ only in letter case and a final slash, so
// they name the same share and a lookup has to choose between them.
const char kMountInfo[] =
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "40 28 0:45 / /mnt/card\\040one rw,nosuid master:7 - vfat /dev/sdb1 rw\n"
    "41 28 0:46 / /mnt/share rw - cifs //Server/Media rw\n"
    "42 28 0:47 / /mnt/share2 rw - cifs //server/media/ rw\n"
    "this line is not a mount\n"
    "43 28 0:48 / /mnt/ab rw - tmpfs tmpfs rw\n";

// Drives come from KEO_DRIVE_ variables and shares from the parsed table, so the expected paths
// need no real mounts. D is mapped with a final slash to show that joining does not double it:
// `D:\x` gives `/mnt/d/x`. E is unset explicitly, because a value inherited from the environment
// would turn its error case into a success.
TEST(PosixPathMapping, WindowsFormsToPosixPaths) {
  setenv("KEO_DRIVE_C", "/mnt/media", 1);
  setenv("KEO_DRIVE_D", "/mnt/d/", 1);
  unsetenv("KEO_DRIVE_E");
  const std::vector<MountEntry> mounts = ParseMountInfo(kMountInfo);
  static const struct {
    const char* path;
    tevUInt32 error;
    const char* native;
  } kCases[] = {
      {"C:\\Media\\A001.MXF", 0, "/mnt/media/Media/A001.MXF"},
      {"c:/Media/", 0, "/mnt/media/Media/"},
      {"C:\\", 0, "/mnt/media"},
      {"C:", 0, "/mnt/media"},
      {"D:\\x", 0, "/mnt/d/x"},
      {"E:\\x", 3, ""},
      {"\\tmp\\x", 0, "/tmp/x"},
      {"/tmp/x", 0, "/tmp/x"},
      {"rel\\a/b", 0, "rel/a/b"},
      {"\\\\?\\C:\\Media", 0, "/mnt/media/Media"},
      {"\\\\server\\MEDIA\\clips\\A.MXF", 0, "/mnt/share2/clips/A.MXF"},  // the later mount
      {"//server/media", 0, "/mnt/share2"},
      {"\\\\?\\UNC\\server\\media\\x", 0, "/mnt/share2/x"},
      {"\\\\other\\media\\x", 3, ""},
      {"\\\\server", 3, ""},
      {"\\\\server\\\\x", 3, ""},
      // `..` below a drive or share stops at the folder it is mapped to.
      {"C:\\..\\other", 0, "/mnt/media/other"},
      {"C:\\a\\..\\..\\..\\b\\", 0, "/mnt/media/b/"},
      {"c:/a/./b/..", 0, "/mnt/media/a"},
      {"C:\\..", 0, "/mnt/media"},
      {"C:\\Reel..2\\...\\x", 0, "/mnt/media/Reel..2/.../x"},
      {"\\\\server\\media\\..\\..\\x", 0, "/mnt/share2/x"},
      {"\\\\?\\C:\\..\\x", 0, "/mnt/media/x"},
      {"/tmp/a/../x", 0, "/tmp/a/../x"},  // a POSIX path keeps the system's own `..`
  };
  for (const auto& c : kCases) {
    // A marker that no case expects as a path. It has to survive each failing call, which shows
    // that the output is written only on success.
    std::string native = "untouched";
    EXPECT_EQ(ToNativePath(c.path, mounts, &native), c.error) << c.path;
    EXPECT_EQ(native, c.error == 0 ? c.native : "untouched") << c.path;
  }
  std::string native;
  // The overload without a mount list takes wide text. The two bytes of the accented letter must
  // come out of UTF-16 as they went in.
  EXPECT_EQ(ToNativePath(W("C:\\M\xC3\xA9" "dia").data(), &native), 0u);
  EXPECT_EQ(native, "/mnt/media/M\xC3\xA9" "dia");
  // The environment belongs to the whole process, so a mapping left behind would reach the tests
  // that run later.
  unsetenv("KEO_DRIVE_C");
  unsetenv("KEO_DRIVE_D");
}

// A listed name comes back through a path to the same bytes, and no two
// names share a text: `\` inside a name, U+F05C written as such, and the
// bytes that are not UTF-8 each keep their own form.
TEST(PosixPathText, NamesMapOneToOne) {
  // Bytes that are not accepted as text become the lone low surrogate 0xDC00 plus the byte, so FF
  // turns into U+DCFF. U+F05C stands for a backslash in a name, so a name that really holds the
  // bytes EF 81 9C has to take this byte form too, or it would collide with the backslash.
  static const struct {
    const char* name;
    std::u16string wide;
  } kCases[] = {
      {"a\\b.mxf", u"a\uF05Cb.mxf"},
      {"a\xEF\x81\x9C" "b.mxf", u"a\xDCEF\xDC81\xDC9C" "b.mxf"},
      {"a/b.mxf", u"a/b.mxf"},
      {"\\\\", u"\uF05C\uF05C"},
      {"bad\xFF", u"bad\xDCFF"},
      {"\xEF\x81", u"\xDCEF\xDC81"},          // a cut sequence
      {"\xEF\x81\x9D", u"\uF05D"},            // its neighbour is itself
      {"M\xC3\xA9" "dia", u"M\u00E9" "dia"},
      // Longer names go eight bytes at a time while they are plain ASCII.
      {"A001C002", u"A001C002"},
      {"A001C00\\", u"A001C00\uF05C"},
      {"A001C002.MXF\\x", u"A001C002.MXF\uF05Cx"},
      {"Clip\xFF" "0001.mxf", u"Clip\xDCFF" "0001.mxf"},
      {"\xD0\x9A\xD0\xBB\xD0\xB8\xD0\xBF" "0001234.mxf", u"\u041A\u043B\u0438\u043F" "0001234.mxf"},
  };
  for (const auto& c : kCases) {
    WideText wide;
    // strlen can measure the names because none of them holds a zero byte.
    WideFromName(c.name, std::strlen(c.name), &wide);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end() - 1), c.wide) << c.name;
    // Getting the same bytes back is what rules out two names sharing one text.
    EXPECT_EQ(NameFromWide(wide.data(), wide.size() - 1), c.name);
  }
  // In a path, `\` and `/` separate and U+F05C is the byte `\`.
  const std::u16string path = u"C:\\Reel\uF05C" "1/a\xDCEF\xDC81\xDC9C";
  setenv("KEO_DRIVE_C", "/mnt/media", 1);
  std::string native;
  // The joined string is a temporary that lives until the call returns. U+F05C arrives as a
  // backslash inside the folder name, while the real `\` and `/` both become separators.
  EXPECT_EQ(ToNativePath(reinterpret_cast<const unsigned short*>((path + u'\0').data()), &native), 0u);
  EXPECT_EQ(native, "/mnt/media/Reel\\1/a\xEF\x81\x9C");
  unsetenv("KEO_DRIVE_C");
}

TEST(PosixPathText, Utf16AndBackLoseNothing) {
  // The last three names are ill-formed UTF-8: a stray byte, an overlong form and an encoded
  // surrogate. They must return byte for byte, not as replacement characters.
  static const char* const kNames[] = {"plain", "M\u00E9dia", "\U0001F3AC clip",
                                       "bad\xFF", "\xC0\xAF", "\xED\xA0\x80"};
  for (const char* name : kNames) EXPECT_EQ(N(W(name)), name);
  EXPECT_EQ(W("\xF0\x9F\x8E\xAC").size(), 3u) << "a surrogate pair and the terminator";
  // A lone high surrogate stands for no byte, unlike the U+DCxx units used for undecodable ones,
  // so it becomes U+FFFD, which is EF BF BD in UTF-8.
  const unsigned short lone[] = {'a', 0xD800, 'b'};
  EXPECT_EQ(NarrowFromWide(lone, 3), "a\xEF\xBF\xBD" "b");
}

TEST(PosixMountTable, ParsesAndFindsTheHoldingMount) {
  const std::vector<MountEntry> mounts = ParseMountInfo(kMountInfo);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/card one");
  EXPECT_EQ(mounts[1].type, "vfat");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].device, makedev(0, 45));
  // Compares addresses: the result points into the vector passed in and is valid only while that
  // vector is alive and unchanged.
  EXPECT_EQ(FindMountFor(mounts, "/mnt/card one/DCIM", makedev(0, 45)), &mounts[1]);
  EXPECT_EQ(FindMountFor(mounts, "/mnt/abc", makedev(254, 0)), &mounts[0]) << "not below /mnt/ab";
  EXPECT_EQ(FindMountFor(mounts, "/mnt/ab/x", makedev(0, 48)), &mounts[4]);
  // The device matches the last mount, yet a relative path lies below no mount point, so the
  // result is null.
  EXPECT_EQ(FindMountFor(mounts, "relative", makedev(0, 48)), nullptr);
  EXPECT_TRUE(IsNetworkFileSystem("cifs"));
  EXPECT_FALSE(IsNetworkFileSystem("ext4"));
}

// The serial is 32 bits taken from identifiers of different lengths. The short form joins its two
// halves, sixteen digits keep the low eight (0123456789ABCDEF gives 89ABCDEF), and the long form
// keeps its first eight.
TEST(PosixMountTable, SerialNumbersFromFileSystemIdentifiers) {
  static const struct {
    const char* uuid;
    bool ok;
    tevUInt32 serial;
  } kCases[] = {
      {"ABCD-1234", true, 0xABCD1234},                              // FAT, exFAT
      {"0123456789ABCDEF", true, 0x89ABCDEF},                       // NTFS
      {"3f0f4a1c-5b6e-4d2a-9c1d-0e2f3a4b5c6d", true, 0x3F0F4A1C},   // ext4 and others
      {"xyz", false, 0},
      {"", false, 0},
      {"1234", false, 0},
  };
  for (const auto& c : kCases) {
    tevUInt32 serial = 7;
    EXPECT_EQ(SerialFromUuidText(c.uuid, &serial), c.ok) << c.uuid;
    // The serial is compared only after success; this test sets no rule for its value after a
    // failure.
    if (c.ok) {
      EXPECT_EQ(serial, c.serial) << c.uuid;
    }
  }
  EXPECT_EQ(UnescapeUdevName("MY\\x20CARD"), "MY CARD");
  // An escape cut short after one hex digit is kept as written.
  EXPECT_EQ(UnescapeUdevName("A\\x2"), "A\\x2");
}

// Restores the current directory at the end of a test.
class CurrentDirectoryTest : public ::testing::Test {
 protected:
  // The current directory is shared by the whole process. The saved path is absolute, so TearDown
  // can return to it from wherever the test body ended.
  void SetUp() override { mSaved = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(mSaved); }
  std::filesystem::path mSaved;
};

TEST_F(CurrentDirectoryTest, ReadsBackInWindowsForm) {
  keotest::TempFolder folder;
  std::filesystem::create_directories(folder / "Host" / "bin");
  const std::string bin = (folder / "Host" / "bin").string();
  ASSERT_EQ(ChangeCurrentDirectory(W(Backslashed(bin)).data()), 0u);
  WideText current;
  ASSERT_EQ(ReadCurrentDirectory(&current), 0u);
  // The system reports the current directory with symbolic links resolved, so the expected path
  // must be canonical in case the temporary folder is reached through a link.
  EXPECT_EQ(N(current), Backslashed(std::filesystem::canonical(bin).string()));

  ASSERT_EQ(ChangeCurrentDirectory(W("/").data()), 0u);
  ASSERT_EQ(ReadCurrentDirectory(&current), 0u);
  EXPECT_EQ(N(current), "\\");

  setenv("KEO_DRIVE_Q", folder.String().c_str(), 1);
  EXPECT_EQ(ChangeCurrentDirectory(W("Q:\\Host").data()), 0u);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder / "Host"));
  unsetenv("KEO_DRIVE_Q");
  // The same call succeeded a moment ago, so the drive variable is looked up anew on each call.
  EXPECT_EQ(ChangeCurrentDirectory(W("Q:\\Host").data()), 3u);
  // A missing last component gives 2, a missing parent gives 3.
  EXPECT_EQ(ChangeCurrentDirectory(W(folder.String() + "/missing").data()), 2u);
  EXPECT_EQ(ChangeCurrentDirectory(W(folder.String() + "/missing/deeper").data()), 3u);
}

TEST_F(CurrentDirectoryTest, ARemovedDirectoryIsNotFound) {
  keotest::TempFolder folder;
  const std::filesystem::path gone = folder / "gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  // Linux lets a process remove its own current directory; after that the path can no longer be
  // read.
  std::filesystem::remove(gone);
  WideText current;
  EXPECT_EQ(ReadCurrentDirectory(&current), 2u);
}

// The kind the file system under `path` should have, when the test can tell.
bool ExpectedKind(const std::string& path, DriveType* kind) {
  struct statfs fileSystem;
  if (statfs(path.c_str(), &fileSystem) != 0) return false;
  // The field is signed, and the ramfs number has its top bit set, so where the field has 32 bits
  // it would be negative and miss its label without the cast.
  switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case 0x01021994:  // tmpfs
    case 0x858458f6:  // ramfs
      *kind = kDriveRAMDisk;
      return true;
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      *kind = kDriveFixed;
      return true;
    default:
      // For other file systems the test has no expectation, and the caller passes over the path.
      return false;
  }
}

TEST(PosixVolume, KindOfDiskAndMemoryFolders) {
  keotest::TempFolder folder;
  // /dev/shm is usually a tmpfs, so the memory case is normally covered even when temporary
  // folders are on disk.
  for (const std::string& path : {folder.String(), std::string("/dev/shm")}) {
    DriveType expected;
    if (!ExpectedKind(path, &expected)) continue;
    EXPECT_EQ(QueryDriveType(W(path).data()), expected) << path;
  }
  EXPECT_EQ(QueryDriveType(W(folder.String() + "/missing").data()), kDriveNoRootDir);
  unsetenv("KEO_DRIVE_R");
  EXPECT_EQ(QueryDriveType(W("R:\\").data()), kDriveNoRootDir);
}

TEST(PosixVolume, InformationOfAFolderAndOfItsDrive) {
  keotest::TempFolder folder;
  std::filesystem::create_directory(folder / "sub");
  VolumeInformation direct;
  ASSERT_EQ(QueryVolumeInformation(W(folder.String()).data(), &direct), 0u);
  // Even a volume without a label must hold the terminator, as back() needs a non-empty vector.
  EXPECT_EQ(direct.label.back(), 0) << "zero-terminated";
  EXPECT_GT(direct.maximumComponentLength, 0u);

  setenv("KEO_DRIVE_Q", folder.String().c_str(), 1);
  VolumeInformation drive;
  ASSERT_EQ(QueryVolumeInformation(W("Q:\\").data(), &drive), 0u);
  EXPECT_EQ(drive.serialNumber, direct.serialNumber);
  EXPECT_EQ(drive.label, direct.label);
  VolumeInformation below;
  ASSERT_EQ(QueryVolumeInformation(W("Q:\\sub\\").data(), &below), 0u);
  EXPECT_EQ(below.serialNumber, direct.serialNumber);
  unsetenv("KEO_DRIVE_Q");

  VolumeInformation untouched;
  // A marker value: the three failing queries below must leave it as it is. Q is already unset
  // here, so the first of them meets an unmapped drive.
  untouched.serialNumber = 99;
  EXPECT_EQ(QueryVolumeInformation(W("Q:\\").data(), &untouched), 3u);
  // A missing folder gives 3 here, whereas changing the current directory to one gives 2.
  EXPECT_EQ(QueryVolumeInformation(W(folder.String() + "/missing").data(), &untouched), 3u);
  EXPECT_EQ(QueryVolumeInformation(W("\\\\nosuchserver\\share\\").data(), &untouched), 3u);
  EXPECT_EQ(untouched.serialNumber, 99u);
}

TEST(PosixVolume, SerialNumberIsTheFileSystemIdentifier) {
  keotest::TempFolder folder;
  struct stat status;
  ASSERT_EQ(stat(folder.String().c_str(), &status), 0);
  // With an error code the iterator starts out at its end if the folder cannot be opened, so a
  // machine without these links reaches the skip below instead of throwing.
  std::error_code error;
  std::string uuid;
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat target;
    // stat follows the link to the block device, whose own number is in st_rdev. It equals the
    // st_dev of files stored on that device.
    if (stat(link.path().c_str(), &target) == 0 && target.st_rdev == status.st_dev)
      uuid = link.path().filename().string();
  }
  if (uuid.empty())
    GTEST_SKIP() << "no /dev/disk/by-uuid link for the temporary folder's device (no udev here)";
  tevUInt32 expected = 0;
  ASSERT_TRUE(SerialFromUuidText(uuid, &expected)) << uuid;
  VolumeInformation information;
  ASSERT_EQ(QueryVolumeInformation(W(folder.String()).data(), &information), 0u);
  EXPECT_EQ(information.serialNumber, expected) << uuid;
}

}  // namespace
