// A user's own program: starts the library under the reference host with
// its log in the folder given, and checks what the README promises such a
// program. Exit status 0 when all of it held.

#include <cstdio>
#include <string>

#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOText.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVersionInfo.h"
#include "TEVReferenceHost.h"

namespace {

int gFailures = 0;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++gFailures;
  }
}

// The version text of `file` (null: this program), and the call's result.
tevInt32 VersionText(ITEVString* file, std::string* text) {
  ITEVString* version = nullptr;
  const tevInt32 result = KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion, file,
                                              &version, nullptr, nullptr, nullptr, nullptr);
  if (version != nullptr) {
    const KEO::KEOString held(version, 1);
    *text = reinterpret_cast<const char*>(held.GetUTF8String());
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer LOG_FOLDER\n");
    return 2;
  }
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string folder = argv[1];
  Check(KEOInitialize(factory, reinterpret_cast<unsigned char*>(&folder[0])) == S_OK, "start-up");
  if (gFailures == 0) {
    {
      std::string text;
      Check(VersionText(nullptr, &text) == KEO_E_NO_VERSION_INFO,
            "a program without a version resource has no version information");
      const KEO::KEOString library = KEO::U8(KEO_LIBRARY_FILE);
      Check(VersionText(library.InArg(), &text) == S_OK &&
                text == "KEOUtilLib utility library 2.0.0.0",
            "the library's own version");
      const KEO::KEOString name = KEO::U8("Consumer");
      KEO::KEOLogger log = name.InArg();
      log.Write(kTEVDebugLevelInfo, KEO::U8("consumer ran with %d failures"), gFailures);
    }
    KEOTerminate();
  }
  factory->Release();
  Check(TEVLiveObjectCount() == 0, "every host object given back");
  return gFailures == 0 ? 0 : 1;
}
