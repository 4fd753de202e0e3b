// Windows only: the performance counter, the system time as a file time and
// the runtime's 64-bit UTC calendar.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <ctime>

#include "KEOUtilLib/platform/PlatformClock.h"

namespace KEO {
namespace platform {

// A single reading has no meaning as a time. The difference of two, divided by
// ReadPerformanceFrequency, gives seconds: 5000 ticks at 10000 per second are 0.5 s.
tevInt64 ReadPerformanceCounter() {
  LARGE_INTEGER now;
  now.QuadPart = 0;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

tevInt64 ReadPerformanceFrequency() {
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

tevUInt64 ReadUtcFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // The high word is widened before the shift, which would otherwise exceed its 32 bits. High 1
  // and low 5 give 0x100000005.
  return (static_cast<tevUInt64>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

tevUInt32 UtcFileTimeToCalendar(tevUInt64 fileTime, UtcCalendar* calendar) {
  FILETIME value;
  value.dwLowDateTime = static_cast<DWORD>(fileTime);
  value.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME fields;
  // On failure `*calendar` is left as it was.
  if (!::FileTimeToSystemTime(&value, &fields)) return ::GetLastError();
  calendar->year = fields.wYear;
  calendar->month = fields.wMonth;
  calendar->day = fields.wDay;
  calendar->hour = fields.wHour;
  calendar->minute = fields.wMinute;
  calendar->second = fields.wSecond;
  calendar->milliseconds = fields.wMilliseconds;
  return kErrorSuccess;
}

tevUInt32 UtcSecondsToCalendar(tevInt64 seconds, UtcCalendar* calendar) {
  const __time64_t value = seconds;
  struct tm fields {};
  if (_gmtime64_s(&fields, &value) != 0) return kErrorInvalidParameter;
  // The runtime counts years from 1900 and months from 0, so second 0, with tm_year 70 and tm_mon
  // 0, becomes year 1970, month 1. The year is widened before the addition.
  calendar->year = static_cast<tevInt64>(fields.tm_year) + 1900;
  calendar->month = fields.tm_mon + 1;
  calendar->day = fields.tm_mday;
  calendar->hour = fields.tm_hour;
  calendar->minute = fields.tm_min;
  calendar->second = fields.tm_sec;
  calendar->milliseconds = 0;
  return kErrorSuccess;
}

}  // namespace platform
}  // namespace KEO
