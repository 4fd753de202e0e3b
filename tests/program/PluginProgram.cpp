// A program written as a plug-in is: only the public headers, only the
// library and the reference host. It starts the library, makes strings from
// text of every width and reads each back in all four encodings, writes
// through a named logger in all three format encodings, and shuts down with
// every host object given back. Exit status 0 when all of that held.

#include <cstdio>
#include <cstring>
#include <string>

#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

namespace {

int gFailures = 0;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++gFailures;
  }
}

template <class Unit>
bool Same(const Unit* text, const Unit* expected) {
  if (text == nullptr) return false;
  std::size_t i = 0;
  for (; expected[i] != 0; ++i)
    if (text[i] != expected[i]) return false;
  return text[i] == 0;
}

// "Ab" + U+00E9 + U+1F600 in every width.
const unsigned char kUTF8[] = {'A', 'b', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0};
const unsigned short kUTF16[] = {'A', 'b', 0xE9, 0xD83D, 0xDE00, 0};
const tevUInt32 kUTF32[] = {'A', 'b', 0xE9, 0x1F600, 0};

void ReadBackEverywhere(KEO::KEOString& string, const char* made) {
  const std::string what = std::string("text made from ") + made;
  Check(Same(string.GetUTF8String(), kUTF8), (what + " read as UTF-8").c_str());
  Check(Same(string.GetUTF16String(), kUTF16), (what + " read as UTF-16").c_str());
  Check(Same(string.GetUTF32String(), kUTF32), (what + " read as UTF-32").c_str());
  Check(Same(string.GetWCHARString(), kUTF16), (what + " read as wide characters").c_str());
  Check(string.GetNumCharacters() == 5, (what + ": five UTF-16 units").c_str());
}

void Run(const char* folder) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string logFolder = folder;
  Check(KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0])) == S_OK, "start-up");
  {
    KEO::KEOString fromUTF8(kUTF8);
    KEO::KEOString fromUTF16(kUTF16);
    KEO::KEOString fromUTF32(kUTF32);
    ReadBackEverywhere(fromUTF8, "UTF-8");
    ReadBackEverywhere(fromUTF16, "UTF-16");
    ReadBackEverywhere(fromUTF32, "UTF-32");

    const unsigned char name[] = "PluginProgram";
    KEO::KEOString loggerName(name);
    KEO::KEOLogger logger(loggerName.InArg());
    logger.Write(kTEVDebugLevelInfo, reinterpret_cast<const unsigned char*>("utf-8 %d"), 8);
    const unsigned short format16[] = {'u', 't', 'f', '-', '1', '6', ' ', '%', 'd', 0};
    logger.Write(kTEVDebugLevelInfo, format16, 16);
    const tevUInt32 format32[] = {'u', 't', 'f', '-', '3', '2', ' ', '%', 'd', 0};
    logger.Write(kTEVDebugLevelInfo, format32, 32);
  }
  const std::string logPath = TEVLogFilePath(factory);
  KEOTerminate();

  std::FILE* log = std::fopen(logPath.c_str(), "r");
  Check(log != nullptr, "the log file exists");
  if (log != nullptr) {
    std::string text;
    char buffer[512];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) text.append(buffer, got);
    std::fclose(log);
    Check(text.find("\tKEOUtilLib\tKEOUtilLib initialized\n") != std::string::npos, "first line");
    for (const char* line : {"\tPluginProgram\tutf-8 8\n", "\tPluginProgram\tutf-16 16\n",
                             "\tPluginProgram\tutf-32 32\n"})
      Check(text.find(line) != std::string::npos, line);
  }
  Check(factory->Release() == 0, "the library gave the factory back");
  Check(TEVLiveObjectCount() == 0, "every host object was given back");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG-FOLDER\n", argv[0]);
    return 2;
  }
  Run(argv[1]);
  if (gFailures == 0) std::printf("plug-in program: all checks held\n");
  return gFailures == 0 ? 0 : 1;
}
