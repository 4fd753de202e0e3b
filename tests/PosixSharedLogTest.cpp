// The library's log in a folder that several users share (such as /tmp):
// the first user's log is theirs alone. A second user who starts the library
// there fails to start, as with any log that cannot be opened, and leaves
// the first user's file as it was. Needs root to act as two users.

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

// Starts and stops the library in `folder` as `user` in a child process;
// the start-up's result, or 1 when the child could not report it.
tevInt32 StartAs(uid_t user, const std::string& folder) {
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    tevInt32 result = 1;
    if (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0) {
      ITEVComponentFactory* factory = TEVCreateComponentFactory();
      std::string logFolder = folder;
      result = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0]));
      KEOTerminate();
      factory->Release();
    }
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

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PosixSharedLog, ASecondUserCannotWriteIntoTheFirstUsersLog) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  keotest::TempFolder shared;
  std::filesystem::permissions(shared.Path(), std::filesystem::perms::all |
                                                  std::filesystem::perms::sticky_bit);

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

}  // namespace
