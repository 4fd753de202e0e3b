/*
 * Checks the conversion of timecodes to frame counts, first from numeric fields and then from text
 * held in host strings. Expected counts come from tables worked out by hand, from a walk through
 * the labels of a whole day, and from the usual drop-frame formula. The numeric tests run without
 * starting the library, as that conversion takes plain integers and returns its failure code. The
 * text tests, save the last, use a fixture with the library started, since making a KEOString
 * needs it; that conversion throws its failures, and ThrownBy turns them back into return values.
 */
#include <gtest/gtest.h>

#include <string>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/HostString.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::U8;

tevUInt32 Frames(tevUInt32 h, tevUInt32 m, tevUInt32 s, tevUInt32 f, tevUInt32 fps, bool drop) {
  // The preset is a value no case expects, so a call that returns S_OK but stores nothing shows up
  // as a wrong count.
  tevUInt32 total = 0xDEADBEEF;
  EXPECT_EQ(KEO::ConvertTCToFrames(h, m, s, f, fps, drop, &total), S_OK);
  return total;
}

// Frames per minute, ten minutes and hour of each rate, by hand from the
// nominal rate and the frame numbers dropped per minute.
struct RateCase {
  tevUInt32 fps;
  bool drop;
  // Depends on the rate alone, so the non-drop rows of 30 and 60 carry 2 and 4 as well; the drop
  // flag changes the three counts after it.
  tevUInt32 dropped;
  tevUInt32 perMinute;
  tevUInt32 perTenMinutes;
  tevUInt32 perHour;
};

// At 30 drop, minute 1 loses 2 labels: 1800 - 2 = 1798. Ten minutes lose them nine times, 18000 -
// 18 = 17982, and an hour is six of those, 107892. Rates 24, 25 and 50 drop nothing, so their two
// rows are equal.
const RateCase kRates[] = {
    {24, false, 0, 1440, 14400, 86400},  {24, true, 0, 1440, 14400, 86400},
    {25, false, 0, 1500, 15000, 90000},  {25, true, 0, 1500, 15000, 90000},
    {30, false, 2, 1800, 18000, 108000}, {30, true, 2, 1798, 17982, 107892},
    {50, false, 0, 3000, 30000, 180000}, {50, true, 0, 3000, 30000, 180000},
    {60, false, 4, 3600, 36000, 216000}, {60, true, 4, 3596, 35964, 215784},
};

TEST(KEOTimecode, DropFrameTableOfEveryRate) {
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(std::to_string(c.fps) + (c.drop ? " drop" : " non-drop"));
    EXPECT_EQ(KEO::TCGetNumFramesDroppedPerMinute(c.fps), c.dropped);
    EXPECT_EQ(Frames(0, 1, 0, 0, c.fps, c.drop), c.perMinute);
    EXPECT_EQ(Frames(0, 10, 0, 0, c.fps, c.drop), c.perTenMinutes);
    EXPECT_EQ(Frames(1, 0, 0, 0, c.fps, c.drop), c.perHour);
    EXPECT_EQ(Frames(0, 0, 1, 0, c.fps, c.drop), c.fps) << "seconds never drop";
    EXPECT_EQ(KEO::GetMaxDuration(c.fps, c.drop), 120 * c.perHour);
  }
}

// With drop frames, the count is the nominal one less the numbers dropped so far: 0:01:00:02 at 30
// is 1802 - 2 = 1800. The last label of a day is one less than the day's count, 24 * 107892 - 1 =
// 2589407.
TEST(KEOTimecode, LabelsAroundDroppedMinutes) {
  const struct {
    tevUInt32 h, m, s, f, fps;
    bool drop;
    tevUInt32 frames;
  } kCases[] = {
      {0, 1, 0, 2, 30, true, 1800},    // first label of minute 1
      {0, 0, 59, 29, 30, true, 1799},  // the label before it
      {0, 10, 0, 0, 30, true, 17982},  // tenth minutes keep frames 0 and 1
      {0, 1, 0, 4, 60, true, 3600},
      {23, 59, 59, 29, 30, true, 2589407},  // last label of a day
      {23, 59, 59, 29, 30, false, 2591999},
      {23, 59, 59, 59, 60, true, 5178815},
      {0, 0, 1, 0, 25, true, 25},
      // Labels that drop-frame counting skips are not rejected.
      {0, 1, 0, 0, 30, true, 1798},
      {0, 0, 59, 28, 30, true, 1798},
      // Out-of-range fields go through the formula as they are.
      {0, 0, 0, 45, 30, false, 45},
      {0, 75, 0, 0, 30, true, 7 * 17982 + 5 * 1798},
      {0, 0, 61, 0, 25, false, 1525},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.h << ":" << c.m << ":" << c.s << ":" << c.f << " @"
                                      << c.fps << (c.drop ? " drop" : ""));
    EXPECT_EQ(Frames(c.h, c.m, c.s, c.f, c.fps, c.drop), c.frames);
  }
}

// The result is taken modulo 2^32 with no error. One second at 25 plus 0xFFFFFFFF frames is 25 - 1
// = 24. At 30, 39768 hours still fit; one hour more is 4295052000, which leaves 84704 after
// 4294967296 is taken off.
TEST(KEOTimecode, ArithmeticWrapsAt32Bits) {
  EXPECT_EQ(Frames(0, 0, 1, 0xFFFFFFFFu, 25, false), 24u);
  EXPECT_EQ(Frames(39768, 0, 0, 0, 30, false), 4294944000u);
  EXPECT_EQ(Frames(39769, 0, 0, 0, 30, false), 84704u);
  EXPECT_EQ(KEO::GetMaxDuration(10000, false), 25032704u);
  EXPECT_EQ(KEO::GetMaxDuration(0xFFFFFFFFu, false), 4294535296u);
}

TEST(KEOTimecode, NullResultIsRefused) {
  EXPECT_EQ(KEO::ConvertTCToFrames(1, 0, 0, 0, 30, false, nullptr), E_POINTER);
}

TEST(KEOTimecode, MaxDurationDefaultsToDropFrames) {
  EXPECT_EQ(KEO::GetMaxDuration(30), 12947040u);
  EXPECT_EQ(KEO::GetMaxDuration(30, true), 12947040u);
  EXPECT_EQ(KEO::GetMaxDuration(30, false), 12960000u);
  EXPECT_EQ(KEO::GetMaxDuration(60), 25894080u);
  EXPECT_EQ(KEO::GetMaxDuration(25), 10800000u);
}

// Among these rates only 50 and 60 count as high and are halved. The others come back unchanged,
// 120 included, so being above 30 is not enough.
TEST(KEOTimecode, FrameRateFacts) {
  const struct {
    tevUInt32 fps;
    bool high;
    tevUInt32 low;
    tevUInt32 dropped;
  } kCases[] = {
      {0, false, 0, 0},     {24, false, 24, 0},
      {25, false, 25, 0},   {30, false, 30, 2},
      {50, true, 25, 0},    {60, true, 30, 4},
      {120, false, 120, 0}, {0xFFFFFFFFu, false, 0xFFFFFFFFu, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(KEO::TCFPSIsHighFPS(c.fps), c.high);
    EXPECT_EQ(KEO::TCGetCorrespondingLowFPS(c.fps), c.low);
    EXPECT_EQ(KEO::TCGetNumFramesDroppedPerMinute(c.fps), c.dropped);
  }
}

// Every label of a day in order, dropped labels left out, must count
// 0, 1, 2, ... and agree with the usual drop-frame formula: the nominal
// count less `dropped` for each minute that is not a multiple of ten.
void CheckWholeDay(tevUInt32 fps, tevUInt32 dropped) {
  tevUInt32 expected = 0;
  for (tevUInt32 h = 0; h < 24; ++h)
    for (tevUInt32 m = 0; m < 60; ++m)
      for (tevUInt32 s = 0; s < 60; ++s)
        for (tevUInt32 f = 0; f < fps; ++f) {
          // Skipped labels do not advance expected: at 30, the label after 0:00:59:29 is
          // 0:01:00:02, and it must count 1800.
          if (s == 0 && f < dropped && m % 10 != 0) continue;
          const tevUInt32 minutes = 60 * h + m;
          // minutes - minutes / 10 is the number of minutes so far that dropped labels: at minute
          // 11 that is 11 - 1 = 10, so 20 numbers are taken off at 30.
          const tevUInt32 smpte =
              fps * (3600 * h + 60 * m + s) + f - dropped * (minutes - minutes / 10);
          tevUInt32 total = 0;
          KEO::ConvertTCToFrames(h, m, s, f, fps, true, &total);
          if (total != expected || smpte != expected) {
            ADD_FAILURE() << h << ":" << m << ":" << s << ";" << f << " @" << fps << " gives "
                          << total << ", formula " << smpte << ", sequence " << expected;
            return;
          }
          ++expected;
        }
  // Checks the walk itself: a day has 144 blocks of ten minutes, at 30 each of 18000 - 18 labels,
  // 2589408 in all.
  EXPECT_EQ(expected, 24 * 6 * (fps * 600 - 9 * dropped));
}

TEST(KEOTimecode, DropFrameCountsEveryLabelOfADayAt30) { CheckWholeDay(30, 2); }

TEST(KEOTimecode, DropFrameCountsEveryLabelOfADayAt60) { CheckWholeDay(60, 4); }

class KEOTimecodeText : public keotest::StartedLibraryTest {
 protected:
  tevUInt32 Read(const char* text, tevUInt32 fps, bool drop) {
    const KEO::KEOString timecode(U8(text));
    tevUInt32 total = 0xDEADBEEF;
    KEO::ConvertTCStringToFrames(timecode.InArg(), fps, drop, total);
    return total;
  }
};

// Digits are paired from the right as frames, seconds, minutes and hours, and absent ones count as
// zero. Separators do not end a field, so 1:2:3:4 is read as 1234: 12 seconds and 34 frames, 12 *
// 25 + 34 = 334. From 123:00:00:00 the leading 1 falls away as the ninth digit, leaving 23 hours.
TEST_F(KEOTimecodeText, DigitsCountFromTheRightWhateverTheSeparators) {
  const struct {
    const char* text;
    tevUInt32 fps;
    bool drop;
    tevUInt32 frames;
  } kCases[] = {
      {"01:00:00:00", 30, true, 107892},
      {"01:00:00;00", 30, true, 107892},
      {"01.00.00.00", 30, true, 107892},
      {"01000000", 30, true, 107892},
      {"01-00/00,00", 30, true, 107892},
      {" 01 00 00 00 ", 30, true, 107892},
      {"TC=01h00m00s00f", 30, true, 107892},
      {"01\xEF\xBC\x9A"
       "00\xEF\xBC\x9A"
       "00\xEF\xBC\x9A"
       "00",
       30, true, 107892},  // U+FF1A
      {"00:00:01:05", 25, false, 30},
      {"1:2:3:4", 25, false, 334},   // frames 34, seconds 12
      {"0:0:0:1:2", 25, false, 12},  // the last two digits are frames 12
      {"123:00:00:00", 30, false, 23 * 108000},
      {"9901000000", 30, true, 107892},  // ninth digit and beyond ignored
      // Hours 78, minutes 90, seconds 12, frames 34; "123456" ignored.
      {"12345678901234", 25, false, 78 * 90000 + 9 * 15000 + 12 * 25 + 34},
      {"00:01:00;00", 30, true, 1798},
      {"99:99:99:99", 30, false, 99 * 108000 + 99 * 1800 + 99 * 30 + 99},
      {"", 30, true, 0},
      {"::;.", 30, true, 0},
      {"no digits", 25, false, 0},
      {"\xEF\xBC\x91\xEF\xBC\x92", 25, false, 0},  // full-width digits are not digits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text, c.fps, c.drop), c.frames);
  }
}

TEST_F(KEOTimecodeText, TextHeldInAnotherEncodingIsConverted) {
  const KEO::KEOString utf16(keotest::U16(u"01:00:00;00"));
  const KEO::KEOString utf32(keotest::U32(U"01:00:00;00"));
  tevUInt32 total = 0;
  KEO::ConvertTCStringToFrames(utf16.InArg(), 30, true, total);
  EXPECT_EQ(total, 107892u);
  total = 0;
  KEO::ConvertTCStringToFrames(utf32.InArg(), 60, true, total);
  EXPECT_EQ(total, 215784u);
}

tevInt32 ThrownBy(ITEVString* text, tevUInt32* total) {
  try {
    KEO::ConvertTCStringToFrames(text, 30, true, *total);
  } catch (tevInt32 code) {
    return code;
  }
  return S_OK;
}

TEST_F(KEOTimecodeText, FailuresAreThrownAndStoreNothing) {
  tevUInt32 total = 77;
  EXPECT_EQ(ThrownBy(nullptr, &total), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(total, 77u);

  const KEO::KEOString utf8(U8("01:00:00:00"));
  // The failure is set after the string is made, so that it strikes the conversion and not the
  // construction.
  mHost.FailOn("ITEVString::GetUTF8String", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownBy(utf8.InArg(), &total), E_OUTOFMEMORY);
  EXPECT_EQ(total, 77u);

  // The converted copy is given back when making it fails.
  const KEO::KEOString utf16(keotest::U16(u"01:00:00:00"));
  mHost.FailOn("ITEVString::AssignString", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownBy(utf16.InArg(), &total), E_OUTOFMEMORY);
  EXPECT_EQ(total, 77u);
}

// A plain test without the fixture, so the strings come straight from a host factory. UTF-8 text
// is read as it is and converts; UTF-16 text needs a converted copy, which the unstarted library
// cannot make.
TEST(KEOTimecodeUnstarted, OnlyTextThatNeedsConvertingNeedsTheLibrary) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  {
    // The inner block ends the life of both strings before the factory is released.
    keotest::HostString utf8(factory, kTEVUnicodeTypeUTF8, "00:00:01:00");
    keotest::HostString utf16(factory, kTEVUnicodeTypeUTF16, "00:00:01:00");
    ASSERT_NE(utf8.Get(), nullptr);
    ASSERT_NE(utf16.Get(), nullptr);
    tevUInt32 total = 5;
    EXPECT_EQ(ThrownBy(utf16.Get(), &total), KEO_E_NOT_INITIALIZED);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(ThrownBy(utf8.Get(), &total), S_OK);
    EXPECT_EQ(total, 30u);
  }
  factory->Release();
}

}  // namespace
