// keoutil timecode: a timecode text to its frame count.

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

// The form asked for, in every message that refuses a text.
constexpr const char* kTimecodeForm =
    "HH:MM:SS:FF (two digits a field; HH:MM:SS;FF for drop-frame)";
constexpr std::size_t kTimecodeLength = 11;
constexpr std::string_view kSeparators = ":;.,";

// The library reads any text, counting its digits from the right, two a
// field: 1:2:3:4 is frame 34 of second 12 to it. A person who typed that
// meant something else, so the tool takes only four fields of two digits
// with one of : ; . , between them (`;` by custom before the frames of a
// drop-frame timecode).
bool IsTimecodeText(const std::string& text) {
  if (text.size() != kTimecodeLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    const char c = text[i];
    if (separator ? kSeparators.find(c) == std::string_view::npos : c < '0' || c > '9')
      return false;
  }
  return true;
}

// The field of a well-formed text at `offset` (0, 3, 6 or 9).
unsigned Field(const std::string& text, std::size_t offset) {
  return static_cast<unsigned>((text[offset] - '0') * 10 + (text[offset + 1] - '0'));
}

// Empty, or what is out of range: the library counts any field as it is.
std::string FieldOutOfRange(const std::string& text, tevUInt32 fps) {
  const unsigned frames = Field(text, 9), seconds = Field(text, 6), minutes = Field(text, 3);
  if (frames >= fps)
    return "frame " + std::to_string(frames) + " is not below " + std::to_string(fps) + " fps";
  if (seconds > 59) return "second " + std::to_string(seconds) + " is over 59";
  if (minutes > 59) return "minute " + std::to_string(minutes) + " is over 59";
  return std::string();
}

int Run(const TimecodeOptions& options) {
  if (!IsTimecodeText(options.text))
    return Fail("timecode", "'" + options.text + "' is not a timecode " + kTimecodeForm,
                E_INVALIDARG);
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

// Why `text` is no rate --fps takes, or empty. The rates of video made at
// 1000/1001 of a whole rate (29.97 and 59.94, 23.976) get the whole rate
// their timecode counts in, which is what their users mean; other text
// that is no number is left to the conversion's message.
std::string FpsReason(const std::string& text) {
  char* end = nullptr;
  const unsigned long whole = std::strtoul(text.c_str(), &end, 10);
  if (*end == '\0') return whole == 0 ? "must be above 0" : "";
  if (*end != '.') return "";
  const double rate = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(rate > 0 && rate < 1000)) return "";
  const std::string reason = "must be whole frames a second";
  const double counted = std::ceil(rate);
  if (std::fabs(rate - counted * 1000 / 1001) > 0.01) return reason;
  const std::string fps = std::to_string(static_cast<unsigned>(counted));
  const bool drops = counted == 30 || counted == 60;
  return reason + ": the timecode of " + text + " fps video counts " + fps + " a second, so give --fps " +
         fps + (drops ? " (with --drop for drop-frame timecode)" : "");
}

}  // namespace

void AddTimecodeCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "timecode", "Print the frame count of a timecode: 01:00:00;00 --fps 30 --drop gives 107892");
  auto options = std::make_shared<TimecodeOptions>();
  command
      ->add_option("TEXT", options->text,
                   "Timecode HH:MM:SS:FF, two digits a field, any of : ; . , between "
                   "(HH:MM:SS;FF for drop-frame)")
      ->required();
  command->add_option("--fps", options->fps, "Whole frames per second")
      ->required()
      ->check(CLI::Validator([](std::string& text) { return FpsReason(text); }, "", "above 0"));
  command->add_flag("--drop", options->drop, "Drop-frame counting (30 and 60 only)");
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
