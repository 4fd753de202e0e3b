// keoutil timecode: a timecode text to its frame count.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"

namespace keoutil {
namespace {

int TimecodeUsage() {
  std::fprintf(stderr, "usage: keoutil timecode TEXT --fps N [--drop]\n");
  return 2;
}

// A whole decimal number that fits 32 bits unsigned.
bool ParseRate(const std::string& word, tevUInt32* rate) {
  if (word.empty() || word[0] < '0' || word[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *rate = static_cast<tevUInt32>(value);
  return true;
}

}  // namespace

int RunTimecode(const Arguments& arguments) {
  std::string text;
  bool haveText = false;
  bool haveRate = false;
  bool drop = false;
  tevUInt32 fps = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--drop") {
      drop = true;
    } else if (arguments[i] == "--fps" && i + 1 < arguments.size()) {
      if (!ParseRate(arguments[++i], &fps))
        return Fail("timecode", "frame rate '" + arguments[i] + "' is not a 32-bit unsigned number",
                    E_INVALIDARG);
      haveRate = true;
    } else if (!haveText) {
      text = arguments[i];
      haveText = true;
    } else {
      return TimecodeUsage();
    }
  }
  if (!haveText || !haveRate) return TimecodeUsage();

  StartedLibrary library;
  if (library.Result() < 0) return Fail("timecode", "the library did not start", library.Result());
  try {
    const KEO::KEOString timecode(reinterpret_cast<const unsigned char*>(text.c_str()));
    tevUInt32 frames = 0;
    KEO::ConvertTCStringToFrames(timecode.InArg(), fps, drop, frames);
    std::printf("%u\n", static_cast<unsigned>(frames));
    return 0;
  } catch (tevInt32 code) {
    return Fail("timecode", "cannot read '" + text + "'", code);
  }
}

}  // namespace keoutil
