// Elapsed time from the high-resolution performance counter, wall-clock time
// stamps with milliseconds, and AAF time stamps from seconds or date text.
//
//   LARGE_INTEGER start, end;
//   KEO::TimeGetNow(start);
//   ...
//   KEO::TimeGetNow(end);
//   tevUInt32 ms = KEO::TimeGetDifference(start, end);
//
//   std::string stamp;
//   KEO::TimeStringNow(stamp);                 // "2024/01/31 13:45:07.123", UTC
//
//   _aafTimeStamp_t date;
//   KEO::ConvertTime(1706708707, &date);       // 2024-01-31, time fields 0
//
// The counter's frequency and the wall-clock calibration of TimeStringNow are
// taken once per process at first use and never reset, not even by
// KEOTerminate. Only ConvertTimeString needs the library started, and only
// when its text is not held as UTF-8.
#pragma once

#include <string>

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// Stores the current performance counter value.
KEO_API void TimeGetNow(LARGE_INTEGER& now);

// True when `first` is less than `second`: it was read earlier.
KEO_API bool TimeIsOlder(const LARGE_INTEGER& first, const LARGE_INTEGER& second);

// Whole milliseconds between two counter values, whatever their order; wraps
// after 2^32 ms (about 49.7 days).
KEO_API tevUInt32 TimeGetDifference(const LARGE_INTEGER& first, const LARGE_INTEGER& second);

// Replaces `text` with the current UTC time as "%d/%02d/%02d %02d:%02d:%02d.%03d"
// (year/month/day hour:minute:second.milliseconds). The first call pairs the
// wall clock with the counter at a tick of the wall clock; afterwards stamps
// advance with the counter alone, so they never decrease and later changes of
// the system clock do not reach them. `text` is left empty if it cannot be
// filled (no memory).
KEO_API void TimeStringNow(std::string& text);

// Fills `stamp` with the UTC date of `time` (seconds since 1970-01-01
// 00:00:00 UTC); the time fields are 0. E_INVALIDARG for a null `stamp`;
// E_UNEXPECTED, with `stamp` all zero, for a count the calendar refuses:
// negative counts and dates whose year does not fit the stamp (after 32767).
KEO_API tevInt32 ConvertTime(tevInt64 time, _aafTimeStamp_t* stamp);

// Fills `stamp` from date text read at fixed byte positions: year at 0 (four
// bytes), month at 5, day at 8, hour at 11, minute at 14, second at 17 (two
// bytes each), each read as atoi reads and not range-checked; fraction 0.
// So "2024-01-31 13:45:07", "2024/01/31 13:45:07.123" and
// "2024-01-31T13:45:07Z" read alike.
// E_INVALIDARG for a null `stamp`; a KEOString failure as its code with
// `stamp` untouched (KEO_E_NOT_INITIALIZED for a null `text`). A text that
// ends before a field's position gives E_UNEXPECTED: the fields before it
// are stored, the rest and the fraction keep their values.
KEO_API tevInt32 ConvertTimeString(ITEVString* text, _aafTimeStamp_t* stamp);

}  // namespace KEO
