// keoutil timecode: a timecode text to its frame count.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"

namespace keoutil {
namespace {

struct TimecodeOptions {
  std::string text;
  tevUInt32 fps = 0;
  bool drop = false;
};

// The library reads any text, counting its digits from the right; a person
// who typed no digits, or more than a timecode holds, or letters, made a
// mistake that the tool reports instead of printing a count.
bool LooksLikeTimecode(const std::string& text) {
  int digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != ':' && c != ';' && c != '.' && c != ',')
      return false;
  }
  return digits > 0 && digits <= 8;
}

int Run(const TimecodeOptions& options) {
  if (!LooksLikeTimecode(options.text))
    return Fail("timecode", "'" + options.text + "' is not a timecode (HH:MM:SS:FF)", E_INVALIDARG);
  StartedLibrary library;
  if (library.Result() < 0) return Fail("timecode", "the library did not start", library.Result());
  try {
    const KEO::KEOString timecode(reinterpret_cast<const unsigned char*>(options.text.c_str()));
    tevUInt32 frames = 0;
    KEO::ConvertTCStringToFrames(timecode.InArg(), options.fps, options.drop, frames);
    std::printf("%u\n", static_cast<unsigned>(frames));
    return 0;
  } catch (tevInt32 code) {
    return Fail("timecode", "cannot read '" + options.text + "'", code);
  }
}

}  // namespace

void AddTimecodeCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "timecode", "Print the frame count of a timecode: 01:00:00;00 --fps 30 --drop gives 107892");
  auto options = std::make_shared<TimecodeOptions>();
  command->add_option("TEXT", options->text, "Timecode HH:MM:SS:FF (any of : ; . , between)")
      ->required();
  command->add_option("--fps", options->fps, "Whole frames per second")->required();
  command->add_flag("--drop", options->drop, "Drop-frame counting (30 and 60 only)");
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
