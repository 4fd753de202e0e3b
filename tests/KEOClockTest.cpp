/*
 * Checks the library's clock functions: comparing counters, writing the current UTC time as text,
 * and turning seconds or date text into a date stamp. Expected dates come from calendar arithmetic
 * done here, so the library's conversion is not measured against itself. Stamps from Now go
 * through ParseStamp, which checks their shape before the numbers are used. The date text tests
 * share a fixture whose Check presets a stamp, converts into it and compares the fields, which
 * also shows where a conversion stopped writing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/HostString.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::U8;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar, by the
// usual era arithmetic (400-year cycles of 146097 days).
tevInt64 DaysFromCivil(tevInt64 y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February
  // therefore belong to the year before.
  if (m <= 2) --y;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // gives era -1 and year 399 of that era.
  const tevInt64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 31 for
  // April, 61 for May.
  const unsigned dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The constant moves day zero from 1 March of year 0 to 1970-01-01. For that date the era is 4,
  // the year of the era 369 and the day of the era 135080; 4 * 146097 + 135080 is 719468, so the
  // result is 0.
  return era * 146097 + dayOfEra - 719468;
}

// The fields of a "YYYY/MM/DD hh:mm:ss.mmm" stamp; false if it is not one.
struct StampFields {
  int year, month, day, hour, minute, second, millisecond;
};

bool ParseStamp(const std::string& text, StampFields* f) {
  // The length is checked first so that the loop below stays inside kShape.
  if (text.size() != 23) return false;
  static const char kShape[] = "dddd/dd/dd dd:dd:dd.ddd";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A 'd' stands for a digit and other characters for themselves. sscanf alone would be too
    // lenient, since %d also takes signs, leading spaces and shorter numbers.
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  // %d reads decimal despite leading zeros, so "08" is 8. Ranges are not checked here; month 13
  // would pass.
  return std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%d", &f->year, &f->month, &f->day, &f->hour,
                     &f->minute, &f->second, &f->millisecond) == 7;
}

std::string Now() {
  std::string text = "previous content";
  KEO::TimeStringNow(text);
  return text;
}

// Builds a counter with a chosen value, so that comparisons can be tested at limits a running
// clock would not reach.
LARGE_INTEGER Counter(tevInt64 value) {
  LARGE_INTEGER counter;
  counter.QuadPart = value;
  return counter;
}

TEST(KEOClock, CounterOrderAndDifference) {
  LARGE_INTEGER first, second;
  KEO::TimeGetNow(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  KEO::TimeGetNow(second);
  EXPECT_TRUE(KEO::TimeIsOlder(first, second));
  EXPECT_FALSE(KEO::TimeIsOlder(second, first));
  // The order is strict: a counter is not older than itself.
  EXPECT_FALSE(KEO::TimeIsOlder(first, first));
  EXPECT_EQ(KEO::TimeGetDifference(first, first), 0u);
  const tevUInt32 elapsed = KEO::TimeGetDifference(first, second);
  // The difference does not depend on the order of the arguments; going backwards must not wrap
  // around to a huge unsigned number.
  EXPECT_EQ(KEO::TimeGetDifference(second, first), elapsed);
  // The sleep lasts at least 30 ms; the upper bound only catches wrong units.
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 30000u);
}

TEST(KEOClock, OlderIsASigned64BitComparison) {
  EXPECT_TRUE(KEO::TimeIsOlder(Counter(-1), Counter(0)));
  // The low halves alone would compare 0xFFFFFFFF with 0 and give the wrong answer.
  EXPECT_TRUE(KEO::TimeIsOlder(Counter(0xFFFFFFFF), Counter(0x100000000)));
  // Taking the sign of a difference would fail here, as the largest value minus the smallest does
  // not fit in 64 bits.
  EXPECT_FALSE(KEO::TimeIsOlder(Counter(std::numeric_limits<tevInt64>::max()),
                                Counter(std::numeric_limits<tevInt64>::min())));
}

TEST(KEOClock, StampIsUtcNowWithMilliseconds) {
  // The system time is read before and after the stamp, so the stamp must fall between the two
  // however slowly the test runs.
  const std::time_t before = std::time(nullptr);
  const std::string stamp = Now();
  const std::time_t after = std::time(nullptr);
  StampFields f{};
  ASSERT_TRUE(ParseStamp(stamp, &f)) << stamp;
  // ParseStamp accepts any two digits as a month, while DaysFromCivil needs 1 to 12.
  EXPECT_GE(f.month, 1);
  EXPECT_LE(f.month, 12);
  const tevInt64 seconds =
      DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  // No time zone is applied: the stamp is the system's UTC seconds.
  EXPECT_GE(seconds, static_cast<tevInt64>(before) - 2) << stamp;
  EXPECT_LE(seconds, static_cast<tevInt64>(after) + 2) << stamp;
}

TEST(KEOClock, StampsNeverDecrease) {
  std::string previous = Now();
  for (int i = 0; i < 20000; ++i) {
    const std::string next = Now();
    ASSERT_EQ(next.size(), 23u) << next;
    // Fields have a fixed width and run from year to milliseconds, so comparing the strings
    // compares the times. Equal stamps are allowed, since many calls can fall within one
    // millisecond.
    ASSERT_LE(previous, next);
    previous = next;
  }
}

// Threads that start together race for the first calibration; every stamp
// taken under the lock must follow the one before it, whichever thread took
// it. A thread that mixed the wall time of one calibration with the counter
// of another would step back here (and TSan sees a racy publication).
TEST(KEOClock, StampsNeverDecreaseAcrossThreads) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  // Guards last and failures, and also sets the order in which the stamps inside the loop are
  // taken.
  std::mutex order;
  std::string last;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      // Taken without the lock, so that the first calls of the threads can really overlap.
      const std::string first = Now();
      for (int i = 0; i < 300; ++i) {
        // The lock covers both taking the stamp and comparing it. If the stamp were taken outside,
        // another thread could store a later one in between and cause a false failure.
        std::lock_guard<std::mutex> hold(order);
        const std::string next = Now();
        // An empty last compares below any stamp, so the first round passes. The comparison with
        // first also covers the stamp this thread took without the lock.
        if (next.size() != 23 || next < last || next < first)
          failures.push_back(last + " > " + next);
        last = next;
      }
    });
  }
  go.store(true, std::memory_order_release);
  // Once the threads are joined, failures can be read without the lock, and the variables they
  // captured by reference are still alive until then.
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// secondOfDay counts from 0, so 86399 is the last second of a day.
tevInt64 Seconds(tevInt64 y, unsigned m, unsigned d, tevInt64 secondOfDay = 0) {
  return DaysFromCivil(y, m, d) * 86400 + secondOfDay;
}

// The last day ConvertTime accepts: the end of the stamp's last year on
// POSIX; on Windows the end of the runtime's UTC conversion (_gmtime64 stops
// at _MAX__TIME64_T, 1 January 3001 07:59:59 UTC).
struct LastDay {
  short year;
  unsigned char month, day;
  // Counted from 0 at midnight UTC, as Seconds expects it.
  tevInt64 lastSecondOfDay;
};
#if defined(_WIN32)
// 07:59:59 is one second short of eight hours, or second 28799 of the day.
constexpr LastDay kLast = {3001, 1, 1, 8 * 3600 - 1};
#else
// 32767 is the largest year a 16-bit short can hold.
constexpr LastDay kLast = {32767, 12, 31, 86399};
#endif
// Both conversion tests use this limit: this second must convert, and the one after it must be
// refused.
const tevInt64 kLastSecond = Seconds(kLast.year, kLast.month, kLast.day, kLast.lastSecondOfDay);

TEST(KEOClock, ConvertTimeCarriesTheUtcDateOnly) {
  // Seconds 86399 and 86400 lie on either side of the first midnight. The 2038 entry is second
  // 2147483648, one more than a signed 32-bit value can hold.
  const struct {
    tevInt64 seconds;
    short year;
    unsigned char month, day;
  } kCases[] = {
      {0, 1970, 1, 1},
      {86399, 1970, 1, 1},
      {86400, 1970, 1, 2},
      {Seconds(2000, 2, 29, 43200), 2000, 2, 29},
      {Seconds(2024, 12, 31, 86399), 2024, 12, 31},
      {Seconds(2038, 1, 19, 3 * 3600 + 14 * 60 + 8), 2038, 1, 19},  // past 32-bit seconds
      {kLastSecond, kLast.year, kLast.month, kLast.day},
#if !defined(_WIN32)
      {Seconds(9999, 12, 31, 86399), 9999, 12, 31},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    _aafTimeStamp_t stamp;
    // Filling the stamp with a pattern shows that the zero time fields below were written by the
    // conversion.
    std::memset(&stamp, 0xAB, sizeof stamp);
    ASSERT_EQ(KEO::ConvertTime(c.seconds, &stamp), S_OK);
    EXPECT_EQ(stamp.date.year, c.year);
    EXPECT_EQ(stamp.date.month, c.month);
    EXPECT_EQ(stamp.date.day, c.day);
    EXPECT_EQ(stamp.time.hour, 0);
    EXPECT_EQ(stamp.time.minute, 0);
    EXPECT_EQ(stamp.time.second, 0);
    EXPECT_EQ(stamp.time.fraction, 0);
  }
}

TEST(KEOClock, ConvertTimeRefusesWhatHasNoDateInTheStamp) {
  // Negative seconds are refused however small, so dates before 1970 have no conversion, and the
  // other values lie past the last accepted second.
  const tevInt64 kRefused[] = {-1, -86400, std::numeric_limits<tevInt64>::min(),
                               kLastSecond + 1, Seconds(32768, 12, 31, 86399),
                               // Years past the largest int and the runtime's last second.
                               67767976233532799, 67767976233532800, 67768036191676799,
                               67768036191676800, std::numeric_limits<tevInt64>::max()};
  for (tevInt64 seconds : kRefused) {
    SCOPED_TRACE(seconds);
    _aafTimeStamp_t stamp;
    std::memset(&stamp, 0xAB, sizeof stamp);
    EXPECT_EQ(KEO::ConvertTime(seconds, &stamp), E_UNEXPECTED);
    const _aafTimeStamp_t zero{};
    // A refusal clears the whole stamp. ConvertTimeString behaves differently: it keeps the fields
    // it did not reach.
    EXPECT_EQ(std::memcmp(&stamp, &zero, sizeof stamp), 0);
  }
  EXPECT_EQ(KEO::ConvertTime(0, nullptr), E_INVALIDARG);
}

// Fields a test presets, to see which ones a conversion stored.
constexpr _aafTimeStamp_t kPreset = {{-7, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}};

// One text with the result and fields expected from it. Check does not use the text member, so
// tests that pass their own string leave it empty.
struct DateCase {
  const char* text;
  tevInt32 result;
  short year;
  unsigned char month, day, hour, minute, second, fraction;
};

class KEOClockDate : public keotest::StartedLibraryTest {
 protected:
  void Check(ITEVString* text, const DateCase& c) {
    // Each check starts from the preset, so a field expected to be K or a year of -7 was not
    // stored by the conversion.
    _aafTimeStamp_t stamp = kPreset;
    // These checks are not fatal, so after a wrong result the fields still show how far the
    // reading got.
    EXPECT_EQ(KEO::ConvertTimeString(text, &stamp), c.result);
    EXPECT_EQ(stamp.date.year, c.year);
    EXPECT_EQ(stamp.date.month, c.month);
    EXPECT_EQ(stamp.date.day, c.day);
    EXPECT_EQ(stamp.time.hour, c.hour);
    EXPECT_EQ(stamp.time.minute, c.minute);
    EXPECT_EQ(stamp.time.second, c.second);
    EXPECT_EQ(stamp.time.fraction, c.fraction);
  }
};

constexpr unsigned char K = 0xEE;  // kept from the preset

TEST_F(KEOClockDate, FieldsAtFixedPositions) {
  // The fields start at positions 0, 5, 8, 11, 14 and 17. A text of 17 characters ends just where
  // the seconds start, so they read as 0 and the call succeeds; with 16 characters that position
  // is beyond the end and the call fails, keeping the earlier fields. Values are narrowed when
  // stored: the month "-1" becomes 255.
  const DateCase kCases[] = {
      {"2024-01-31 13:45:07", S_OK, 2024, 1, 31, 13, 45, 7, 0},
      {"2024/01/31 13:45:07.123", S_OK, 2024, 1, 31, 13, 45, 7, 0},
      {"2024-01-31T13:45:07Z", S_OK, 2024, 1, 31, 13, 45, 7, 0},
      {"2024901931913945907", S_OK, 2024, 1, 31, 13, 45, 7, 0},    // separators not read
      {"2024-01-31 13:45:0799", S_OK, 2024, 1, 31, 13, 45, 7, 0},  // nothing after 18
      {"2024-13-45 99:99:99", S_OK, 2024, 13, 45, 99, 99, 99, 0},  // no range checks
      // Read as atoi reads: white space, a sign, digits up to a non-digit.
      {" 12x--1-+3  7:x5:5x", S_OK, 12, 255, 3, 7, 0, 5, 0},
      {"-999-01-01 00:00:00", S_OK, -999, 1, 1, 0, 0, 0, 0},
      // A field that starts at the end reads as 0; one beyond it ends the reading.
      {"2024-01-31 13:45:", S_OK, 2024, 1, 31, 13, 45, 0, 0},
      {"2024-01-31 13:45:0", S_OK, 2024, 1, 31, 13, 45, 0, 0},
      {"2024-01-31 13:45", E_UNEXPECTED, 2024, 1, 31, 13, 45, K, K},
      {"2024-01-31 1", E_UNEXPECTED, 2024, 1, 31, 1, K, K, K},
      {"2024-01-31 ", E_UNEXPECTED, 2024, 1, 31, 0, K, K, K},
      {"2024-01-31", E_UNEXPECTED, 2024, 1, 31, K, K, K, K},
      {"2024-01-3", E_UNEXPECTED, 2024, 1, 3, K, K, K, K},
      {"2024-", E_UNEXPECTED, 2024, 0, K, K, K, K, K},
      {"2024", E_UNEXPECTED, 2024, K, K, K, K, K, K},
      {"20", E_UNEXPECTED, 20, K, K, K, K, K, K},
      {"", E_UNEXPECTED, 0, K, K, K, K, K, K},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const KEO::KEOString text(U8(c.text));
    Check(text.InArg(), c);
  }
}

TEST_F(KEOClockDate, TextHeldInAnotherEncodingIsConverted) {
  // The text is held as UTF-16 and has to be converted before the fields can be read at their byte
  // positions.
  const KEO::KEOString text(keotest::U16(u"2024-01-31 13:45:07"));
  Check(text.InArg(), {"", S_OK, 2024, 1, 31, 13, 45, 7, 0});
}

TEST_F(KEOClockDate, StampsReadBack) {
  for (int i = 0; i < 3; ++i) {
    const std::string now = Now();
    StampFields f{};
    ASSERT_TRUE(ParseStamp(now, &f)) << now;
    const KEO::KEOString text(U8(now.c_str()));
    SCOPED_TRACE(now);
    // The stamp's own format uses slashes and milliseconds. The slashes do not matter, and the
    // milliseconds are dropped, so a fraction of 0 is expected.
    Check(text.InArg(),
          {"", S_OK, static_cast<short>(f.year), static_cast<unsigned char>(f.month),
           static_cast<unsigned char>(f.day), static_cast<unsigned char>(f.hour),
           static_cast<unsigned char>(f.minute), static_cast<unsigned char>(f.second), 0});
  }
}

TEST_F(KEOClockDate, FailuresBeforeReadingLeaveTheStampAlone) {
  const KEO::KEOString text(U8("2024-01-31 13:45:07"));
  EXPECT_EQ(KEO::ConvertTimeString(text.InArg(), nullptr), E_INVALIDARG);
  // Null text gives this result even though the fixture has started the library, and the stamp
  // keeps its preset.
  Check(nullptr, {"", KEO_E_NOT_INITIALIZED, -7, K, K, K, K, K, K});
  mHost.FailOn("ITEVString::GetUTF8String", E_OUTOFMEMORY);
  Check(text.InArg(), {"", E_OUTOFMEMORY, -7, K, K, K, K, K, K});
  const KEO::KEOString utf16(keotest::U16(u"2024-01-31 13:45:07"));
  // The failure is set up after the string was built, so it can only strike the conversion to
  // UTF-8. The host's result comes back unchanged.
  mHost.FailOn("ITEVString::AssignString", E_OUTOFMEMORY);
  Check(utf16.InArg(), {"", E_OUTOFMEMORY, -7, K, K, K, K, K, K});
}

TEST(KEOClockDateUnstarted, OnlyTextThatNeedsConvertingNeedsTheLibrary) {
  // The strings come straight from a component factory, because this test does not start the
  // library.
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  {
    // The inner block ends the life of both strings before the factory is released.
    keotest::HostString utf8(factory, kTEVUnicodeTypeUTF8, "2024-01-31 13:45:07");
    keotest::HostString utf16(factory, kTEVUnicodeTypeUTF16, "2024-01-31 13:45:07");
    ASSERT_NE(utf8.Get(), nullptr);
    ASSERT_NE(utf16.Get(), nullptr);
    _aafTimeStamp_t stamp = kPreset;
    EXPECT_EQ(KEO::ConvertTimeString(utf16.Get(), &stamp), KEO_E_NOT_INITIALIZED);
    // The failed call must not have touched the stamp, so the same one can be used for the UTF-8
    // text next.
    EXPECT_EQ(std::memcmp(&stamp, &kPreset, sizeof stamp), 0);
    // UTF-8 text can be read as it is, without a host to convert it, so this succeeds before the
    // library is started.
    EXPECT_EQ(KEO::ConvertTimeString(utf8.Get(), &stamp), S_OK);
    EXPECT_EQ(stamp.date.year, 2024);
    EXPECT_EQ(stamp.time.second, 7);
  }
  factory->Release();
}

}  // namespace
