#include "KEOUtilLib/KEOClock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/internal/KEOClockDetail.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace detail {
namespace {

std::atomic<tevInt64> gCounterFrequency{0};

// Published once and never freed: readers may hold it for the whole process.
std::atomic<const ClockCalibration*> gCalibration{nullptr};

ClockCalibration Calibrate() {
  // Bounded so that a wall clock that never moves cannot hang the caller.
  constexpr unsigned kMaxReads = 1u << 26;
  const tevInt64 frequency = GetCounterFrequency();
  const tevUInt64 start = platform::ReadUtcFileTime();
  const tevInt64 firstCounter = platform::ReadPerformanceCounter();
  ClockCalibration made{start, firstCounter};
  for (unsigned reads = 0; reads < kMaxReads; ++reads) {
    made.fileTime = platform::ReadUtcFileTime();
    made.counter = platform::ReadPerformanceCounter();
    if (made.fileTime != start) break;
    if (frequency > 0 && made.counter - firstCounter > frequency) break;
  }
  return made;
}

}  // namespace

tevInt64 GetCounterFrequency() {
  // Racing first readers all store the same value.
  tevInt64 frequency = gCounterFrequency.load(std::memory_order_relaxed);
  if (frequency == 0) {
    frequency = platform::ReadPerformanceFrequency();
    gCounterFrequency.store(frequency, std::memory_order_relaxed);
  }
  return frequency;
}

ClockCalibration GetClockCalibration() {
  const ClockCalibration* published = gCalibration.load(std::memory_order_acquire);
  if (published != nullptr) return *published;
  // Racing first callers each calibrate; one pair wins and all use it.
  const ClockCalibration made = Calibrate();
  ClockCalibration* offer = new (std::nothrow) ClockCalibration(made);
  if (offer == nullptr) {
    published = gCalibration.load(std::memory_order_acquire);
    return published != nullptr ? *published : made;
  }
  const ClockCalibration* expected = nullptr;
  if (gCalibration.compare_exchange_strong(expected, offer, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
    return *offer;
  delete offer;
  return *expected;
}

tevUInt32 MillisecondsBetween(tevInt64 first, tevInt64 second, tevInt64 frequency) {
  if (frequency < 1) return 0;
  // The magnitude in unsigned arithmetic: no signed overflow at the extremes,
  // and truncation toward zero is the same in either order.
  const tevUInt64 ticks = second >= first
                              ? static_cast<tevUInt64>(second) - static_cast<tevUInt64>(first)
                              : static_cast<tevUInt64>(first) - static_cast<tevUInt64>(second);
  const tevUInt64 perSecond = static_cast<tevUInt64>(frequency);
  const tevUInt64 perMillisecond = perSecond / 1000u;
  const tevUInt64 milliseconds =
      perMillisecond != 0 ? ticks / perMillisecond
                          : ticks / perSecond * 1000u + ticks % perSecond * 1000u / perSecond;
  return static_cast<tevUInt32>(milliseconds);
}

tevUInt64 FileTimeAt(const ClockCalibration& calibration, tevInt64 counter, tevInt64 frequency) {
  if (frequency < 1 || counter <= calibration.counter) return calibration.fileTime;
  const tevUInt64 ticks =
      static_cast<tevUInt64>(counter) - static_cast<tevUInt64>(calibration.counter);
  const double elapsed =
      static_cast<double>(ticks) / static_cast<double>(frequency) * 10000000.0 + 0.5;
  // Beyond 2^63 units the file time has no calendar anyway.
  if (elapsed >= 9223372036854775808.0) return tevUInt64(1) << 63;
  return calibration.fileTime + static_cast<tevUInt64>(elapsed);
}

}  // namespace detail

namespace {

struct FieldPlace {
  std::size_t position;
  std::size_t length;
};

// Year, month, day, hour, minute, second.
constexpr FieldPlace kDateFields[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};

bool IsSpace(unsigned char unit) { return unit == ' ' || (unit >= '\t' && unit <= '\r'); }

// Reads `length` bytes as atoi does: white space, a sign, digits up to the
// first non-digit; 0 without digits. Four bytes at most, so no overflow.
int ReadNumber(const unsigned char* piece, std::size_t length) {
  std::size_t at = 0;
  while (at < length && IsSpace(piece[at])) ++at;
  bool negative = false;
  if (at < length && (piece[at] == '+' || piece[at] == '-')) negative = piece[at++] == '-';
  int value = 0;
  for (; at < length && piece[at] >= '0' && piece[at] <= '9'; ++at)
    value = value * 10 + (piece[at] - '0');
  return negative ? -value : value;
}

void StoreField(std::size_t field, int value, _aafTimeStamp_t* stamp) {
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

}  // namespace

void TimeGetNow(LARGE_INTEGER& now) { now.QuadPart = platform::ReadPerformanceCounter(); }

bool TimeIsOlder(const LARGE_INTEGER& first, const LARGE_INTEGER& second) {
  return first.QuadPart < second.QuadPart;
}

tevUInt32 TimeGetDifference(const LARGE_INTEGER& first, const LARGE_INTEGER& second) {
  return detail::MillisecondsBetween(first.QuadPart, second.QuadPart,
                                     detail::GetCounterFrequency());
}

void TimeStringNow(std::string& text) {
  const detail::ClockCalibration calibration = detail::GetClockCalibration();
  const tevInt64 frequency = detail::GetCounterFrequency();
  const tevInt64 now = platform::ReadPerformanceCounter();
  platform::UtcCalendar calendar{};
  if (platform::UtcFileTimeToCalendar(detail::FileTimeAt(calibration, now, frequency), &calendar) !=
      platform::kErrorSuccess) {
    text.clear();
    return;
  }
  char buffer[64];
  // tevInt32 is long on Windows: the fields go to %d as int.
  const int length = std::snprintf(
      buffer, sizeof buffer, "%d/%02d/%02d %02d:%02d:%02d.%03d", static_cast<int>(calendar.year),
      static_cast<int>(calendar.month), static_cast<int>(calendar.day),
      static_cast<int>(calendar.hour), static_cast<int>(calendar.minute),
      static_cast<int>(calendar.second), static_cast<int>(calendar.milliseconds));
  try {
    text.assign(buffer, length > 0 ? static_cast<std::size_t>(length) : 0u);
  } catch (...) {
    text.clear();
  }
}

tevInt32 ConvertTime(tevInt64 time, _aafTimeStamp_t* stamp) {
  if (stamp == nullptr) return E_INVALIDARG;
  std::memset(stamp, 0, sizeof *stamp);
  platform::UtcCalendar calendar{};
  if (platform::UtcSecondsToCalendar(time, &calendar) != platform::kErrorSuccess)
    return E_UNEXPECTED;
  // A year the stamp cannot hold would come back as a wrong date.
  if (calendar.year > std::numeric_limits<short>::max()) return E_UNEXPECTED;
  stamp->date.year = static_cast<short>(calendar.year);
  stamp->date.month = static_cast<unsigned char>(calendar.month);
  stamp->date.day = static_cast<unsigned char>(calendar.day);
  return S_OK;
}

tevInt32 ConvertTimeString(ITEVString* text, _aafTimeStamp_t* stamp) {
  if (stamp == nullptr) return E_INVALIDARG;
  try {
    // The host text is read in place while the wrapper keeps it alive.
    const KEOString utf8(kTEVUnicodeTypeUTF8, text);
    const unsigned char* units = utf8.GetUTF8String();
    static const unsigned char kEmpty[1] = {0};
    if (units == nullptr) units = kEmpty;
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(units));
    for (std::size_t field = 0; field < sizeof kDateFields / sizeof kDateFields[0]; ++field) {
      const FieldPlace place = kDateFields[field];
      if (place.position > length) return E_UNEXPECTED;
      const std::size_t available = length - place.position;
      StoreField(
          field,
          ReadNumber(units + place.position, place.length < available ? place.length : available),
          stamp);
    }
    stamp->time.fraction = 0;
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

}  // namespace KEO
