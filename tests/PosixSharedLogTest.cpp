// The library's log in a folder that several users share (such as /tmp):
// the first user's log is theirs alone. A second user who starts the library
// there fails to start, as with any log that cannot be opened, and leaves
// the first user's file as it was; nor may anyone have the log written into
// a file they planted. Needs root to act as two users.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/TempFolder.h"

namespace {

// Users with no account: any number serves as an identity.
constexpr uid_t kFirstUser = 40001;
constexpr uid_t kSecondUser = 40002;

// Runs `work` as `user` in a child process; its result, or 1 when the child
// could not take the identity or report.
template <class Work>
tevInt32 As(uid_t user, Work work) {
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    tevInt32 result = 1;
    if (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0) result = work();
    const ssize_t written = write(report[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(report[1]);
  tevInt32 result = 1;
  if (child < 0 || read(report[0], &result, sizeof result) != sizeof result) result = 1;
  close(report[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return result;
}

// Starts and stops the library in `folder` as `user`: the start-up's result.
tevInt32 StartAs(uid_t user, const std::string& folder) {
  return As(user, [&] {
    ITEVComponentFactory* factory = TEVCreateComponentFactory();
    std::string logFolder = folder;
    const tevInt32 result = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0]));
    KEOTerminate();
    factory->Release();
    return result;
  });
}

// Opens `path` as the log of a new logging service as `user`, writes a line
// and closes it: the open's result.
tevInt32 OpenLogAs(uid_t user, const std::string& path) {
  return As(user, [&] {
    ITEVComponentFactory* factory = TEVCreateComponentFactory();
    ITEVLogService* service = nullptr;
    ITEVString* text = nullptr;
    factory->CreateInstance(kTEVLogServiceClassID, nullptr, kTEVLogServiceIID,
                            reinterpret_cast<void**>(&service));
    factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                            reinterpret_cast<void**>(&text));
    text->AssignUTF8(kTEVUnicodeTypeUTF8, reinterpret_cast<const unsigned char*>(path.c_str()),
                     static_cast<tevUInt32>(path.size() + 1));
    const tevInt32 result = service->OpenLogFile(text);
    service->WriteMessage(kTEVDebugLevelError, reinterpret_cast<const unsigned char*>("m"),
                          reinterpret_cast<const unsigned char*>("appended"));
    service->CloseLogFile();
    text->Release();
    service->Release();
    factory->Release();
    return result;
  });
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder that every user may write to, as /tmp.
void Share(const keotest::TempFolder& folder) {
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::all |
                                                  std::filesystem::perms::sticky_bit);
}

TEST(PosixSharedLog, ASecondUserCannotWriteIntoTheFirstUsersLog) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  keotest::TempFolder shared;
  Share(shared);

  ASSERT_EQ(StartAs(kFirstUser, shared.String()), S_OK);
  std::filesystem::path log;
  for (const auto& entry : std::filesystem::directory_iterator(shared.Path())) log = entry.path();
  ASSERT_FALSE(log.empty()) << "the first user's start-up wrote no log";
  struct stat first {};
  ASSERT_EQ(stat(log.c_str(), &first), 0);
  EXPECT_EQ(first.st_uid, kFirstUser);
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  const std::string before = Contents(log);
  EXPECT_NE(before.find("KEOUtilLib initialized"), std::string::npos);

  EXPECT_EQ(StartAs(kSecondUser, shared.String()), E_ACCESSDENIED);
  EXPECT_EQ(Contents(log), before);
  struct stat after {};
  ASSERT_EQ(stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kFirstUser);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

// A file that another user put at the log's path, writable by all, would
// let that user read every line: it is refused and stays as it was.
TEST(PosixSharedLog, AFilePlantedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  keotest::TempFolder shared;
  Share(shared);
  const std::filesystem::path planted = shared.Path() / "planted.log";
  std::ofstream(planted) << "planted\n";
  ASSERT_EQ(chown(planted.c_str(), kFirstUser, kFirstUser), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);

  EXPECT_EQ(OpenLogAs(kSecondUser, planted.string()), E_ACCESSDENIED);
  EXPECT_EQ(Contents(planted), "planted\n");
  EXPECT_EQ(OpenLogAs(kFirstUser, planted.string()), S_OK);  // its owner's own file
  EXPECT_NE(Contents(planted).find("\tappended\n"), std::string::npos);
}

}  // namespace
