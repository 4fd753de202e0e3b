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

// CLI11 writes both fields while parsing, and the command's callback reads one of them afterwards.
struct DateOptions {
  std::string text;
  tevInt64 seconds = 0;
};

void PrintDate(const _aafTimeStamp_t& stamp) {
  std::printf("%04d-%02d-%02d", stamp.date.year, stamp.date.month, stamp.date.day);
}

void PrintStamp(const _aafTimeStamp_t& stamp) {
  PrintDate(stamp);
  std::printf(" %02d:%02d:%02d\n", stamp.time.hour, stamp.time.minute, stamp.time.second);
}

// Gregorian rule: 2024 is a leap year, 1900 is not (divisible by 100 but not by 400), 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table at month - 1, so the caller must have checked that it is 1 to 12.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The library reads each field as atoi does and checks none; the first field
// out of its range, or empty when all are in range.
std::string FieldOutOfRange(const _aafTimeStamp_t& stamp) {
  // The day's upper limit depends on the year and month: 2023-02-29 gives "day 29 is not 1 to 28".
  // A month outside 1 to 12 would index past DaysInMonth's table, so the day is then held to 31;
  // the month stands first and is the field reported. The year is not checked.
  const struct {
    const char* name;
    int value, low, high;
  } fields[] = {
      {"month", stamp.date.month, 1, 12},
      {"day", stamp.date.day, 1,
       stamp.date.month >= 1 && stamp.date.month <= 12
           ? DaysInMonth(stamp.date.year, stamp.date.month)
           : 31},
      {"hour", stamp.time.hour, 0, 23},
      {"minute", stamp.time.minute, 0, 59},
      {"second", stamp.time.second, 0, 59},
  };
  for (const auto& field : fields)
    if (field.value < field.low || field.value > field.high)
      return std::string(field.name) + " " + std::to_string(field.value) + " is not " +
             std::to_string(field.low) + " to " + std::to_string(field.high);
  return std::string();
}

// ConvertTime gives a date and no time of day, so none is printed.
int DateOfSeconds(tevInt64 seconds) {
  _aafTimeStamp_t stamp{};
  const tevInt32 result = KEO::ConvertTime(seconds, &stamp);
  if (result < 0)
    return Fail("date", "no date for " + std::to_string(seconds) + " seconds", result);
  PrintDate(stamp);
  std::printf("\n");
  return 0;
}

int DateOfText(const std::string& text) {
  // Declared outside the try block so that the KEOString in it is destroyed before the library is
  // terminated.
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("date");
  tevInt32 result = S_OK;
  _aafTimeStamp_t stamp{};
  try {
    const KEO::KEOString date(reinterpret_cast<const unsigned char*>(text.c_str()));
    result = KEO::ConvertTimeString(date.InArg(), &stamp);
  } catch (tevInt32 code) {
    // A thrown code joins the returned ones, so the message below can quote the text; left to
    // OnRun it would read only "failed".
    result = code;
  }
  if (result < 0) return Fail("date", "cannot read the date '" + text + "'", result);
  const std::string outOfRange = FieldOutOfRange(stamp);
  if (!outOfRange.empty())
    return Fail("date", "'" + text + "' is not a date: " + outOfRange, E_INVALIDARG);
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
  // Shared with the callback below, since CLI11 writes to these fields after this function has
  // returned.
  auto options = std::make_shared<DateOptions>();
  CLI::Option* text =
      command->add_option("TEXT", options->text, "Date text: year at 0, month at 5, day at 8, ...");
  CLI::Option* seconds =
      command->add_option("--seconds", options->seconds, "Seconds since 1970-01-01 00:00:00 UTC: prints the UTC date");
  text->excludes(seconds);
  // Together with excludes, this makes exactly one of TEXT and --seconds necessary; neither or
  // both is a usage error and the callback does not run.
  command->require_option(1);
  OnRun(command, [options, seconds]() {
    // Asks whether the option was given rather than looking at its value: 0 is the default and
    // also a valid argument.
    return seconds->count() > 0 ? DateOfSeconds(options->seconds) : DateOfText(options->text);
  });
}

}  // namespace keoutil
