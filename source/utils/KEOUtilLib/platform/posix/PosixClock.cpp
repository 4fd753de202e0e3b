// POSIX only: the counter from CLOCK_MONOTONIC, the wall clock from
// CLOCK_REALTIME and the calendar from gmtime_r.
#include <time.h>

#include "KEOUtilLib/platform/PlatformClock.h"

namespace KEO {
namespace platform {
namespace {

constexpr tevInt64 kNanosecondsPerSecond = 1000000000;
// One unit is 100 ns, hence the division of nanoseconds by 100 below.
constexpr tevInt64 kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1 January 1601 to 1 January 1970.
constexpr tevInt64 kFileTimeEpochToUnixEpoch = 11644473600;

// Both converters end here; on failure `calendar` is left untouched.
tevUInt32 ToCalendar(tevInt64 seconds, tevInt32 milliseconds, UtcCalendar* calendar) {
  const time_t value = static_cast<time_t>(seconds);
  // Where time_t is narrower than 64 bits, the round trip catches seconds it cannot hold.
  if (static_cast<tevInt64>(value) != seconds) return kErrorInvalidParameter;
  struct tm fields {};
  if (gmtime_r(&value, &fields) == nullptr) return kErrorInvalidParameter;
  // tm_year counts from 1900 and is widened before the addition, so a huge year cannot overflow
  // int.
  calendar->year = static_cast<tevInt64>(fields.tm_year) + 1900;
  calendar->month = fields.tm_mon + 1;
  calendar->day = fields.tm_mday;
  calendar->hour = fields.tm_hour;
  calendar->minute = fields.tm_min;
  calendar->second = fields.tm_sec;
  calendar->milliseconds = milliseconds;
  return kErrorSuccess;
}

}  // namespace

tevInt64 ReadPerformanceCounter() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The start of this clock is unspecified, so only differences between readings mean anything.
  return static_cast<tevInt64>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// Must stay the scale of ReadPerformanceCounter, which counts nanoseconds.
tevInt64 ReadPerformanceFrequency() { return kNanosecondsPerSecond; }

tevUInt64 ReadUtcFileTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const tevInt64 units =
      (static_cast<tevInt64>(now.tv_sec) + kFileTimeEpochToUnixEpoch) * kFileTimeUnitsPerSecond +
      now.tv_nsec / 100;
  // A clock set before 1601 would wrap to a huge unsigned value.
  return units < 0 ? 0 : static_cast<tevUInt64>(units);
}

tevUInt32 UtcFileTimeToCalendar(tevUInt64 fileTime, UtcCalendar* calendar) {
  if (fileTime >= (tevUInt64(1) << 63)) return kErrorInvalidParameter;
  const tevInt64 units = static_cast<tevInt64>(fileTime);
  // Dividing before shifting the epoch keeps the remainder non-negative for dates before 1970 too:
  // 12345678 units are 1 second after 1601 began, and the remaining 2345678 give 234 milliseconds.
  const tevInt64 seconds = units / kFileTimeUnitsPerSecond - kFileTimeEpochToUnixEpoch;
  const tevInt32 milliseconds = static_cast<tevInt32>(units % kFileTimeUnitsPerSecond / 10000);
  return ToCalendar(seconds, milliseconds, calendar);
}

tevUInt32 UtcSecondsToCalendar(tevInt64 seconds, UtcCalendar* calendar) {
  // The Windows runtime refuses times before 1970; so do we, so that both
  // platforms answer alike.
  if (seconds < 0) return kErrorInvalidParameter;
  return ToCalendar(seconds, 0, calendar);
}

}  // namespace platform
}  // namespace KEO
