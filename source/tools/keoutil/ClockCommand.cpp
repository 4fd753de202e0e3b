// keoutil now and keoutil date: the clock's time stamp and AAF dates.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOString.h"

namespace keoutil {
namespace {

struct DateOptions {
  std::string text;
  tevInt64 seconds = 0;
};

void PrintStamp(const _aafTimeStamp_t& stamp) {
  std::printf("%04d-%02d-%02d %02d:%02d:%02d\n", stamp.date.year, stamp.date.month, stamp.date.day,
              stamp.time.hour, stamp.time.minute, stamp.time.second);
}

int DateOfSeconds(tevInt64 seconds) {
  _aafTimeStamp_t stamp{};
  const tevInt32 result = KEO::ConvertTime(seconds, &stamp);
  if (result < 0)
    return Fail("date", "no date for " + std::to_string(seconds) + " seconds", result);
  PrintStamp(stamp);
  return 0;
}

int DateOfText(const std::string& text) {
  StartedLibrary library;
  if (library.Result() < 0) return Fail("date", "the library did not start", library.Result());
  tevInt32 result = S_OK;
  _aafTimeStamp_t stamp{};
  try {
    const KEO::KEOString date(reinterpret_cast<const unsigned char*>(text.c_str()));
    result = KEO::ConvertTimeString(date.InArg(), &stamp);
  } catch (tevInt32 code) {
    result = code;
  }
  if (result < 0) return Fail("date", "cannot read the date '" + text + "'", result);
  PrintStamp(stamp);
  return 0;
}

}  // namespace

void AddNowCommand(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("now", "Print the clock's UTC time stamp: 2024/01/31 13:45:07.123");
  OnRun(command, []() {
    std::string stamp;
    KEO::TimeStringNow(stamp);
    if (stamp.empty()) return Fail("now", "no time stamp", E_UNEXPECTED);
    std::printf("%s\n", stamp.c_str());
    return 0;
  });
}

void AddDateCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "date", "Print the date read from text (2024-01-31T13:45:07Z) or from seconds since 1970");
  auto options = std::make_shared<DateOptions>();
  CLI::Option* text =
      command->add_option("TEXT", options->text, "Date text: year at 0, month at 5, day at 8, ...");
  CLI::Option* seconds =
      command->add_option("--seconds", options->seconds, "Seconds since 1970-01-01 00:00:00 UTC");
  text->excludes(seconds);
  command->require_option(1);
  OnRun(command, [options, seconds]() {
    return seconds->count() > 0 ? DateOfSeconds(options->seconds) : DateOfText(options->text);
  });
}

}  // namespace keoutil
