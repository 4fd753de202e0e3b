// The platform layer's environment, local date and lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "KEOUtilLib/platform/Platform.h"

namespace {

using namespace KEO::platform;

// Sets `name` to `value`, or removes it when `value` is null.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(PlatformEnvironment, SetEmptyAndUnsetAreDistinct) {
  std::string value = "untouched";
  SetVariable("KEO_TEST_VARIABLE", nullptr);
  EXPECT_FALSE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "untouched");
#if !defined(_WIN32)
  // The Windows runtime removes a variable set to the empty text; there an
  // empty value only comes inherited (KEO_TEST_EMPTY below).
  SetVariable("KEO_TEST_VARIABLE", "");
  EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "");
#endif
  SetVariable("KEO_TEST_VARIABLE", "C:\\logs");
  EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "C:\\logs");
  SetVariable("KEO_TEST_VARIABLE", nullptr);

  // ctest starts the suite with KEO_TEST_EMPTY set to the empty text.
  value = "untouched";
  EXPECT_TRUE(ReadEnvironmentVariable("KEO_TEST_EMPTY", &value)) << "run through ctest";
  EXPECT_EQ(value, "");
}

TEST(PlatformEnvironment, LocalDateFitsItsCapacityOrIsEmpty) {
  const std::string date = FormatLocalDateNow("%Y%m%d", 12);
  ASSERT_EQ(date.size(), 8u);
  for (char c : date) EXPECT_TRUE(c >= '0' && c <= '9') << date;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entered.load(), 0);
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entered.load(), 0) << "still held once";
  lock.Unlock();
  other.join();
  EXPECT_EQ(entered.load(), 1);
}

}  // namespace
