// A plug-in's typical use of KEOUtilLib, run under the reference host: it
// identifies the clips of a card's CLIPS folder.
//
//   identify-clips CARD_ROOT LOG_FOLDER
//
// Start the library, describe the volume, enter CLIPS, list *.mxf, make each
// clip's identifier from its content and read its date, then destroy the
// volume and shut down with every host object given back.
#include <cstdio>
#include <ctime>
#include <string>

#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOValueText.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"

namespace {

const unsigned char* UTF8(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The UTF-8 text of a string the caller hands over; empty for null.
std::string Take(ITEVString* string) {
  if (string == nullptr) return std::string();
  const KEO::KEOString held(string, 1);
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string);
  return reinterpret_cast<const char*>(utf8.GetUTF8String());
}

std::string IdentifierText(const _aafUID_t& umid) {
  const _tevUID uid = {umid.Data1, umid.Data2, umid.Data3,
                       {umid.Data4[0], umid.Data4[1], umid.Data4[2], umid.Data4[3], umid.Data4[4],
                        umid.Data4[5], umid.Data4[6], umid.Data4[7]}};
  unsigned char text[KEO::kUIDTextMinimumBuffer];
  tevUInt32 count = sizeof text;
  KEO_THROW_IF_FAILED(KEO::UTF8fromUID(uid, text, count));
  return std::string(reinterpret_cast<const char*>(text), count);
}

std::string DateText(tevInt64 seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  char text[32] = "-";
  if (seconds > 0 && gmtime_r(&time, &fields) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// The plug-in's work between start-up and shut-down; the library's classes
// throw a failure as its result code.
void IdentifyClips(const char* root) {
  KEO::KEOString name(UTF8("IdentifyClips"));
  KEO::KEOLogger log(name.InArg());

  const KEO::KEOString rootText(UTF8(root));
  KEO::KEOVolume volume(rootText.InArg());
  std::printf("volume %s serial %08X kind %d\n", Take(volume.GetRoot()).c_str(),
              static_cast<unsigned>(volume.GetVolumeSerialNumber()),
              static_cast<int>(volume.GetVolumeType()));

  const KEO::KEOString clips(UTF8("CLIPS"));
  KEO_THROW_IF_FAILED(volume.ChangeDir(clips.InArg()));
  const KEO::KEOString folder(volume.GetFullPath(), 1);
  const KEO::KEOString pattern(UTF8("*.mxf"));
  tevUInt64 token = 0;
  int count = 0;
  for (ITEVString* entry = volume.GetFirstFile(pattern.InArg(), token); entry != nullptr;
       entry = volume.GetNextFile(token)) {
    const KEO::KEOString clip(entry, 1);
    const KEO::KEOString path = KEO::KEOStringUtils::CombinePath(folder, clip);
    _aafUID_t umid{};
    KEO_THROW_IF_FAILED(KEO::GenerateUMIDFromFileContent(path.InArg(), &umid));
    const std::string date = DateText(volume.GetModificationDate(clip.InArg()));
    const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, clip.InArg());
    std::printf("clip %s %s %s\n", reinterpret_cast<const char*>(utf8.GetUTF8String()),
                IdentifierText(umid).c_str(), date.c_str());
    ++count;
  }
  log.Write(kTEVDebugLevelInfo, UTF8("identified %d clips"), count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: identify-clips CARD_ROOT LOG_FOLDER\n");
    return 2;
  }
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  if (factory == nullptr) return 1;
  std::string folder = argv[2];
  tevInt32 result = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&folder[0]));
  if (result >= 0) {
    std::printf("log file %s\n", TEVLogFilePath(factory).c_str());
    try {
      IdentifyClips(argv[1]);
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
