// A plug-in's typical use of KEOUtilLib, run under the reference host: it
// identifies the clips (*.mxf) of a card, walking every folder below its root.
//
//   identify-clips CARD_ROOT LOG_FOLDER
//
// Start the library, describe the volume, walk it, make each clip's
// identifier from its content and read its date, then destroy the volume and
// shut down with every host object given back.
//
// The walk is written to be safe on any folder tree: the folders still to
// walk are kept on the heap, so depth costs no stack; each folder is listed
// once; links to folders are listed and not entered, so a link loop cannot
// make it endless; and a file that cannot be identified (a FIFO, a socket,
// an unreadable file) is reported and passed over, as the library opens
// nothing that could block.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

std::string Utf8Of(const KEO::KEOString& text) {
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, text.InArg());
  return reinterpret_cast<const char*>(utf8.GetUTF8String());
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// The system's bytes of a path the library hands out. Its UTF-8 would not
// do: the library carries a `\` in a name as U+F05C and a byte that is not
// UTF-8 as the lone surrogate U+DC00 + byte, and its UTF-8 keeps neither.
std::string NativePath(const KEO::KEOString& path) {
  const KEO::KEOString wide(kTEVUnicodeTypeUTF16, path.InArg());
  const unsigned short* const units = wide.GetUTF16String();
  std::string bytes;
  std::vector<unsigned short> run;  // units the library's UTF-8 keeps
  const auto flushRun = [&]() {
    if (run.empty()) return;
    run.push_back(0);
    bytes += Utf8Of(KEO::KEOString(run.data()));
    run.clear();
  };
  for (tevUInt32 i = 0; i < wide.GetNumCharacters(); ++i) {
    const unsigned short unit = units[i];
    const bool byte = unit >= 0xDC80 && unit <= 0xDCFF;
    if (!byte && unit != 0xF05C) {
      run.push_back(unit);
      continue;
    }
    flushRun();
    bytes.push_back(byte ? static_cast<char>(unit - 0xDC00) : '\\');
  }
  flushRun();
  return bytes;
}

// True for a folder that is not a link. The library says only whether a
// name leads to a folder, so the link is asked of the system.
bool IsRealFolder(const KEO::KEOString& path) {
  std::error_code error;
  return std::filesystem::symlink_status(NativePath(path), error).type() ==
         std::filesystem::file_type::directory;
}

// One folder's clips: its entries listed once, each clip identified, each
// folder below added to `below` in listing order.
int IdentifyFolder(KEO::KEOVolume& volume, std::vector<KEO::KEOString>* below) {
  const KEO::KEOString folder(volume.GetFullPath(), 1);
  const KEO::KEOString all(UTF8("*"));
  int count = 0;
  tevUInt64 token = 0;
  for (ITEVString* entry = volume.GetFirstFile(all.InArg(), token); entry != nullptr;
       entry = volume.GetNextFile(token)) {
    const KEO::KEOString name(entry, 1);
    const std::string text = Utf8Of(name);
    if (IsDotName(text)) continue;
    const KEO::KEOString path = KEO::KEOStringUtils::CombinePath(folder, name);
    if (volume.DirExists(name.InArg()) != 0) {
      if (IsRealFolder(path)) below->push_back(name);
      continue;
    }
    if (KEO::KEOStringUtils::IsEndWith(name, UTF8(".mxf"), 1) == 0) continue;
    _aafUID_t umid{};
    if (KEO::GenerateUMIDFromFileContent(path.InArg(), &umid) < 0) {
      std::printf("skipped %s\n", text.c_str());
      continue;
    }
    const std::string date = DateText(volume.GetModificationDate(name.InArg()));
    std::printf("clip %s %s %s\n", text.c_str(), IdentifierText(umid).c_str(), date.c_str());
    ++count;
  }
  return count;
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

  // One level per folder entered: the folders below it still to walk.
  struct Level {
    std::vector<KEO::KEOString> below;
    std::size_t next = 0;
  };
  std::vector<Level> levels(1);
  int count = IdentifyFolder(volume, &levels.back().below);
  const KEO::KEOString up(UTF8(".."));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.below.size()) {
      levels.pop_back();
      if (!levels.empty()) KEO_THROW_IF_FAILED(volume.ChangeDir(up.InArg()));
      continue;
    }
    // A folder gone since it was listed is passed over.
    if (volume.ChangeDir(level.below[level.next++].InArg()) != S_OK) continue;
    Level inner;
    count += IdentifyFolder(volume, &inner.below);
    levels.push_back(std::move(inner));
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
  // A clip line the output did not take is a clip lost.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "identify-clips: cannot write the output\n");
    return 1;
  }
  // Every reference the plug-in and the library took was given back.
  return TEVLiveObjectCount() == 0 ? 0 : 1;
}
