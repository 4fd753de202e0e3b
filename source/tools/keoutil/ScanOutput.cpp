#include "ScanOutput.h"

#include <cstdio>

namespace keoutil {

std::unique_ptr<ScanFormat> MakeScanFormat(ScanForm form) {
  switch (form) {
    case ScanForm::kJsonLines: return MakeJsonLinesFormat();
    case ScanForm::kNulRecords: return MakeNulRecordsFormat();
    default: return MakeTextFormat();
  }
}

// By the days of the proleptic Gregorian calendar, without the C library's
// broken-down time, which takes a lock of the whole process on every call.
std::string DateText(tevInt64 seconds) {
  if (seconds <= 0) return "-";
  const tevInt64 days = seconds / 86400 + 719468;  // days from 0000-03-01
  const tevInt64 inDay = seconds % 86400;
  const tevInt64 era = days / 146097;
  const tevInt64 dayOfEra = days - era * 146097;
  const tevInt64 yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const tevInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const tevInt64 monthFromMarch = (5 * dayOfYear + 2) / 153;
  const tevInt64 day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const tevInt64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const tevInt64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  std::string text = std::to_string(year);  // from 1970 on, so four digits or more
  const auto two = [&text](char separator, tevInt64 value) {
    text.push_back(separator);
    text.push_back(static_cast<char>('0' + value / 10));
    text.push_back(static_cast<char>('0' + value % 10));
  };
  two('-', month);
  two('-', day);
  two('T', inDay / 3600);
  two(':', inDay / 60 % 60);
  two(':', inDay % 60);
  text.push_back('Z');
  return text;
}

std::string HexText(tevUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace keoutil
