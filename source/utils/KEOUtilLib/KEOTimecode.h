// Timecodes to frame counts at integral frame rates, with drop-frame
// counting at 30 and 60, and small facts about frame rates.
//
//   tevUInt32 frames = 0;
//   KEO::ConvertTCToFrames(1, 0, 0, 0, 30, true, &frames);     // 107892
//   KEO::ConvertTCStringToFrames(text, 25, false, frames);    // "00:00:01:05" -> 30
//
// All arithmetic is unsigned 32-bit and wraps; no field is checked against
// its range, so 00:01:00;00 at 30 with drop gives 1798 like 00:00:59;28.
// With the drop flag, 30 stands for 29.97 (two frame numbers skipped at
// every minute but each tenth) and 60 for 59.94 (four); other rates ignore
// the flag.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// Stores hours × frames-per-hour + minutes + seconds × fps + frames, counted
// with drop frames when `dropFrame` is set, in `*totalFrames`. S_OK; a null
// `totalFrames` gives E_POINTER and stores nothing.
KEO_API tevInt32 ConvertTCToFrames(tevUInt32 hours, tevUInt32 minutes, tevUInt32 seconds,
                                   tevUInt32 frames, tevUInt32 fps, bool dropFrame,
                                   tevUInt32* totalFrames);

// Reads a timecode from the text of `timecode` and stores its frame count
// in `totalFrames`. Only the ASCII digits count, right to left: two for
// frames, two for seconds, two for minutes, two for hours; everything else
// (separators of any kind, letters, multi-byte characters) and any digit
// beyond the eighth is ignored. "1:2:3:4" is 12 s 34 f.
// Throws the KEOString failure as tevInt32, leaving `totalFrames` as it was:
// KEO_E_NOT_INITIALIZED for a null `timecode`, or when the text must be
// converted to UTF-8 while the library is not started.
KEO_API void ConvertTCStringToFrames(ITEVString* timecode, tevUInt32 fps, bool dropFrame,
                                     tevUInt32& totalFrames);

// The frames of 120 hours, counted with drop frames where `fps` has them.
KEO_API tevUInt32 GetMaxDuration(tevUInt32 fps);
// The frames of 120 hours, with drop frames when `dropFrame` is set.
KEO_API tevUInt32 GetMaxDuration(tevUInt32 fps, bool dropFrame);

// True for 50 and 60 only.
KEO_API bool TCFPSIsHighFPS(tevUInt32 fps);
// 25 for 50, 30 for 60, any other rate unchanged.
KEO_API tevUInt32 TCGetCorrespondingLowFPS(tevUInt32 fps);
// Frame numbers drop-frame counting skips per minute: 2 at 30, 4 at 60, else 0.
KEO_API tevUInt32 TCGetNumFramesDroppedPerMinute(tevUInt32 fps);

}  // namespace KEO
