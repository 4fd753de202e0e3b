// keoutil now and keoutil date: the clock's time stamp and AAF dates.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOString.h"

namespace keoutil {
namespace {

int DateUsage() {
  std::fprintf(stderr, "usage: keoutil date TEXT | keoutil date --seconds N\n");
  return 2;
}

void PrintStamp(const _aafTimeStamp_t& stamp) {
  std::printf("%04d-%02d-%02d %02d:%02d:%02d\n", stamp.date.year, stamp.date.month, stamp.date.day,
              stamp.time.hour, stamp.time.minute, stamp.time.second);
}

bool ParseSeconds(const std::string& word, tevInt64* seconds) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *seconds = value;
  return true;
}

int DateOfSeconds(const std::string& word) {
  tevInt64 seconds = 0;
  if (!ParseSeconds(word, &seconds))
    return Fail("date", "seconds '" + word + "' is not a 64-bit number", E_INVALIDARG);
  _aafTimeStamp_t stamp{};
  const tevInt32 result = KEO::ConvertTime(seconds, &stamp);
  if (result < 0) return Fail("date", "no date for " + word + " seconds", result);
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

int RunNow(const Arguments& arguments) {
  if (!arguments.empty()) {
    std::fprintf(stderr, "usage: keoutil now\n");
    return 2;
  }
  std::string stamp;
  KEO::TimeStringNow(stamp);
  if (stamp.empty()) return Fail("now", "no time stamp", E_UNEXPECTED);
  std::printf("%s\n", stamp.c_str());
  return 0;
}

int RunDate(const Arguments& arguments) {
  if (arguments.size() == 2 && arguments[0] == "--seconds") return DateOfSeconds(arguments[1]);
  if (arguments.size() == 1 && arguments[0] != "--seconds") return DateOfText(arguments[0]);
  return DateUsage();
}

}  // namespace keoutil
