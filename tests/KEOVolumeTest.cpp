// KEOVolume on real temporary folder trees: roots and their resolution, the
// separator, volume information, directory walking, listing, dates, and
// the messages the volume logs. On POSIX the tree is reached through drive
// C: mapped to it (KEO_DRIVE_C); on Windows through its own path, so the
// drive-form cases name the tree's folder instead of a drive root.

#include "KEOUtilLib/KEOVolume.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/statfs.h>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "TEVReferenceHost.h"
#include "support/Environment.h"
#include "support/LogText.h"
#include "support/NativeVolume.h"
#include "support/Outcome.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

namespace fs = std::filesystem;
using KEO::KEOString;
using KEO::KEOVolume;
using keotest::Native;
using keotest::U8;

// Turns an exception into a value a test can compare: S_OK means nothing was thrown, any other
// value is the thrown tevInt32. The operation's own result is discarded, and an exception of
// another type passes through and fails the test.
template <class Operation>
tevInt32 ThrownBy(Operation operation) {
  try {
    operation();
  } catch (tevInt32 code) {
    return code;
  }
  return S_OK;
}

// Works on a copy and swaps separators, nothing more: /tmp/t/Media becomes \tmp\t\Media, with no
// drive added.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The reverse of Backslashed. It replaces backslashes wherever they stand, so on POSIX it must not
// be given a path whose names contain real ones.
std::string Slashed(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The temporary stream closes at the end of the statement, so the content is written before a
// volume looks at the file. The parent folder must exist already, and a failed write goes
// unreported here.
void Write(const std::string& path, const char* content) {
  std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

// This changes the whole process, not one volume, which is why the fixture saves the directory in
// SetUp and restores it in TearDown.
void ChangeDirectory(const std::string& path) { fs::current_path(fs::u8path(path)); }

// For a share the number in "err = N" is the network's own on Windows (Wine
// and Windows differ there), so there only that it is non-zero is compared.
std::vector<std::string> SystemErrorsMasked(std::vector<std::string> messages) {
#if defined(_WIN32)
  // The first digit may not be 0, so a message with "err = 0" stays unmasked and still fails the
  // comparison with "err = N".
  static const std::regex kError("err = [1-9][0-9]*");
  // A message is masked when the path after " on " starts with two backslashes, so the number in a
  // message about a drive letter is still compared exactly.
  for (std::string& message : messages)
    if (message.find(" on \\\\") != std::string::npos)
      message = std::regex_replace(message, kError, "err = N");
#endif
  return messages;
}

#if !defined(_WIN32)
// The kind a folder's file system should give, when the test can tell.
bool ExpectedKind(const std::string& path, KEO::_KEOVolumeType* kind) {
  // A false result leaves *kind unwritten, so callers must test the result before they read it.
  struct statfs fileSystem;
  if (statfs(path.c_str(), &fileSystem) != 0) return false;
  // The type of f_type differs between platforms. The cast gives one unsigned type that can hold
  // constants such as 0x9123683E, which is above the largest signed 32-bit value.
  switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case 0x01021994:  // tmpfs: a RAM disk
      *kind = KEO::kKEOVolumeTypeUnknown;
      return true;
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      *kind = KEO::kKEOVolumeTypeFixed;
      return true;
    // For a file system not in the list the test has no opinion, and the caller skips its
    // comparison instead of failing.
    default:
      return false;
  }
}
#endif

// Gives each test a started library and a fresh tree with Media and Host side by side. Expected
// paths are built from mTree with Posix, Windows and Top, strings from the volume are read and
// released with Take, and Messages shows what was logged.
class KEOVolumeTest : public keotest::StartedLibraryTest {
 protected:
  void SetUp() override {
    keotest::StartedLibraryTest::SetUp();
    // Has to be read before the test body runs, because several tests change the current
    // directory.
    mSavedDirectory = fs::current_path();
    mTree = Slashed(fs::canonical(mFolder.Path()).u8string());
    // Each path creates its parents too, so Media/a/b also gives Media/a. Host/bin is the place
    // from which the relative roots climb.
    for (const char* folder : {"Media/Clips/Reel/Day1", "Media/a/b", "Media/old..new", "Host/bin"})
      fs::create_directories(fs::u8path(Posix(folder)));
    // The mixed upper and lower case is deliberate: the listing tests rely on it to show that
    // order and patterns ignore case.
    for (const char* file : {"A001.MXF", "a002.mxf", "B003.wav", "readme"})
      Write(Posix("Media/") + file, "data");
#if !defined(_WIN32)
    // From here C:\Media reaches the Media folder of the tree. The variable must be set before a
    // test builds its volume from Top().
    keotest::SetVariable("KEO_DRIVE_C", mTree);
    // A value inherited from the environment would let Z: reach something, and UnmappedDrive
    // counts on it reaching nothing.
    keotest::RemoveVariable("KEO_DRIVE_Z");
#endif
  }
  void TearDown() override {
    // Members are destroyed after TearDown, so the process has left the tree before mFolder goes.
    // Windows will not delete a directory that is some process's current one.
    fs::current_path(mSavedDirectory);
#if !defined(_WIN32)
    keotest::RemoveVariable("KEO_DRIVE_C");
#endif
    keotest::StartedLibraryTest::TearDown();
  }

  // A folder of the tree with slashes (/tmp/keo-test-1/Media, or
  // C:/users/me/Temp/keo-test-1/Media on Windows), and its Windows form.
  std::string Posix(const std::string& below) const { return mTree + "/" + below; }
  std::string Windows(const std::string& below) const { return Backslashed(Posix(below)); }
  // The drive-form top of the tree, to which \Media is appended: C: mapped
  // on POSIX, the tree's own folder on Windows. `separator` is the one the
  // tree's path uses on Windows.
  std::string Top(char separator = '\\') const {
#if defined(_WIN32)
    // Only this branch uses the separator: mTree is already written with slashes, so the backslash
    // form is the one that needs converting.
    return separator == '/' ? mTree : Backslashed(mTree);
#else
    (void)separator;
    return "C:";
#endif
  }
  // A drive letter that reaches nothing.
  static std::string UnmappedDrive() {
#if defined(_WIN32)
    // The result can be empty when every letter is taken, so the caller has to check it before
    // building a path from it.
    return keotest::UnusedDriveLetter();
#else
    return "Z:";
#endif
  }

  // Takes over `string` and reads it as UTF-8; "<null>" for null.
  static std::string Take(ITEVString* string) {
    // Handled first because a null string is a normal answer here: no root, no label, or the end
    // of a listing.
    if (string == nullptr) return "<null>";
    // The 1 makes held adopt the reference the getter handed out, so it is released on return. The
    // pointer must not be used after Take unless the caller has another reference.
    const KEOString held(string, 1);
    KEOString utf8(kTEVUnicodeTypeUTF8, string);
    // The returned std::string is built before utf8 and held are destroyed at the closing brace,
    // so it does not depend on them.
    return keotest::Str(utf8.GetUTF8String());
  }

  // The volume's messages since start-up: "level|text", the source location
  // that ends each one checked and written as "@".
  std::vector<std::string> Messages() {
    // The log is read from its beginning on each call, so the result grows during a test.
    // Comparisons therefore name every message so far, not just the latest.
    std::ifstream in(TEVLogFilePath(mHost.RealFactory()));
    std::vector<std::string> messages;
    std::string line;
    // Four fields divided by tabs: the first is ignored, then come the level, the component and
    // the text. The last group takes the rest of the line, further tabs included.
    static const std::regex kLine("[^\t]*\t([0-9]+)\t([^\t]*)\t(.*)");
    // The source file by its path within the project, on every system.
    static const std::regex kLocation(" source/utils/KEOUtilLib/KEOVolume\\.cpp\\([0-9]+\\)$");
    while (std::getline(in, line)) {
      std::smatch parts;
      // Lines of another shape are passed over without failing the test.
      if (!std::regex_match(line, parts, kLine)) continue;
      if (parts[3] == "KEOUtilLib initialized") continue;
      // A message from any other component fails the test here, so the returned text does not need
      // to carry the component.
      EXPECT_EQ(parts[2], "KEOUtilLib") << line;
      const std::string message = keotest::UnescapedLogText(parts[3]);
      std::smatch location;
      std::string text = message;
      // The match begins at the space before "source", and the + 1 keeps that space: "err = 3,
      // source/utils/..." becomes "err = 3, @". A message without a location gets no "@" and so
      // fails the comparison.
      if (std::regex_search(message, location, kLocation))
        text = message.substr(0, static_cast<std::size_t>(location.position(0)) + 1) + "@";
      messages.push_back(std::string(parts[1]) + "|" + text);
    }
    return messages;
  }

  // Declared before mTree and mSavedDirectory, and constructed before SetUp runs, which takes its
  // path from here.
  keotest::TempFolder mFolder;
  // The resolved path of mFolder, with slashes and no separator at the end; Posix adds the slash
  // before the part below.
  std::string mTree;
  fs::path mSavedDirectory;
};

// A plain TEST without the fixture, so nothing has started the library when the constructor runs.
TEST(KEOVolumeStart, NeedsAStartedLibrary) {
  EXPECT_EQ(ThrownBy([] { KEOVolume volume; }), KEO_E_NOT_INITIALIZED);
}

TEST_F(KEOVolumeTest, WithoutARoot) {
  KEOVolume volume;
  EXPECT_EQ(volume.GetRoot(), nullptr);
  EXPECT_EQ(volume.GetPathSeparator(), nullptr);
  EXPECT_EQ(volume.GetVolumeLabel(), nullptr);
  EXPECT_EQ(volume.GetVolumeSerialNumber(), 0u);
  EXPECT_EQ(volume.GetVolumeType(), KEO::kKEOVolumeTypeUnknown);
  // GetFullPath throws without a root, whereas the getters above answer null, zero or unknown.
  EXPECT_EQ(ThrownBy([&] { volume.GetFullPath(); }), KEO_E_NOT_INITIALIZED);
  // Going back to the root succeeds even when there is none, because null asks for no directory to
  // be found.
  EXPECT_EQ(volume.ChangeDir(nullptr), S_OK);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeTest, RootsAndTheirSeparators) {
  ChangeDirectory(Posix("Host/bin"));
  const struct {
    std::string root, stored, separator;
  } kCases[] = {
      {Posix("Media"), Windows("Media"), "/"},
      {Windows("Media") + "\\", Windows("Media") + "\\", "\\"},
      {"/", "\\", "/"},
      {Top() + "\\Media\\", Top() + "\\Media\\", "\\"},
      {Top('/') + "/Media/", Top() + "\\Media\\", "/"},
      {"..\\Media\\", Windows("Host\\Media\\"), "\\"},
      {"..\\..\\Media", Windows("Media"), "\\"},
      {".\\Clips\\..\\Media\\", Windows("Host\\bin\\Media\\"), "\\"},
      {Top() + "\\Media\\..\\Host\\", Top() + "\\Host\\", "\\"},
      {"\\\\server\\share\\clips", "\\\\server\\share\\clips", "\\"},
#if !defined(_WIN32)
      // The slash is a separator of units too where it is the primary one.
      {"../Media/", Windows("Host\\Media\\"), "\\"},
      {Posix("Media/./Clips/../a"), Windows("Media\\a"), "\\"},
#endif
  };
  // On POSIX the stored root and the separator read with slashes only.
  for (const auto& c : kCases) {
    KEOString root(U8(c.root.c_str()));
    KEOVolume volume(root.InArg());
    EXPECT_EQ(Take(volume.GetRoot()), Native(c.stored)) << c.root;
    EXPECT_EQ(Take(volume.GetPathSeparator()), Native(c.separator)) << c.root;
  }
#if defined(_WIN32)
  // "../Media" is refused on Windows, where a relative root must be written with backslashes; the
  // POSIX rows above accept the slash form. A bare name or a lone letter is refused on both.
  const char* const kUnusable[] = {"Media", "../Media", "", "C"};
#else
  const char* const kUnusable[] = {"Media", "", "C"};
#endif
  for (const char* unusable : kUnusable) {
    KEOString root(U8(unusable));
    EXPECT_EQ(ThrownBy([&] { KEOVolume volume(root.InArg()); }), KEO_E_INVALID_PATH) << unusable;
  }
}

TEST_F(KEOVolumeTest, ClimbingFromTheTopOfTheCurrentDirectory) {
  // The top is / on POSIX and the drive's root (C:\\) on Windows.
  const fs::path top = fs::current_path().root_path();
  fs::current_path(top);
  KEOString root(U8("..\\Media"));
  KEOVolume volume(root.InArg());
  EXPECT_EQ(Take(volume.GetRoot()), Native(top.root_name().u8string() + "\\Media"));
}

TEST_F(KEOVolumeTest, VolumeInformationOfFoldersAndDrives) {
  // The same folder is reached by its full path and by its drive form, so both volumes must report
  // the same serial number and type.
  KEOString folder(U8(Posix("Media").c_str()));
  KEOVolume byFolder(folder.InArg());
  KEOString drive(U8((Top() + "\\Media\\").c_str()));
  KEOVolume byDrive(drive.InArg());
  EXPECT_EQ(byDrive.GetVolumeSerialNumber(), byFolder.GetVolumeSerialNumber());
  EXPECT_EQ(byDrive.GetVolumeType(), byFolder.GetVolumeType());
#if defined(_WIN32)
  // Temporary folders live on a fixed disk (under Wine, the prefix's C:).
  EXPECT_EQ(byFolder.GetVolumeType(), KEO::kKEOVolumeTypeFixed);
#else
  // Left uninitialised on purpose: it is read in the branches where ExpectedKind returned true and
  // filled it.
  KEO::_KEOVolumeType kind;
  if (ExpectedKind(mTree, &kind)) {
    EXPECT_EQ(byFolder.GetVolumeType(), kind);
  }
  // Usually a memory file system, which gives a second kind to compare with the one under the
  // temporary folder. Where the path does not exist the check is skipped.
  if (ExpectedKind("/dev/shm", &kind)) {
    KEOString memory(U8("/dev/shm"));
    EXPECT_EQ(KEOVolume(memory.InArg()).GetVolumeType(), kind);
  }
#endif
  EXPECT_TRUE(Messages().empty());
}

#if defined(_WIN32)
TEST_F(KEOVolumeTest, LabelAndSerialNumberAreTheDrives) {
  std::string label;
  std::uint32_t serial = 0;
  // The test asks the drive itself, by its root with a trailing backslash, so the expected values
  // do not come from KEOVolume.
  ASSERT_TRUE(keotest::QueryDrive(fs::u8path(mTree).root_name().u8string() + "\\", &label, &serial));
  KEOString root(U8(Posix("Media").c_str()));
  KEOVolume volume(root.InArg());
  EXPECT_EQ(volume.GetVolumeSerialNumber(), serial);
  // A drive without a label must give a null string, not an empty one.
  EXPECT_EQ(Take(volume.GetVolumeLabel()), label.empty() ? "<null>" : label);
  EXPECT_TRUE(Messages().empty());
}
#else
TEST_F(KEOVolumeTest, SerialNumberIsTheFileSystemIdentifier) {
  struct stat status;
  ASSERT_EQ(stat(mTree.c_str(), &status), 0);
  std::string uuid;
  std::error_code error;
  // With the error_code form a missing directory gives an empty loop instead of an exception, so
  // uuid stays empty and the test is skipped below.
  for (const auto& link : fs::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat target;
    // stat follows the link to the device node, where st_rdev is the number of that device. The
    // tree's st_dev is the device it lives on, so equal numbers mean this link names the tree's
    // file system.
    if (stat(link.path().c_str(), &target) == 0 && target.st_rdev == status.st_dev)
      uuid = link.path().filename().string();
  }
  // A 128-bit identifier is written as 32 hexadecimal digits and 4 hyphens, 36 characters. Shorter
  // identifiers, and trees on no such device, are skipped.
  if (uuid.size() != 36)
    GTEST_SKIP() << "no 128-bit /dev/disk/by-uuid link for the tree's device (no udev here)";
  KEOString root(U8(Posix("Media").c_str()));
  KEOVolume volume(root.InArg());
  // The first eight digits are read as one hexadecimal number: an identifier starting 1234abcd-
  // gives 0x1234abcd, which is 305441741.
  EXPECT_EQ(volume.GetVolumeSerialNumber(), std::stoul(uuid.substr(0, 8), nullptr, 16)) << uuid;
}
#endif

TEST_F(KEOVolumeTest, UnreadableVolumesAreLoggedAndStillUsable) {
  KEOString share(U8("\\\\nosuchserver\\share\\clips"));
  // Construction must not throw when the volume's information cannot be read; the getters then
  // answer as they do for a volume without a root.
  KEOVolume remote(share.InArg());
  EXPECT_EQ(remote.GetVolumeLabel(), nullptr);
  EXPECT_EQ(remote.GetVolumeSerialNumber(), 0u);
  EXPECT_EQ(remote.GetVolumeType(), KEO::kKEOVolumeTypeUnknown);
  const std::string letter = UnmappedDrive();
  // With an empty letter the root below would turn into /Media, a different and valid form, so the
  // test stops here.
  ASSERT_FALSE(letter.empty()) << "every drive letter is in use";
  KEOString unmapped(U8((letter + "/Media").c_str()));
  KEOVolume drive(unmapped.InArg());
  // The path can still be built. Its last separator is the slash the root was written with, after
  // a stored root that reads with backslashes on Windows.
  EXPECT_EQ(Take(drive.GetFullPath()), Native(letter + "\\Media/"));
  // One message per volume, in order of construction: the three getters called on the first volume
  // add none. Both sides go through the mask so that they stay comparable on Windows.
  EXPECT_EQ(SystemErrorsMasked(Messages()),
            SystemErrorsMasked({
                Native("2|Failed to get volume information on \\\\nosuchserver\\share\\clips, err = 3, @"),
                Native("2|Failed to get volume information on " + letter + "\\Media, err = 3, @")}));
}

TEST_F(KEOVolumeTest, GettersHandOutTheVolumesOwnObjects) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  ITEVString* first = volume.GetRoot();
  ITEVString* second = volume.GetRoot();
  EXPECT_EQ(first, second);
  // Three references exist at this point: the volume's, first and second. Releasing one leaves 2,
  // and Take then gives back the other caller's.
  EXPECT_EQ(first->Release(), 2u) << "the volume and the second caller still hold it";
  EXPECT_EQ(Take(second), Native(Top() + "\\Media\\"));
  // Builds the path after both callers have let go, which shows that the volume's own reference
  // was not released with theirs.
  EXPECT_EQ(Take(volume.GetFullPath()), Native(Top() + "\\Media\\"));
}

TEST_F(KEOVolumeTest, SetRootStartsAfreshAndNullUnroots) {
  KEOString root(U8((Top() + "\\Media").c_str()));
  KEOVolume volume(root.InArg());
  KEOString clips(U8("Clips"));
  // Leaves a name in the queue, which the next SetRoot has to drop: the path then ends in Host,
  // not in Host followed by Clips.
  ASSERT_EQ(volume.ChangeDir(clips.InArg()), S_OK);
  KEOString other(U8(Posix("Host").c_str()));
  volume.SetRoot(other.InArg());
  EXPECT_EQ(Take(volume.GetFullPath()), Native(Windows("Host") + "/"));
  KEOString unusable(U8("Host"));
  EXPECT_EQ(ThrownBy([&] { volume.SetRoot(unusable.InArg()); }), KEO_E_INVALID_PATH);
  volume.SetRoot(nullptr);
  EXPECT_EQ(volume.GetRoot(), nullptr);
  EXPECT_EQ(volume.GetPathSeparator(), nullptr);
  EXPECT_EQ(volume.GetVolumeLabel(), nullptr);
  EXPECT_EQ(volume.GetVolumeSerialNumber(), 0u);
  EXPECT_EQ(volume.GetVolumeType(), KEO::kKEOVolumeTypeUnknown);
  // A volume without a root can be given one again, and the Clips entered under this same root
  // earlier does not come back.
  volume.SetRoot(root.InArg());
  EXPECT_EQ(Take(volume.GetFullPath()), Native(Top() + "\\Media\\"));
}

TEST_F(KEOVolumeTest, AssignmentSharesStringsAndCopiesThePosition) {
  KEOString rootA(U8((Top() + "\\Media\\").c_str()));
  KEOString rootB(U8(Posix("Media").c_str()));
  KEOString reel(U8("Clips\\Reel"));
  KEOString all(U8("*"));
  KEOVolume a(rootA.InArg());
  tevUInt64 token = 0;
  // Starts a search in a and consumes its first name, so the next one due from this token is "..",
  // which is checked after the assignment.
  Take(a.GetFirstFile(all.InArg(), token));
  {
    KEOVolume b(rootB.InArg());
    ASSERT_EQ(b.ChangeDir(reel.InArg()), S_OK);
    // Root, separator and directory queue come from b, while the search that a has open is neither
    // replaced nor handed to b.
    a = b;
    KEOVolume& alias = a;
    // Self-assignment through a reference; a must keep its root and queue, which the comparisons
    // below would show if they were lost.
    a = alias;
    ITEVString* rootOfA = a.GetRoot();
    ITEVString* rootOfB = b.GetRoot();
    // Equal pointers prove that the string is shared and not duplicated. GetRoot gave out a
    // reference each time, and the two Take calls return them.
    EXPECT_EQ(rootOfA, rootOfB);
    Take(rootOfA);
    Take(rootOfB);
    EXPECT_EQ(Take(a.GetFullPath()), Take(b.GetFullPath()));
    // b has no search of its own, so a's token is refused. This call causes the single message
    // expected at the end.
    EXPECT_EQ(Take(b.GetNextFile(token)), "<null>") << "the search stayed with a";
  }
  // By now b is destroyed, so this and the path below also show that a holds its own references to
  // the shared strings.
  EXPECT_EQ(Take(a.GetNextFile(token)), "..");
  // b's separator is the slash, so on Windows Clips\Reel went into its queue
  // as one name; on POSIX the backslash separates names too.
  EXPECT_EQ(Take(a.GetFullPath()), Native(Windows("Media") + "/Clips\\Reel/"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"1|File iterator is not set or invalid,  @"});
}

TEST_F(KEOVolumeTest, ChangeDirMovesThroughTheQueue) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  // The steps run on one volume and each starts where the last one ended, so rows cannot be
  // reordered. A climb at the root stays there and succeeds, and a failed step leaves the position
  // unchanged. A leading separator is dropped, but a doubled one inside stays: a\\b gives \a\\b\.
  const struct {
    const char* dir;  // null: back to the root
    tevInt32 result;
    std::string fullPath;
  } kSteps[] = {
      {"..", S_OK, Top() + "\\Media\\"},
      {"Clips", S_OK, Top() + "\\Media\\Clips\\"},
      {"Reel\\Day1", S_OK, Top() + "\\Media\\Clips\\Reel\\Day1\\"},
      {"..", S_OK, Top() + "\\Media\\Clips\\Reel\\"},
      {"Missing", KEO_E_DIR_NOT_FOUND, Top() + "\\Media\\Clips\\Reel\\"},
      {"Day1\\", S_OK, Top() + "\\Media\\Clips\\Reel\\Day1\\"},
      // Two dots inside a name make no climb: it is a name, here a missing one.
      {"up..anyway", KEO_E_DIR_NOT_FOUND, Top() + "\\Media\\Clips\\Reel\\Day1\\"},
      {"..\\", S_OK, Top() + "\\Media\\Clips\\Reel\\"},
      {"Day1", S_OK, Top() + "\\Media\\Clips\\Reel\\Day1\\"},
      // A piece that is exactly .. climbs one level, whatever else the text holds.
      {"Day1\\..", S_OK, Top() + "\\Media\\Clips\\Reel\\"},
      {"..\\..", S_OK, Top() + "\\Media\\Clips\\"},
      {"../", S_OK, Top() + "\\Media\\"},
      {nullptr, S_OK, Top() + "\\Media\\"},
      {"a\\b", S_OK, Top() + "\\Media\\a\\b\\"},
      {nullptr, S_OK, Top() + "\\Media\\"},
      {"a\\\\b", S_OK, Top() + "\\Media\\a\\\\b\\"},
      {nullptr, S_OK, Top() + "\\Media\\"},
      {"\\a\\b", S_OK, Top() + "\\Media\\a\\b\\"},
      {nullptr, S_OK, Top() + "\\Media\\"},
      {"A001.MXF", KEO_E_DIR_NOT_FOUND, Top() + "\\Media\\"},
      {"old..new", S_OK, Top() + "\\Media\\old..new\\"},
      {"..", S_OK, Top() + "\\Media\\"},
  };
  for (const auto& step : kSteps) {
    const std::string label = step.dir == nullptr ? "<null>" : step.dir;
    if (step.dir == nullptr) {
      EXPECT_EQ(volume.ChangeDir(nullptr), step.result);
    } else {
      KEOString dir(U8(step.dir));
      EXPECT_EQ(volume.ChangeDir(dir.InArg()), step.result) << label;
    }
    // Checked after failures as well, since a refused directory must not leave part of its names
    // in the queue.
    EXPECT_EQ(Take(volume.GetFullPath()), Native(step.fullPath)) << label;
  }
  // A directory that is not found is reported by the return value alone and not logged.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeTest, FullPathWithSlashRootsAndWithoutTrailingSeparator) {
  KEOString slashRoot(U8((Top('/') + "/Media/").c_str()));
  KEOVolume slashed(slashRoot.InArg());
#if defined(_WIN32)
  // The separator is the slash the root is written with, while the stored
  // root reads with backslashes: its last unit is no separator.
  const std::string top = Top() + "\\Media\\/";
#else
  // The stored root and the separator agree: nothing is added.
  const std::string top = "C:/Media/";
#endif
  EXPECT_EQ(Take(slashed.GetFullPath()), top);
  KEOString clips(U8("Clips"));
  ASSERT_EQ(slashed.ChangeDir(clips.InArg()), S_OK);
  // Names entered later are joined with the root's separator too, so the slash also follows Clips.
  EXPECT_EQ(Take(slashed.GetFullPath()), top + "Clips/");
  KEOString bare(U8((Top() + "\\Media").c_str()));
  KEOVolume plain(bare.InArg());
  EXPECT_EQ(Take(plain.GetFullPath()), Native(Top() + "\\Media\\"));
}

#if !defined(_WIN32)
// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected content.
std::string ContentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// On POSIX every path a volume and the path helpers hand out is the
// system's own, whatever separators the root was given with: it opens with
// the system's calls as it is.
TEST_F(KEOVolumeTest, PosixPathsOpenAsTheyAre) {
  // Three spellings of one folder: slashes, backslashes with one at the end, and slashes with one
  // at the end. All must lead to the same full path, ending in a single slash.
  for (const std::string& given : {Posix("Media"), Windows("Media") + "\\", Posix("Media/")}) {
    SCOPED_TRACE(given);
    KEOString root(U8(given.c_str()));
    KEOVolume volume(root.InArg());
    const std::string stored = Take(volume.GetRoot());
    EXPECT_EQ(stored.find('\\'), std::string::npos) << stored;
    // The stored root goes to the file system without any conversion, which is the point of the
    // test.
    EXPECT_TRUE(fs::is_directory(stored)) << stored;
    EXPECT_EQ(Take(volume.GetPathSeparator()), "/");
    EXPECT_EQ(Take(volume.GetFullPath()), Posix("Media/"));
    KEOString reel(U8("Clips\\Reel"));
    ASSERT_EQ(volume.ChangeDir(reel.InArg()), S_OK);
    EXPECT_EQ(Take(volume.GetFullPath()), Posix("Media/Clips/Reel/"));
    EXPECT_TRUE(fs::is_directory(Take(volume.GetFullPath())));
  }
  KEOString root(U8(Windows("Media").c_str()));
  KEOVolume volume(root.InArg());
  // Adopts the reference that GetFullPath returns, so the string is released at the end of the
  // test without a call to Take.
  const KEOString folder(volume.GetFullPath(), 1);
  KEOString file(U8("A001.MXF"));
  const std::string combined = keotest::TextOf(KEO::KEOStringUtils::CombinePath(folder, file));
  EXPECT_EQ(combined, Posix("Media/A001.MXF"));
  EXPECT_EQ(ContentOf(combined), "data");
  KEOString written(U8(Windows("Media/A001.MXF").c_str()));
  const std::string standard = keotest::TextOf(KEO::KEOStringUtils::StandardizePath(written));
  EXPECT_EQ(standard, Posix("Media/A001.MXF"));
  EXPECT_EQ(ContentOf(standard), "data");
  EXPECT_TRUE(Messages().empty());
}
#endif

// The walk every plug-in does (list, enter each folder, leave it with ..)
// reaches every entry once and ends, names with dots in them included.
TEST_F(KEOVolumeTest, TheRecursiveWalkEndsAndReachesEverything) {
  // Names with two dots at the front, in the middle and at the end. A walk that took any of them
  // for a climb would leave the path it expects.
  std::vector<std::string> folders = {"Walk/Reel..2/a..b", "Walk/..y/Clips", "Walk/z.."};
#if !defined(_WIN32)
  folders.push_back("Walk/.../deeper");  // Windows drops a name's trailing dots
#endif
  for (const std::string& folder : folders) {
    fs::create_directories(fs::u8path(Posix(folder)));
    Write(Posix(folder) + "/c..d.mxf", "x");
  }
  std::set<std::string> expected;
  // The expected set comes from the standard library's own walk. Folders get a trailing separator
  // and files none, the same way the walk below records them.
  for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(Posix("Walk")))) {
    const std::string path = Slashed(entry.path().u8string());
    expected.insert(Native(Backslashed(path)) + (entry.is_directory() ? Native("\\") : ""));
  }
  KEOString root(U8(Windows("Walk").c_str()));
  KEOVolume volume(root.InArg());
  std::set<std::string> reached;
  // Bounded, so that a walk that climbs wrongly fails instead of running on.
  std::function<void(int)> walk = [&](int depth) {
    // A fatal assertion inside the lambda returns from this level alone, so the caller checks
    // HasFatalFailure after each nested walk.
    ASSERT_LT(depth, 8);
    const std::string here = Take(volume.GetFullPath());
    KEOString all(U8("*"));
    tevUInt64 token = 0;
    // All names are collected before any folder is entered. A volume has one search at a time, so
    // a nested listing would replace this one and its remaining names would be lost.
    std::vector<std::string> names;
    for (ITEVString* name = volume.GetFirstFile(all.InArg(), token); name != nullptr;
         name = volume.GetNextFile(token))
      names.push_back(Take(name));
    for (const std::string& name : names) {
      // Compares the whole name, so ..y and z.. are still walked while the two special entries are
      // not entered without end.
      if (name == "." || name == "..") continue;
      KEOString entry(U8(name.c_str()));
      if (volume.DirExists(entry.InArg()) == 0) {
        reached.insert(here + name);
        continue;
      }
      ASSERT_EQ(volume.ChangeDir(entry.InArg()), S_OK) << name;
      const std::string inside = Take(volume.GetFullPath());
      EXPECT_EQ(inside, here + name + Native("\\"));
      reached.insert(inside);
      walk(depth + 1);
      if (HasFatalFailure()) return;
      KEOString up(U8(".."));
      ASSERT_EQ(volume.ChangeDir(up.InArg()), S_OK);
      // Leaving with .. must restore the path exactly as it was, or the remaining names of this
      // level would be looked up in the wrong folder.
      EXPECT_EQ(Take(volume.GetFullPath()), here) << "left " << name;
    }
  };
  walk(0);
  EXPECT_EQ(reached, expected);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeTest, DirExistsTellsDirectoriesFromFiles) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  // A file and a missing name both give 0, so that answer alone does not prove that something
  // exists.
  for (const auto& c : std::vector<std::pair<const char*, _tevBool>>{
           {"Clips", 1}, {"Clips\\Reel", 1}, {"A001.MXF", 0}, {"missing", 0}}) {
    KEOString name(U8(c.first));
    EXPECT_EQ(volume.DirExists(name.InArg()), c.second) << c.first;
  }
  EXPECT_EQ(ThrownBy([&] { volume.DirExists(nullptr); }), KEO_E_NOT_INITIALIZED);
  EXPECT_TRUE(Messages().empty());
}

class KEOVolumeListing : public KEOVolumeTest {
 protected:
  // Every name a listing for `pattern` gives, through to its end.
  std::vector<std::string> List(KEOVolume& volume, const char* pattern) {
    KEOString text(U8(pattern));
    tevUInt64 token = 0;
    std::vector<std::string> names;
    for (ITEVString* name = volume.GetFirstFile(text.InArg(), token); name != nullptr;
         name = volume.GetNextFile(token))
      names.push_back(Take(name));
    // Without a first result no token was issued, and asking with the untouched 0 would log a
    // message and break the tests that expect none.
    if (!names.empty()) {
      EXPECT_EQ(Take(volume.GetNextFile(token)), "<null>") << "again the end";
    }
    return names;
  }
};

TEST_F(KEOVolumeListing, PatternsInWindowsOrder) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  using Names = std::vector<std::string>;
  // The order ignores case: a comes before A001.MXF, and a002.mxf comes between A001.MXF and
  // B003.wav. A plain byte order would put the capitals first.
  EXPECT_EQ(List(volume, "*"), (Names{".", "..", "a", "A001.MXF", "a002.mxf", "B003.wav", "Clips",
                                      "old..new", "readme"}));
  EXPECT_EQ(List(volume, "*.mxf"), (Names{"A001.MXF", "a002.mxf"}));
  EXPECT_EQ(List(volume, "*.MXF"), (Names{"A001.MXF", "a002.mxf"}));
  // Each ? stands for one character, so A001, a002 and B003 fit, while readme and the folders do
  // not.
  EXPECT_EQ(List(volume, "?00?.*"), (Names{"A001.MXF", "a002.mxf", "B003.wav"}));
  EXPECT_EQ(List(volume, "readme"), Names{"readme"});
  // The pattern may carry a folder part. The names come back without it, so Reel and not
  // Clips\Reel.
  EXPECT_EQ(List(volume, "Clips\\*"), (Names{".", "..", "Reel"}));
  KEOString clips(U8("Clips\\Reel"));
  ASSERT_EQ(volume.ChangeDir(clips.InArg()), S_OK);
  EXPECT_EQ(List(volume, "*"), (Names{".", "..", "Day1"}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeListing, NothingFoundLeavesTheTokenAlone) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  // A recognisable value other than zero, so that clearing the token would be noticed as well as
  // replacing it.
  tevUInt64 token = 0x1234;
  KEOString none(U8("*.xyz"));
  EXPECT_EQ(volume.GetFirstFile(none.InArg(), token), nullptr);
  EXPECT_EQ(token, 0x1234u);
  KEOString day(U8("Clips"));
  ASSERT_EQ(volume.ChangeDir(day.InArg()), S_OK);
  // Removes the folder the volume is standing in. The listing must then come back empty instead of
  // throwing or logging.
  fs::remove_all(Posix("Media/Clips"));
  KEOString all(U8("*"));
  EXPECT_EQ(volume.GetFirstFile(all.InArg(), token), nullptr) << "the directory went away";
  EXPECT_EQ(token, 0x1234u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeListing, ASecondSearchReplacesTheFirst) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  KEOString all(U8("*")), mxf(U8("*.mxf"));
  tevUInt64 first = 0, second = 0;
  EXPECT_EQ(Take(volume.GetFirstFile(all.InArg(), first)), ".");
  EXPECT_EQ(Take(volume.GetFirstFile(mxf.InArg(), second)), "A001.MXF");
  // The token belongs to the volume's search slot, not to one search. That is why first, issued
  // for *, continues the *.mxf listing below and gives a002.mxf instead of "..".
  EXPECT_EQ(first, second);
  EXPECT_EQ(Take(volume.GetNextFile(first)), "a002.mxf");
  EXPECT_EQ(Take(volume.GetNextFile(first)), "<null>");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeListing, TokensNotIssuedByTheVolumeAreRefused) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  KEOVolume other(root.InArg());
  KEOString all(U8("*"));
  tevUInt64 token = 0;
  // Leaves a live search in the other volume, so token is valid there but must be refused here.
  Take(other.GetFirstFile(all.InArg(), token));
  tevUInt64 zero = 0, garbage = 0xDEADBEEF;
  EXPECT_EQ(volume.GetNextFile(zero), nullptr);
  EXPECT_EQ(volume.GetNextFile(token), nullptr) << "another volume's search";
  EXPECT_EQ(volume.GetNextFile(garbage), nullptr);
  // The refusals did not disturb the other volume: its search goes on with the second name.
  EXPECT_EQ(Take(other.GetNextFile(token)), "..");
  // One message for each of the three refused tokens; the call on the other volume adds none.
  EXPECT_EQ(Messages(), std::vector<std::string>(3, "1|File iterator is not set or invalid,  @"));
}

TEST_F(KEOVolumeListing, LongPathsHaveNoLimit) {
  // Grows to at least 400 characters, past the traditional Windows limit of 260. The length so far
  // makes each name different: "Media" has 5 characters, so the first is long-folder-name-5, and
  // the next is long-folder-name-24.
  std::string deep = "Media";
  while (deep.size() < 400) deep += "/long-folder-name-" + std::to_string(deep.size());
  fs::create_directories(fs::u8path(Posix(deep)));
  Write(Posix(deep) + "/Z999.MXF", "x");
  KEOString root(U8((Top() + "\\" + Backslashed(deep)).c_str()));
  KEOVolume volume(root.InArg());
  EXPECT_EQ(Take(volume.GetFullPath()), Native(Top() + "\\" + Backslashed(deep) + "\\"));
  EXPECT_EQ(List(volume, "*.mxf"), std::vector<std::string>{"Z999.MXF"});
  ChangeDirectory(Posix(deep));
  // Resolves a relative root from a current directory that is itself long. The climb removes the
  // last folder, and Z999 does not need to exist there.
  KEOString relative(U8("..\\Z999"));
  KEOVolume climbed(relative.InArg());
  const std::string parent = deep.substr(0, deep.rfind('/'));
  EXPECT_EQ(Take(climbed.GetRoot()), Native(Windows(parent) + "\\Z999"));
}

TEST_F(KEOVolumeListing, NamesBeyondAsciiRoundTrip) {
  Write(Posix("Media/Clips/Caf\u00E9.mxf"), "x");
#if defined(_WIN32)
  Write(Posix("Media/Clips/Take\U0001F3AC.mxf"), "x");  // a surrogate pair
#else
  // The byte FF cannot occur in UTF-8, so this name has no exact Unicode form, yet the name the
  // listing gives must still lead back to the file.
  Write(Posix("Media/Clips/raw\xFF.mxf"), "x");  // not UTF-8
#endif
  KEOString root(U8((Top() + "\\Media\\Clips\\").c_str()));
  KEOVolume volume(root.InArg());
  KEOString pattern(U8("*.mxf"));
  tevUInt64 token = 0;
  int found = 0;
  for (ITEVString* name = volume.GetFirstFile(pattern.InArg(), token); name != nullptr;
       name = volume.GetNextFile(token)) {
    // Adopts the listed name so that it is released at the end of each round, while it stays valid
    // for the call below.
    const KEOString held(name, 1);
    // A date of 0 is the answer for a file that was not found, so a positive value shows that the
    // name was resolved.
    EXPECT_GT(volume.GetModificationDate(name), 0) << "the listed name finds its file again";
    ++found;
  }
  EXPECT_EQ(found, 2);
  EXPECT_TRUE(Messages().empty());
}

class KEOVolumeDates : public KEOVolumeTest {
 protected:
#if !defined(_WIN32)
  // Being a member, the zone is set before SetUp starts the library and restored after TearDown.
  keotest::ScopedZone mZone{"Europe/Berlin"};
#endif
  // Sets the time 0.7 seconds past the given second. The expected dates are whole seconds, so the
  // fraction must be cut off and not rounded up.
  void Touch(const std::string& name, std::time_t seconds) {
    const std::string path = Posix("Media/" + name);
    Write(path, "x");
    ASSERT_TRUE(keotest::SetModificationTime(path, seconds, 700000000));
  }
};

TEST_F(KEOVolumeDates, TheOffsetInForceNowThenTheDatesOwn) {
  const std::time_t winter = 1610712000;  // 2021-01-15 12:00:00 UTC (date -u -d ... +%s)
  const std::time_t summer = 1625140800;  // 2021-07-01 12:00:00 UTC
#if defined(_WIN32)
  if (keotest::ZoneHasDaylightSaving())
    GTEST_SKIP() << "the system zone has daylight saving, and a test cannot choose the zone here";
  const bool daylightNow = false;
  const std::time_t shift = 0;
#else
  // The expected values depend on the day the test runs, because the offset in force now is used
  // for files of both seasons.
  const bool daylightNow = keotest::LocalTime(std::time(nullptr)).tm_isdst > 0;
  const std::time_t shift = 3600;  // Berlin's daylight saving
#endif
  Touch("winter.mxf", winter);
  Touch("summer.mxf", summer);
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  KEOString winterName(U8("winter.mxf")), summerName(U8("summer.mxf"));
  // The file of this season reads back exactly (milliseconds dropped); the
  // other is off by the hour between standard and daylight time.
  EXPECT_EQ(volume.GetModificationDate(winterName.InArg()), daylightNow ? winter + shift : winter);
  // Run in winter, the summer file reads 1625140800 - 3600 = 1625137200. Run in summer, it reads
  // exactly, and the winter file reads 1610712000 + 3600 = 1610715600.
  EXPECT_EQ(volume.GetModificationDate(summerName.InArg()), daylightNow ? summer : summer - shift);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KEOVolumeDates, AMissingFileGivesZeroAndAMessage) {
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  KEOVolume volume(root.InArg());
  KEOString missing(U8("missing.mxf"));
  EXPECT_EQ(volume.GetModificationDate(missing.InArg()), 0);
  // Number 2 is "not found" on both systems, so this message needs no masking.
  EXPECT_EQ(Messages(), std::vector<std::string>{"2|Failed to get file attributes, err = 2, @"});
}

TEST_F(KEOVolumeTest, HostFailuresAreThrownAndNothingLeaks) {
  // The strings are created before a failure is set up, so that the failure strikes inside the
  // volume and not in the test's own setup.
  KEOString root(U8((Top() + "\\Media\\").c_str()));
  // A planned failure is used up by one call: the constructions below meet the next plan, and then
  // none at all.
  mHost.FailOn("ITEVString::Duplicate", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownBy([&] { KEOVolume volume(root.InArg()); }), E_OUTOFMEMORY);
  // The host reports success but hands out no object. The volume must notice the null itself and
  // throw E_POINTER instead of storing it.
  mHost.SucceedWithoutObject("ITEVString::Duplicate");
  EXPECT_EQ(ThrownBy([&] { KEOVolume volume(root.InArg()); }), E_POINTER);
  KEOVolume volume(root.InArg());
  KEOString all(U8("*"));
  tevUInt64 token = 0;
  mHost.FailOn("ITEVString::AssignUTF16", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownBy([&] { volume.GetFirstFile(all.InArg(), token); }), E_OUTOFMEMORY);
  KEOString deep(U8("Clips\\Reel"));
  // The 3 picks the third call, so the failure comes after earlier names have been handled and
  // tests that a half-finished move is undone.
  mHost.FailOn("ITEVString::AssignUTF16", E_OUTOFMEMORY, 3);  // the second name
  EXPECT_EQ(ThrownBy([&] { volume.ChangeDir(deep.InArg()); }), E_OUTOFMEMORY);
  EXPECT_EQ(Take(volume.GetFullPath()), Native(Top() + "\\Media\\"))
      << "a failed ChangeDir leaves no names";
}

}  // namespace
