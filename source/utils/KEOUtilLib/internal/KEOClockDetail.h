// The clock's process-wide calibration and its arithmetic, shared with the
// tests of internals. Internal: never exported.
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace detail {

// A wall-clock file time and the counter value read at the same moment.
struct ClockCalibration {
  tevUInt64 fileTime;
  tevInt64 counter;
};

// The process's calibration: made by the first caller, aligned with a tick of
// the wall clock, and never changed afterwards. Every thread gets the same
// pair; none waits for a lock.
ClockCalibration GetClockCalibration();

// The counter's ticks per second, read from the platform at first use.
tevInt64 GetCounterFrequency();

// |second − first| in whole milliseconds, wrapped to 32 bits. The frequency
// is first reduced to ticks per millisecond; below 1000 ticks per second the
// milliseconds are computed exactly instead. 0 for a frequency below 1.
tevUInt32 MillisecondsBetween(tevInt64 first, tevInt64 second, tevInt64 frequency);

// The file time of `counter` under `calibration`, rounded to the nearest
// 100 ns; a counter before the calibration or a frequency below 1 gives the
// calibration's own time.
tevUInt64 FileTimeAt(const ClockCalibration& calibration, tevInt64 counter, tevInt64 frequency);

}  // namespace detail
}  // namespace KEO
