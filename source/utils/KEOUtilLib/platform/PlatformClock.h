// The performance counter, the UTC wall clock and UTC calendar conversions.
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"
#include "KEOUtilLib/platform/PlatformErrors.h"

namespace KEO {
namespace platform {

// Calendar fields of a UTC moment: month 1..12, day 1..31.
struct UtcCalendar {
  // 64 bits: the runtime's years since 1900 may be the largest int.
  tevInt64 year;
  tevInt32 month;
  tevInt32 day;
  tevInt32 hour;
  tevInt32 minute;
  tevInt32 second;
  tevInt32 milliseconds;
};

// The monotonic high-resolution counter, in ticks. Never decreases within a
// process, on any thread.
tevInt64 ReadPerformanceCounter();

// Ticks per second of ReadPerformanceCounter; fixed while the process runs.
tevInt64 ReadPerformanceFrequency();

// The UTC wall clock in 100-nanosecond units since 1 January 1601 (a Windows
// file time). It follows adjustments of the system clock.
tevUInt64 ReadUtcFileTime();

// Splits a file time into UTC calendar fields with milliseconds.
// kErrorInvalidParameter for a time of 2^63 or more.
tevUInt32 UtcFileTimeToCalendar(tevUInt64 fileTime, UtcCalendar* calendar);

// Splits seconds since 1 January 1970 (UTC) into calendar fields
// (milliseconds 0). kErrorInvalidParameter for negative counts and for
// counts beyond the platform's calendar; `calendar` is then untouched.
tevUInt32 UtcSecondsToCalendar(tevInt64 seconds, UtcCalendar* calendar);

}  // namespace platform
}  // namespace KEO
