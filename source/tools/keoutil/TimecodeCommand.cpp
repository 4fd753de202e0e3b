// keoutil timecode: a timecode text to its frame count.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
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

// The fields as the library reads them: digits from the right, two a field
// (frames, seconds, minutes, hours).
struct Fields {
  unsigned frames = 0, seconds = 0, minutes = 0;
};

Fields FieldsOf(const std::string& text) {
  unsigned values[3] = {};
  unsigned place = 0;
  for (auto c = text.rbegin(); c != text.rend() && place < 6; ++c) {
    if (*c < '0' || *c > '9') continue;
    values[place / 2] += static_cast<unsigned>(*c - '0') * (place % 2 == 0 ? 1 : 10);
    ++place;
  }
  return Fields{values[0], values[1], values[2]};
}

// Empty, or what is out of range: the library counts any field as it is.
std::string FieldOutOfRange(const std::string& text, tevUInt32 fps) {
  const Fields fields = FieldsOf(text);
  if (fields.frames >= fps)
    return "frame " + std::to_string(fields.frames) + " is not below " + std::to_string(fps) +
           " fps";
  if (fields.seconds > 59) return "second " + std::to_string(fields.seconds) + " is over 59";
  if (fields.minutes > 59) return "minute " + std::to_string(fields.minutes) + " is over 59";
  return std::string();
}

int Run(const TimecodeOptions& options) {
  if (!LooksLikeTimecode(options.text))
    return Fail("timecode", "'" + options.text + "' is not a timecode (HH:MM:SS:FF)", E_INVALIDARG);
  const std::string outOfRange = FieldOutOfRange(options.text, options.fps);
  if (!outOfRange.empty())
    return Fail("timecode", "'" + options.text + "': " + outOfRange, E_INVALIDARG);
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("timecode");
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
  command->add_option("--fps", options->fps, "Whole frames per second")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) {
            // Text that is no number is left to the conversion's message.
            char* end = nullptr;
            const bool zero = std::strtoul(text.c_str(), &end, 10) == 0 && *end == '\0';
            return zero ? std::string("must be above 0") : std::string();
          },
          "", "above 0"));
  command->add_flag("--drop", options->drop, "Drop-frame counting (30 and 60 only)");
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
