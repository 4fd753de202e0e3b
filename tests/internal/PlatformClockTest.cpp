// The platform clock, and the clock's calibration and arithmetic.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#include "KEOUtilLib/internal/KEOClockDetail.h"
#include "KEOUtilLib/platform/Platform.h"

namespace {

using namespace KEO::platform;
using KEO::detail::ClockCalibration;

// The span from 1601 to 1970 in file time units of 100 ns: 11644473600 seconds times 10000000.
// Subtracting it from a file time and dividing by 10000000 gives Unix seconds.
constexpr tevUInt64 kUnixEpochAsFileTime = 116444736000000000ull;

TEST(PlatformClock, CounterIsMonotonicAtItsFrequency) {
  EXPECT_GE(ReadPerformanceFrequency(), 1000);
  tevInt64 previous = ReadPerformanceCounter();
  for (int i = 0; i < 10000; ++i) {
    const tevInt64 next = ReadPerformanceCounter();
    // Equal readings pass, since two reads can fall within one tick; only a step backwards fails.
    ASSERT_GE(next, previous);
    previous = next;
  }
}

TEST(PlatformClock, WallClockIsAFileTimeOfNow) {
  const std::time_t before = std::time(nullptr);
  const tevUInt64 now = ReadUtcFileTime();
  const std::time_t after = std::time(nullptr);
  // The subtraction is unsigned, so a clock reading before 1970 wraps to a huge count of seconds
  // and fails the upper bound below instead of passing as a small number.
  const tevInt64 seconds = static_cast<tevInt64>((now - kUnixEpochAsFileTime) / 10000000u);
  EXPECT_GE(seconds, static_cast<tevInt64>(before));
  // time() reads a coarse clock that may still show the previous second.
  EXPECT_LE(seconds, static_cast<tevInt64>(after) + 1);
}

// Fractions are cut towards the past on both sides of 1970. 12349999 units are 1.2349999 s and
// give second 1, millisecond 234, while one unit before the epoch gives the last millisecond of
// 1969 rather than rounding up to 1970.
TEST(PlatformClock, FileTimesToCalendar) {
  const struct {
    tevUInt64 fileTime;
    UtcCalendar calendar;
  } kCases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0}},
      {kUnixEpochAsFileTime, {1970, 1, 1, 0, 0, 0, 0}},
      {kUnixEpochAsFileTime + 12349999, {1970, 1, 1, 0, 0, 1, 234}},  // milliseconds truncate
      {kUnixEpochAsFileTime - 1, {1969, 12, 31, 23, 59, 59, 999}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 14, 2, 48, 5, 477}},  // the last file time
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fileTime);
    // A fresh zeroed result for each case keeps values left by the previous case from satisfying
    // the checks.
    UtcCalendar got{};
    ASSERT_EQ(UtcFileTimeToCalendar(c.fileTime, &got), kErrorSuccess);
    EXPECT_EQ(got.year, c.calendar.year);
    EXPECT_EQ(got.month, c.calendar.month);
    EXPECT_EQ(got.day, c.calendar.day);
    EXPECT_EQ(got.hour, c.calendar.hour);
    EXPECT_EQ(got.minute, c.calendar.minute);
    EXPECT_EQ(got.second, c.calendar.second);
    EXPECT_EQ(got.milliseconds, c.calendar.milliseconds);
  }
  // One unit past the last accepted file time must be refused. The result starts with recognizable
  // values so that a year written despite the error would show.
  UtcCalendar untouched{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(UtcFileTimeToCalendar(0x8000000000000000ull, &untouched), kErrorInvalidParameter);
  EXPECT_EQ(untouched.year, 1);
}

// The date is a leap day in a century year, which exists because 2000 is divisible by 400; a plain
// rule of skipping century years would give March 1.
TEST(PlatformClock, SecondsToCalendarFrom1970On) {
  UtcCalendar got{};
  ASSERT_EQ(UtcSecondsToCalendar(951827696, &got), kErrorSuccess);  // 2000-02-29 12:34:56
  EXPECT_EQ(got.year, 2000);
  EXPECT_EQ(got.month, 2);
  EXPECT_EQ(got.day, 29);
  EXPECT_EQ(got.hour, 12);
  EXPECT_EQ(got.minute, 34);
  EXPECT_EQ(got.second, 56);
  EXPECT_EQ(got.milliseconds, 0);
  UtcCalendar untouched{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(UtcSecondsToCalendar(-1, &untouched), kErrorInvalidParameter);
  EXPECT_EQ(UtcSecondsToCalendar(std::numeric_limits<tevInt64>::max(), &untouched),
            kErrorInvalidParameter);
  EXPECT_EQ(untouched.year, 1);
}

#if !defined(_WIN32)
// Years whose years-since-1900 fill an int: the year itself needs 64 bits.
TEST(PlatformClock, SecondsToCalendarAtTheLastYearsOfTheRuntime) {
  // The last case is year 2147483647 + 1900 = 2147485547, the largest whose offset from 1900 fits
  // an int. One second later, tried after the loop, must be refused.
  const struct {
    tevInt64 seconds;
    tevInt64 year;
    tevInt32 month, day;
  } kCases[] = {
      {67767976233532799, 2147483647, 12, 31},
      {67767976233532800, 2147483648, 1, 1},
      {67768036191676799, 2147485547, 12, 31},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    UtcCalendar got{};
    ASSERT_EQ(UtcSecondsToCalendar(c.seconds, &got), kErrorSuccess);
    EXPECT_EQ(got.year, c.year);
    EXPECT_EQ(got.month, c.month);
    EXPECT_EQ(got.day, c.day);
  }
  UtcCalendar untouched{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(UtcSecondsToCalendar(67768036191676800, &untouched), kErrorInvalidParameter);
  EXPECT_EQ(untouched.year, 1);
}
#endif

// At 1000 ticks per second or more, the expected values divide by whole ticks per millisecond:
// 25000 ticks at 10 MHz are 25000 / 10000 = 2. Below that the divisor would be zero, so the ticks
// are scaled first: 750 * 1000 / 500 = 1500. The order of the two readings doesn't matter, the
// result keeps the low 32 bits, and a zero or negative frequency gives 0.
TEST(ClockArithmetic, MillisecondsBetweenCounterValues) {
  constexpr tevInt64 kMin = std::numeric_limits<tevInt64>::min();
  constexpr tevInt64 kMax = std::numeric_limits<tevInt64>::max();
  const struct {
    tevInt64 first, second, frequency;
    tevUInt32 milliseconds;
  } kCases[] = {
      {0, 25000, 10000000, 2},  // 2.5 ms truncated
      {25000, 0, 10000000, 2},
      {7, 7, 10000000, 0},
      {-5000000, 5000000, 1000000000, 10},
      {0, 1999, 1000, 1999},
      {0, 4294967301, 1000, 5},  // wraps after 2^32 ms
      {0, 1001, 1999, 1001},     // 1.999 ticks per ms count as 1, not the exact 500
      {0, 750, 500, 1500},       // below 1000 ticks per second: exact
      {0, 1, 999, 1},
      {kMin, kMax, 10000000, 3133608139u},  // whole magnitude, no overflow
      {0, 1000, 0, 0},
      {0, 1000, -1000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.second << " @" << c.frequency);
    EXPECT_EQ(KEO::detail::MillisecondsBetween(c.first, c.second, c.frequency), c.milliseconds);
  }
}

// Elapsed ticks become 100 ns units, rounded to nearest, on top of the calibrated file time. At
// 1000 ticks per second, 3 ticks are 3 ms, or 30000 units. A counter before the calibration or a
// zero frequency yields the calibrated time itself, and a span too large for 64 bits of units ends
// at 2^63.
TEST(ClockArithmetic, FileTimeAdvancesWithTheCounterRounded) {
  // The nonzero starting counter makes a result that forgets to subtract it come out wrong.
  const ClockCalibration calibration{kUnixEpochAsFileTime, 5000};
  const struct {
    tevInt64 counter, frequency;
    tevUInt64 fileTime;
  } kCases[] = {
      {5000, 10000000, kUnixEpochAsFileTime},
      {4999, 10000000, kUnixEpochAsFileTime},  // before the calibration
      {5000 + 1000000000, 1000000000, kUnixEpochAsFileTime + 10000000},
      {5000 + 149, 1000000000, kUnixEpochAsFileTime + 1},  // 1.49 units
      {5000 + 151, 1000000000, kUnixEpochAsFileTime + 2},  // 1.51 units
      {5000 + 3, 1000, kUnixEpochAsFileTime + 30000},
      {std::numeric_limits<tevInt64>::max(), 1, tevUInt64(1) << 63},
      {9000, 0, kUnixEpochAsFileTime},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.counter << " @" << c.frequency);
    EXPECT_EQ(KEO::detail::FileTimeAt(calibration, c.counter, c.frequency), c.fileTime);
  }
}

// Threads that start together race to calibrate; all must come away with
// the one published pair, and later calls must keep it.
TEST(ClockCalibration, OnePairForEveryThreadAndNeverReset) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // reallocates under them.
  std::vector<ClockCalibration> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it; the other captures
    // outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      seen[t] = KEO::detail::GetClockCalibration();
    });
  }
  // Opening the gate only after all threads exist makes their first calls overlap. The race needs
  // a process that hasn't calibrated yet, because a published pair stays.
  go.store(true, std::memory_order_release);
  // Joining first makes every thread's stored pair visible to the comparisons that follow.
  for (std::thread& thread : threads) thread.join();
  const ClockCalibration later = KEO::detail::GetClockCalibration();
  for (const ClockCalibration& pair : seen) {
    EXPECT_EQ(pair.fileTime, later.fileTime);
    EXPECT_EQ(pair.counter, later.counter);
  }
  EXPECT_LE(later.counter, ReadPerformanceCounter());
  const tevInt64 seconds =
      static_cast<tevInt64>((later.fileTime - kUnixEpochAsFileTime) / 10000000u);
  // The difference is taken signed, as the calibration normally lies slightly in the past. A
  // minute of slack covers the time since then while still catching a wrong epoch or unit.
  EXPECT_LE(std::abs(seconds - static_cast<tevInt64>(std::time(nullptr))), 60);
}

}  // namespace
