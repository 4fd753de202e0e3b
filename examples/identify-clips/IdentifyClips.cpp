// A plug-in's typical use of KEOUtilLib, run under the reference host: start
// the library, name a logger, work, shut down with every host object given
// back.
//
//   identify-clips LOG_FOLDER
#include <cstdio>
#include <string>

#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

namespace {

const unsigned char* UTF8(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The plug-in's work between start-up and shut-down; a failure is thrown as
// its result code by the library's classes.
void IdentifyClips() {
  KEO::KEOString name(UTF8("IdentifyClips"));
  KEO::KEOLogger log(name.InArg());

  KEO::KEOString start(UTF8("01:00:00;00"));
  tevUInt32 frames = 0;
  KEO::ConvertTCStringToFrames(start.InArg(), 30, true, frames);
  std::printf("start timecode 01:00:00;00 at 29.97 drop: frame %u\n",
              static_cast<unsigned>(frames));

  std::string stamp;
  KEO::TimeStringNow(stamp);
  log.Write(kTEVDebugLevelInfo, UTF8("identified at %s"), stamp.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: identify-clips LOG_FOLDER\n");
    return 2;
  }
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  if (factory == nullptr) return 1;
  std::string folder = argv[1];
  tevInt32 result = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&folder[0]));
  if (result >= 0) {
    std::printf("log file %s\n", TEVLogFilePath(factory).c_str());
    try {
      IdentifyClips();
    } catch (tevInt32 code) {
      result = code;
    }
    KEOTerminate();
  }
  factory->Release();
  if (result < 0) {
    std::fprintf(stderr, "identify-clips: failed with 0x%08X\n", static_cast<unsigned>(result));
    return 1;
  }
  // Every reference the plug-in and the library took was given back.
  return TEVLiveObjectCount() == 0 ? 0 : 1;
}
