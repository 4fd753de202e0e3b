/*
 * Turns timecodes, given as numbers or as host text, into frame counts, and gives the drop-frame
 * facts those counts rest on. Both conversions and the duration limit take their unit sizes from
 * RateOf, which gets the skipped numbers from TCGetNumFramesDroppedPerMinute. FramesOf then
 * weights the fields with those sizes. Nothing is kept between calls.
 */
#include "KEOUtilLib/KEOTimecode.h"

#include "KEOUtilLib/KEOString.h"

namespace KEO {
namespace {

// Frames per minute and per ten minutes; the tenth minute drops nothing.
struct FrameRate {
  tevUInt32 fps;
  tevUInt32 perMinute;
  tevUInt32 perTenMinutes;
};

FrameRate RateOf(tevUInt32 fps, bool dropFrame) {
  const tevUInt32 dropped = dropFrame ? TCGetNumFramesDroppedPerMinute(fps) : 0;
  return FrameRate{fps, fps * 60u - dropped, fps * 600u - 9u * dropped};
}

// At 30 with drop, 00:00:59;29 gives 1799 and 00:01:00;02 gives 1798 + 2 = 1800, so valid
// timecodes stay consecutive across the skipped numbers.
tevUInt32 FramesOf(tevUInt32 hours, tevUInt32 minutes, tevUInt32 seconds, tevUInt32 frames,
                   const FrameRate& rate) {
  return hours * 6u * rate.perTenMinutes + (minutes / 10u) * rate.perTenMinutes +
         (minutes % 10u) * rate.perMinute + seconds * rate.fps + frames;
}

}  // namespace

tevInt32 ConvertTCToFrames(tevUInt32 hours, tevUInt32 minutes, tevUInt32 seconds, tevUInt32 frames,
                           tevUInt32 fps, bool dropFrame, tevUInt32* totalFrames) {
  if (totalFrames == nullptr) return E_POINTER;
  *totalFrames = FramesOf(hours, minutes, seconds, frames, RateOf(fps, dropFrame));
  return S_OK;
}

void ConvertTCStringToFrames(ITEVString* timecode, tevUInt32 fps, bool dropFrame,
                             tevUInt32& totalFrames) {
  // Fields by digit position from the right: frames, seconds, minutes, hours.
  tevUInt32 fields[4] = {0, 0, 0, 0};
  {
    // The host text is read in place while the wrapper keeps it alive.
    const KEOString utf8(kTEVUnicodeTypeUTF8, timecode);
    const unsigned char* text = utf8.GetUTF8String();
    const unsigned char* end = text;
    // A null text leaves end equal to text, so the digit loop does not run and the count is 0.
    if (end != nullptr)
      while (*end != 0) ++end;
    unsigned digit = 0;
    for (const unsigned char* at = end; at != text && digit < 8;) {
      const unsigned char unit = *--at;
      if (unit < '0' || unit > '9') continue;
      // Each pair of digits shares a field, ones first: "05" adds 5, then 0 × 10.
      fields[digit / 2] += (digit % 2 == 0 ? 1u : 10u) * (unit - '0');
      ++digit;
    }
  }
  totalFrames = FramesOf(fields[3], fields[2], fields[1], fields[0], RateOf(fps, dropFrame));
}

tevUInt32 GetMaxDuration(tevUInt32 fps) { return GetMaxDuration(fps, true); }

tevUInt32 GetMaxDuration(tevUInt32 fps, bool dropFrame) {
  // 120 hours are 720 ten-minute blocks; at 30 with drop, 720 × 17982 = 12947040.
  return 720u * RateOf(fps, dropFrame).perTenMinutes;
}

bool TCFPSIsHighFPS(tevUInt32 fps) { return fps == 50 || fps == 60; }

tevUInt32 TCGetCorrespondingLowFPS(tevUInt32 fps) {
  if (fps == 50) return 25;
  if (fps == 60) return 30;
  return fps;
}

tevUInt32 TCGetNumFramesDroppedPerMinute(tevUInt32 fps) {
  if (fps == 30) return 2;
  if (fps == 60) return 4;
  return 0;
}

}  // namespace KEO
