// Fuzz target: ConvertTimeString, with ConvertTime beside it.
//
// Input: a byte for the text's encoding, a 64-bit seconds count, then the
// text (UTF-8 bytes or UTF-16 units).
//
// Properties: the fields are read from the text's UTF-8 form at the byte
// positions 0, 5, 8, 11, 14 and 17, at most 4, 2, 2, 2, 2 and 2 bytes each,
// as atoi reads them (the C library's own atoi decides here); a field whose
// position lies past the end fails the reading with E_UNEXPECTED and keeps
// it and every later field as it was; success sets the fraction to 0. A
// seconds count gives the civil date computed here from the day count, or
// E_UNEXPECTED with a zero stamp for counts before 1970 and years past the
// stamp's range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOClock.h"

namespace {

using keofuzz::Held;

struct Place {
  std::size_t position, length;
};
constexpr Place kPlaces[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};

void Store(_aafTimeStamp_t* stamp, int field, int value) {
  switch (field) {
    case 0:
      stamp->date.year = static_cast<short>(value);
      break;
    case 1:
      stamp->date.month = static_cast<unsigned char>(value);
      break;
    case 2:
      stamp->date.day = static_cast<unsigned char>(value);
      break;
    case 3:
      stamp->time.hour = static_cast<unsigned char>(value);
      break;
    case 4:
      stamp->time.minute = static_cast<unsigned char>(value);
      break;
    default:
      stamp->time.second = static_cast<unsigned char>(value);
      break;
  }
}

bool Same(const _aafTimeStamp_t& a, const _aafTimeStamp_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckText(ITEVString* text) {
  const std::string utf8 = keofuzz::UTF8Of(text);
  _aafTimeStamp_t stamp;
  std::memset(&stamp, 0x5A, sizeof stamp);
  _aafTimeStamp_t expected = stamp;
  tevResult code = S_OK;
  for (int field = 0; field < 6; ++field) {
    const Place place = kPlaces[field];
    if (place.position > utf8.size()) {
      code = E_UNEXPECTED;
      break;
    }
    Store(&expected, field, std::atoi(utf8.substr(place.position, place.length).c_str()));
  }
  if (code == S_OK) expected.time.fraction = 0;
  FUZZ_CHECK(KEO::ConvertTimeString(text, &stamp) == code);
  FUZZ_CHECK(Same(stamp, expected));
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(tevInt64 days, tevInt64* year, unsigned* month, unsigned* day) {
  days += 719468;
  const tevInt64 era = (days >= 0 ? days : days - 146096) / 146097;
  const tevInt64 dayOfEra = days - era * 146097;
  const tevInt64 yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const tevInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const tevInt64 shifted = (5 * dayOfYear + 2) / 153;
  *day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void CheckSeconds(tevInt64 seconds) {
  _aafTimeStamp_t stamp;
  std::memset(&stamp, 0x5A, sizeof stamp);
  _aafTimeStamp_t expected;
  std::memset(&expected, 0, sizeof expected);
  tevResult code = E_UNEXPECTED;
  if (seconds >= 0) {
    tevInt64 year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(seconds / 86400, &year, &month, &day);
    if (year <= 32767) {
      code = S_OK;
      expected.date.year = static_cast<short>(year);
      expected.date.month = static_cast<unsigned char>(month);
      expected.date.day = static_cast<unsigned char>(day);
    }
  }
  FUZZ_CHECK(KEO::ConvertTime(seconds, &stamp) == code);
  FUZZ_CHECK(Same(stamp, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  keofuzz::Input input(data, size);
  const bool wide = (input.Take<std::uint8_t>() & 1) != 0;
  CheckSeconds(input.Take<tevInt64>());

  ITEVString* made = nullptr;
  if (wide) {
    const std::vector<unsigned short> units = input.Rest<unsigned short>();
    made = keofuzz::MakeString(kTEVUnicodeTypeUTF16, units.empty() ? nullptr : units.data(),
                               static_cast<tevUInt32>(units.size()));
  } else {
    const std::vector<unsigned char> bytes = input.Rest<unsigned char>();
    made = keofuzz::MakeString(kTEVUnicodeTypeUTF8, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<tevUInt32>(bytes.size()));
  }
  const Held<ITEVString> text(made);
  FUZZ_CHECK(text.Get() != nullptr);
  CheckText(text.Get());

  FUZZ_CHECK(KEO::ConvertTimeString(text.Get(), nullptr) == E_INVALIDARG);
  _aafTimeStamp_t stamp;
  std::memset(&stamp, 0x5A, sizeof stamp);
  const _aafTimeStamp_t before = stamp;
  FUZZ_CHECK(KEO::ConvertTimeString(nullptr, &stamp) == KEO_E_NOT_INITIALIZED &&
             Same(stamp, before));
  return 0;
}
