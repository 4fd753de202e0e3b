// POSIX only: KEOVolume and file identifiers on trees that Windows-form text
// cannot reach as they are: names holding a backslash (or U+F05C itself),
// paths far past the system's limit, and `..` below a mapped drive. Names
// are compared as the UTF-16 the library hands out; identifiers against
// the tests' own computation of the digest.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOVolume.h"
#include "KEOUtilLib/platform/Platform.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"
#include "support/Environment.h"
#include "support/ExpectedIdentifier.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"
#include "support/UIDText.h"

namespace {

using KEO::KEOString;
using KEO::KEOVolume;
using KEO::platform::WideText;
using KEO::platform::posix::UniqueDescriptor;
using Names = std::vector<std::u16string>;

// The name as the library shows it.
std::u16string Listed(const std::string& bytes) {
  WideText wide;
  KEO::platform::posix::WideFromName(bytes.data(), bytes.size(), &wide);
  return std::u16string(wide.begin(), wide.end() - 1);
}

KEOString Host(const std::u16string& text) { return KEOString(keotest::U16(text.c_str())); }

// The bytes the system sees for the library's text.
std::string Bytes(const std::u16string& text) {
  return KEO::platform::posix::NameFromWide(reinterpret_cast<const unsigned short*>(text.data()),
                                            text.size());
}

std::u16string Adopted(ITEVString* string) {
  if (string == nullptr) return u"(null)";
  const KEOString held(string, 1);
  return keotest::Str(held.GetUTF16String());
}

Names List(const KEOVolume& volume) {
  Names names;
  tevUInt64 token = 0;
  for (ITEVString* name = volume.GetFirstFile(Host(u"*").InArg(), token); name != nullptr;
       name = volume.GetNextFile(token))
    names.push_back(Adopted(name));
  return names;
}

// The identifier of the entry `name` of the volume's current folder, as
// text; empty when the library fails.
std::string Identifier(const KEOVolume& volume, const std::u16string& name) {
  KEOString path(volume.GetFullPath(), 1);
  path += Host(name);
  _aafUID_t id{};
  if (KEO::GenerateUMIDFromFileContent(path.InArg(), &id) != S_OK) return std::string();
  return keotest::UIDText(id);
}

tevInt32 IdentifierResult(const std::u16string& path) {
  _aafUID_t id{};
  return KEO::GenerateUMIDFromFileContent(Host(path).InArg(), &id);
}

std::string Expected(const std::string& content) {
  return keotest::UIDText(keotest::ExpectedIdentifier(content));
}

// Writes `content` to `name` below the folder `folder` and dates it.
void WriteAt(int folder, const std::string& name, const std::string& content, std::time_t date) {
  const UniqueDescriptor file(openat(folder, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.IsOpen()) << name;
  ASSERT_EQ(write(file.Get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  const timespec times[2] = {{date, 0}, {date, 0}};
  ASSERT_EQ(futimens(file.Get(), times), 0);
}

UniqueDescriptor MakeFolderAt(int folder, const std::string& name) {
  if (mkdirat(folder, name.c_str(), 0755) != 0) return UniqueDescriptor();
  return UniqueDescriptor(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Empties `folder` through descriptors, however deep it goes: removal by
// path stops at the system's limit.
void EmptyFolderAt(int folder) {
  const int listing = dup(folder);
  KEO::platform::posix::UniqueDirectory directory(listing >= 0 ? fdopendir(listing) : nullptr);
  if (directory == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory.get()))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  for (const std::string& name : names) {
    const UniqueDescriptor below(
        openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.IsOpen()) {
      EmptyFolderAt(below.Get());
      unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(folder, name.c_str(), 0);
    }
  }
}

// A tree mapped as drive T:, with the library started and time in UTC so
// that dates compare as written.
class PosixTree : public keotest::ReferenceHostLibraryTest {
 protected:
  void SetUp() override {
    keotest::ReferenceHostLibraryTest::SetUp();
    mTop = UniqueDescriptor(open(mTree.String().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(mTop.IsOpen());
    setenv("KEO_DRIVE_T", mTree.String().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KEO_DRIVE_T");
    EmptyFolderAt(mTop.Get());
    keotest::ReferenceHostLibraryTest::TearDown();
  }

  keotest::TempFolder mTree;
  UniqueDescriptor mTop;
  keotest::ScopedZone mZone{"UTC"};
};

TEST_F(PosixTree, NamesWithABackslashReachTheirOwnFiles) {
  static const struct {
    const char* name;  // bytes below the tree
    const char* content;
    std::time_t date;
  } kFiles[] = {
      {"a\\b.mxf", "backslash", 1600000000},
      {"a\xEF\x81\x9C" "b.mxf", "private use", 1600003600},
      {"a/b.mxf", "slash", 1600007200},
      {"Reel\\1/x.mxf", "reel", 1600010800},
  };
  for (const char* folder : {"a", "Reel\\1"}) ASSERT_TRUE(MakeFolderAt(mTop.Get(), folder).IsOpen());
  for (const auto& file : kFiles) WriteAt(mTop.Get(), file.name, file.content, file.date);

  KEOVolume volume(Host(u"T:\\").InArg());
  EXPECT_EQ(List(volume), (Names{u".", u"..", u"a", Listed(kFiles[1].name), Listed(kFiles[0].name),
                                 Listed("Reel\\1")}));
  for (const auto& file : {kFiles[0], kFiles[1]}) {
    EXPECT_EQ(Identifier(volume, Listed(file.name)), Expected(file.content)) << file.name;
    EXPECT_EQ(volume.GetModificationDate(Host(Listed(file.name)).InArg()), file.date) << file.name;
    EXPECT_EQ(volume.DirExists(Host(Listed(file.name)).InArg()), 0) << file.name;
  }
  EXPECT_EQ(Identifier(volume, u"a\\b.mxf"), Expected("slash")) << "a separator stays one";

  ASSERT_EQ(volume.DirExists(Host(Listed("Reel\\1")).InArg()), 1);
  EXPECT_EQ(volume.DirExists(Host(u"Reel\\1").InArg()), 0);
  ASSERT_EQ(volume.ChangeDir(Host(Listed("Reel\\1")).InArg()), S_OK);
  EXPECT_EQ(Adopted(volume.GetFullPath()), u"T:/" + Listed("Reel\\1") + u"/");
  EXPECT_EQ(List(volume), (Names{u".", u"..", u"x.mxf"}));
  EXPECT_EQ(Identifier(volume, u"x.mxf"), Expected("reel"));
  EXPECT_EQ(volume.GetModificationDate(Host(u"x.mxf").InArg()), kFiles[3].date);
}

TEST_F(PosixTree, TheCurrentDirectoryKeepsABackslashInAName) {
  ASSERT_TRUE(MakeFolderAt(mTop.Get(), "x\\y").IsOpen());
  const std::filesystem::path saved = std::filesystem::current_path();
  const WideText path = [&] {
    WideText text;
    KEO::platform::posix::WideFromNarrow(mTree.String().data(), mTree.String().size(), &text);
    text.pop_back();
    const std::u16string name = u"/" + Listed("x\\y");
    text.insert(text.end(), name.begin(), name.end());
    text.push_back(0);
    return text;
  }();
  ASSERT_EQ(KEO::platform::ChangeCurrentDirectory(path.data()), 0u);
  EXPECT_EQ(std::filesystem::current_path().filename().string(), "x\\y");
  WideText current;
  ASSERT_EQ(KEO::platform::ReadCurrentDirectory(&current), 0u);
  const std::u16string read(current.begin(), current.end() - 1);
  EXPECT_EQ(read.substr(read.size() - 4), u"\\" + Listed("x\\y"));
  std::filesystem::current_path(saved);
}

// 40 levels of 108-byte names: about 4,400 bytes of path below the tree,
// past the 4,096 that one system call takes.
constexpr int kLevels = 40;

std::string Padded(const char* lead, int level, char fill, const char* tail) {
  std::string name = lead + std::to_string(100 + level).substr(1);
  name.append(108 - name.size() - std::char_traits<char>::length(tail), fill);
  return name + tail;
}
std::string FolderName(int level) { return Padded("D", level, 'd', ""); }
std::string FileName(int level) { return Padded("F", level, 'f', ".mxf"); }
std::string ContentOf(int level) { return "level " + std::to_string(level); }
std::time_t DateOf(int level) { return 1500000000 + 86400 * level; }

TEST_F(PosixTree, ADeepTreeListsCompletelyWithDatesAndIdentifiers) {
  {
    UniqueDescriptor folder(dup(mTop.Get()));
    for (int level = 0; level < kLevels; ++level) {
      WriteAt(folder.Get(), FileName(level), ContentOf(level), DateOf(level));
      if (level + 1 < kLevels) {
        folder = MakeFolderAt(folder.Get(), FolderName(level));
        ASSERT_TRUE(folder.IsOpen()) << level;
      }
    }
  }
  KEOVolume volume(Host(u"T:\\").InArg());
  std::string native = mTree.String();
  for (int level = 0; level < kLevels; ++level) {
    const std::u16string file = Listed(FileName(level));
    const bool last = level + 1 == kLevels;
    Names expected{u".", u".."};
    if (!last) expected.push_back(Listed(FolderName(level)));
    expected.push_back(file);
    EXPECT_EQ(List(volume), expected) << level;
    EXPECT_EQ(volume.GetModificationDate(Host(file).InArg()), DateOf(level)) << level;
    EXPECT_EQ(Identifier(volume, file), Expected(ContentOf(level))) << level;
    if (last) break;
    ASSERT_EQ(volume.ChangeDir(Host(Listed(FolderName(level))).InArg()), S_OK) << level;
    native += "/" + FolderName(level);
  }
  ASSERT_GT(native.size(), 4096u);
  EXPECT_EQ(Adopted(volume.GetFullPath()).size(), 3 + (kLevels - 1) * 109u);

  // The deepest folder is a folder to the layer's own queries as well.
  WideText deepest;
  KEO::platform::posix::WideFromName(native.data(), native.size(), &deepest);
  tevUInt32 error = 0;
  EXPECT_EQ(KEO::platform::QueryFileAttributes(deepest.data(), &error),
            KEO::platform::kFileAttributeDirectory);
  // A volume rooted down there knows its file system as one at the top does.
  KEO::platform::VolumeInformation information;
  EXPECT_EQ(KEO::platform::QueryVolumeInformation(deepest.data(), &information), 0u);
  EXPECT_EQ(information.serialNumber, volume.GetVolumeSerialNumber());
  KEOVolume rootedDeep(Host(Listed(native)).InArg());
  EXPECT_EQ(rootedDeep.GetVolumeSerialNumber(), volume.GetVolumeSerialNumber());
  EXPECT_EQ(rootedDeep.GetVolumeType(), volume.GetVolumeType());
  const std::filesystem::path saved = std::filesystem::current_path();
  ASSERT_EQ(KEO::platform::ChangeCurrentDirectory(deepest.data()), 0u);
  WideText current;
  EXPECT_EQ(KEO::platform::ReadCurrentDirectory(&current), 0u);
  EXPECT_EQ(current.size() - 1, native.size() - mTree.String().size() +
                                    std::filesystem::canonical(mTree.Path()).string().size());
  ASSERT_EQ(fchdir(mTop.Get()), 0);
  std::filesystem::current_path(saved);
}

// `..` never climbs out of the folder a drive is mapped to.
TEST_F(PosixTree, DotDotStopsAtTheMappedFolder) {
  ASSERT_TRUE(MakeFolderAt(mTop.Get(), "m").IsOpen());
  ASSERT_TRUE(MakeFolderAt(mTop.Get(), "other").IsOpen());
  {
    const UniqueDescriptor m(openat(mTop.Get(), "m", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(MakeFolderAt(m.Get(), "sub").IsOpen());
    WriteAt(m.Get(), "inside.mxf", "inside", 1600000000);
  }
  WriteAt(mTop.Get(), "outside.mxf", "outside", 1600000000);
  setenv("KEO_DRIVE_M", (mTree.String() + "/m").c_str(), 1);
  KEOVolume volume(Host(u"M:\\").InArg());
  EXPECT_EQ(volume.DirExists(Host(u"..\\other").InArg()), 0);
  EXPECT_EQ(volume.DirExists(Host(u"..\\sub").InArg()), 1);
  EXPECT_EQ(volume.DirExists(Host(u"sub\\..\\..\\..\\sub").InArg()), 1);
  EXPECT_EQ(Identifier(volume, u"..\\outside.mxf"), std::string());
  EXPECT_EQ(Identifier(volume, u"..\\inside.mxf"), Expected("inside"));
  EXPECT_EQ(volume.GetModificationDate(Host(u"..\\outside.mxf").InArg()), 0);
  unsetenv("KEO_DRIVE_M");
}

// Nothing but a regular file is read for an identifier: a FIFO without a
// writer would block a plain open(2) forever, a device like /dev/zero
// never end. A test that hangs here has found the fault.
TEST_F(PosixTree, IdentifiersOfFifosSocketsAndDevicesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifoat(mTop.Get(), "pipe", 0600), 0);
  const UniqueDescriptor listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = mTree.String() + "/sock";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  WriteAt(mTop.Get(), "plain.mxf", "plain", 1600000000);

  KEOVolume volume(Host(u"T:\\").InArg());
  EXPECT_EQ(List(volume), (Names{u".", u"..", u"pipe", u"plain.mxf", u"sock"}));
  for (const char16_t* name : {u"pipe", u"sock"})
    EXPECT_EQ(IdentifierResult(u"T:\\" + std::u16string(name)), E_ACCESSDENIED) << Bytes(name);
  EXPECT_EQ(Identifier(volume, u"plain.mxf"), Expected("plain"));
  for (const char16_t* device : {u"/dev/null", u"/dev/zero", u"/dev/tty", u"/dev"})
    EXPECT_EQ(IdentifierResult(device), E_ACCESSDENIED) << Bytes(device);
}

// Entries that come and go while a folder is listed: every listing still
// completes, holds each lasting entry once, and every query of a vanished
// one answers.
TEST_F(PosixTree, EntriesVanishingDuringListingsLeaveThemWhole) {
  for (const char* name : {"A001.MXF", "B002.MXF", "Z999.MXF"})
    WriteAt(mTop.Get(), name, "x", 1600000000);
  constexpr unsigned kRounds = 8000;
  std::atomic<bool> done{false};
  std::thread churn([this, &done] {
    for (unsigned round = 0; round < kRounds; ++round) {
      const std::string name = "churn" + std::to_string(round % 64);
      if (round % 128 < 64) {
        const UniqueDescriptor made(
            openat(mTop.Get(), name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      } else {
        unlinkat(mTop.Get(), name.c_str(), 0);
      }
    }
    done.store(true);
  });
  KEOVolume volume(Host(u"T:\\").InArg());
  bool sawChurn = false;
  for (int listing = 0; !done.load() || listing == 0; ++listing) {
    Names lasting;
    for (const std::u16string& name : List(volume)) {
      if (name.compare(0, 5, u"churn") != 0) {
        lasting.push_back(name);
        continue;
      }
      sawChurn = true;
      volume.GetModificationDate(Host(name).InArg());
      volume.DirExists(Host(name).InArg());
      const tevInt32 result = IdentifierResult(u"T:\\" + name);
      EXPECT_TRUE(result == S_OK || result == E_ACCESSDENIED) << result;
    }
    ASSERT_EQ(lasting, (Names{u".", u"..", u"A001.MXF", u"B002.MXF", u"Z999.MXF"})) << listing;
  }
  churn.join();
  EXPECT_TRUE(sawChurn) << "no listing met the churn";
}

// The system's own folders: /proc and /sys list entries that vanish or are
// no files at all, /dev nothing but devices. Each lists, and every entry
// answers its queries without waiting.
TEST_F(PosixTree, SystemFoldersListAndAnswerAtOnce) {
  for (const char16_t* root : {u"/proc", u"/proc/self", u"/sys", u"/dev"}) {
    SCOPED_TRACE(Bytes(root));
    struct stat folder;
    if (stat(Bytes(root).c_str(), &folder) != 0) continue;  // not mounted in this container
    KEOVolume volume(Host(root).InArg());
    const Names names = List(volume);
    ASSERT_GE(names.size(), 2u) << "not even . and .. listed";
    const bool devices = std::u16string(root) == u"/dev";
    for (const std::u16string& name : names) {
      volume.GetModificationDate(Host(name).InArg());
      if (volume.DirExists(Host(name).InArg()) != 0 || !devices) continue;
      // The identifiers of /proc and /sys are left alone: reading /proc/kmsg
      // takes the kernel's messages away from whoever waits for them.
      const std::u16string path = Adopted(volume.GetFullPath()) + name;
      struct stat status;
      if (stat(Bytes(path).c_str(), &status) != 0 || S_ISREG(status.st_mode)) continue;
      EXPECT_EQ(IdentifierResult(path), E_ACCESSDENIED) << Bytes(path);
    }
  }
}

}  // namespace
