// The platform layer's environment, local date and lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "KEOUtilLib/platform/Platform.h"
#include "support/Environment.h"

namespace {

using namespace KEO::platform;

// The three states are told apart by the return value and the output together: unset returns false
// and leaves the text alone, empty returns true and writes "", set returns true and writes the
// value. The "untouched" start value is what shows whether anything was written.
TEST(PlatformEnvironment, SetEmptyAndUnsetAreDistinct) {
  std::string value = "untouched";
  keotest::RemoveVariable("KEO_TEST_VARIABLE");
  EXPECT_FALSE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "untouched");
  if (keotest::kEmptyVariablesCanBeSet) {
    keotest::SetVariable("KEO_TEST_VARIABLE", "");
    EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
    EXPECT_EQ(value, "");
  }
  keotest::SetVariable("KEO_TEST_VARIABLE", "C:\\logs");
  EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "C:\\logs");
  keotest::RemoveVariable("KEO_TEST_VARIABLE");

  // ctest starts the suite with KEO_TEST_EMPTY set to the empty text.
  value = "untouched";
  // The reset before this call matters: without it the text would still be C:\logs from the
  // earlier read. The call fails if the variable was not inherited, hence the hint.
  EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_EMPTY", &value)) << "run through ctest";
  EXPECT_EQ(value, "");
}

// The library's default log folder. KEO_TEST_EMPTY is inherited empty, the
// one way to have an empty variable on Windows, where it stays the folder;
// on POSIX it is taken for none.
TEST(PlatformEnvironment, TemporaryFolderOfAVariableSetEmptyOrUnset) {
  keotest::ScopedEnvironment keepTmpdir("TMPDIR");
  keotest::ScopedEnvironment keepSet("KEO_TEST_TEMP");
  keotest::SetVariable("KEO_TEST_TEMP", "D:\\tmp");
  keotest::RemoveVariable("KEO_TEST_UNSET");
  struct Case {
    const char* variable;
    const char* tmpdir;  // null: not set
    bool found;
    std::string folder;
  };
  // On POSIX the expected order is the named variable, then TMPDIR, then /tmp, an empty value
  // counting as missing at each step, so a folder is always found. On Windows TMPDIR plays no
  // part: an unset variable gives false even with TMPDIR set.
  const Case kCases[] = {
      {"KEO_TEST_TEMP", "/var/spool/x", true, "D:\\tmp"},
#if defined(_WIN32)
      {"KEO_TEST_EMPTY", "/var/spool/x", true, ""},
      {"KEO_TEST_UNSET", "/var/spool/x", false, ""},
#else
      {"KEO_TEST_EMPTY", "/var/spool/x", true, "/var/spool/x"},
      {"KEO_TEST_EMPTY", "", true, "/tmp"},
      {"KEO_TEST_EMPTY", nullptr, true, "/tmp"},
      {"KEO_TEST_UNSET", "/var/spool/x", true, "/var/spool/x"},
      {"KEO_TEST_UNSET", nullptr, true, "/tmp"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.variable) + ", TMPDIR " +
                 (c.tmpdir != nullptr ? c.tmpdir : "unset"));
    if (c.tmpdir != nullptr)
      keotest::SetVariable("TMPDIR", c.tmpdir);
    else
      keotest::RemoveVariable("TMPDIR");
    std::string folder = "untouched";
    EXPECT_EQ(ReadTemporaryFolder(c.variable, &folder), c.found);
    if (c.found) {
      EXPECT_EQ(folder, c.folder);
    }
  }
}

TEST(PlatformEnvironment, LocalDateFitsItsCapacityOrIsEmpty) {
  // Eight digits and the terminator need 9 units, so 12 is enough, while the capacity of 8 further
  // down yields empty text, not a cut date.
  const std::string date = FormatLocalDateNow("%Y%m%d", 12);
  ASSERT_EQ(date.size(), 8u);
  for (char c : date) EXPECT_TRUE(c >= '0' && c <= '9') << date;
  const std::time_t now = std::time(nullptr);
  const std::tm local = keotest::LocalTime(now);
  EXPECT_EQ(std::stoi(date.substr(0, 4)), local.tm_year + 1900);
  EXPECT_EQ(FormatLocalDateNow("%Y%m%d", 8), "") << "no room for the terminator";
}

TEST(PlatformSync, TheLockIsRecursiveAndExcludesOtherThreads) {
  RecursiveLock lock;
  std::atomic<int> entered{0};
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    LockHolder hold(lock);
    entered = 1;
  });
  // Gives the other thread time to reach the lock. If it starts late, entered is still 0, so
  // slowness cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entered.load(), 0);
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entered.load(), 0) << "still held once";
  lock.Unlock();
  // Joining must wait for the second Unlock: with the lock still held once, the other thread could
  // never finish.
  other.join();
  EXPECT_EQ(entered.load(), 1);
}

}  // namespace
