// Fuzz target: ConvertTCStringToFrames, with ConvertTCToFrames beside it.
//
// Input: a byte for the rate (the usual rates or any byte), a byte for the
// drop-frame flag and the text's encoding, four 32-bit fields, then the text
// (UTF-8 bytes or UTF-16 units).
//
// Properties: the count of the text is that of its last eight ASCII digits
// read as HHMMSSFF, computed here with the formula in 32-bit unsigned
// arithmetic; the same digits written as HH:MM:SS:FF count the same; the
// four-number form agrees with the formula for any fields; a null text
// throws KEO_E_NOT_INITIALIZED and stores nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/KEOTimecode.h"

namespace {

using keofuzz::Held;

tevUInt32 Formula(tevUInt32 hours, tevUInt32 minutes, tevUInt32 seconds, tevUInt32 frames,
                  tevUInt32 fps, bool drop) {
  const tevUInt32 dropped = !drop ? 0 : fps == 30 ? 2 : fps == 60 ? 4 : 0;
  const tevUInt32 perMinute = fps * 60u - dropped;
  const tevUInt32 perTen = fps * 600u - 9u * dropped;
  return hours * 6u * perTen + (minutes / 10u) * perTen + (minutes % 10u) * perMinute +
         seconds * fps + frames;
}

tevUInt32 FramesOf(ITEVString* text, tevUInt32 fps, bool drop) {
  tevUInt32 frames = 0;
  KEO::ConvertTCStringToFrames(text, fps, drop, frames);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  keofuzz::Input input(data, size);
  static const tevUInt32 kRates[] = {24, 25, 30, 50, 60};
  const std::uint8_t rate = input.Take<std::uint8_t>();
  const tevUInt32 fps = rate < 200 ? kRates[rate % 5] : rate;
  const std::uint8_t flags = input.Take<std::uint8_t>();
  const bool drop = (flags & 1) != 0;
  const bool wide = (flags & 2) != 0;

  tevUInt32 fields[4];
  for (tevUInt32& field : fields) field = input.Take<tevUInt32>();
  tevUInt32 total = 0;
  FUZZ_CHECK(KEO::ConvertTCToFrames(fields[0], fields[1], fields[2], fields[3], fps, drop,
                                    &total) == S_OK);
  FUZZ_CHECK(total == Formula(fields[0], fields[1], fields[2], fields[3], fps, drop));

  // The text and the ASCII digits it holds before its first zero unit.
  std::string digits;
  ITEVString* made = nullptr;
  if (wide) {
    const std::vector<unsigned short> units = input.Rest<unsigned short>();
    for (unsigned short unit : units) {
      if (unit == 0) break;
      if (unit >= '0' && unit <= '9') digits.push_back(static_cast<char>(unit));
    }
    made = keofuzz::MakeString(kTEVUnicodeTypeUTF16, units.empty() ? nullptr : units.data(),
                               static_cast<tevUInt32>(units.size()));
  } else {
    const std::vector<unsigned char> bytes = input.Rest<unsigned char>();
    for (unsigned char byte : bytes) {
      if (byte == 0) break;
      if (byte >= '0' && byte <= '9') digits.push_back(static_cast<char>(byte));
    }
    made = keofuzz::MakeString(kTEVUnicodeTypeUTF8, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<tevUInt32>(bytes.size()));
  }
  const Held<ITEVString> text(made);
  FUZZ_CHECK(text.Get() != nullptr);

  // The last eight digits, missing ones on the left as 0.
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  digits.insert(0, 8 - digits.size(), '0');
  auto field = [&](int at) {
    return static_cast<tevUInt32>((digits[at] - '0') * 10 + (digits[at + 1] - '0'));
  };
  const tevUInt32 expected = Formula(field(0), field(2), field(4), field(6), fps, drop);
  FUZZ_CHECK(FramesOf(text.Get(), fps, drop) == expected);

  const std::string written = digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" +
                              digits.substr(4, 2) + (drop ? ";" : ":") + digits.substr(6, 2);
  const Held<ITEVString> again(keofuzz::MakeString(
      kTEVUnicodeTypeUTF16, reinterpret_cast<const unsigned char*>(written.c_str()),
      static_cast<tevUInt32>(written.size() + 1)));
  FUZZ_CHECK(FramesOf(again.Get(), fps, drop) == expected);

  tevUInt32 untouched = 12345;
  tevInt32 thrown = S_OK;
  try {
    KEO::ConvertTCStringToFrames(nullptr, fps, drop, untouched);
  } catch (tevInt32 code) {
    thrown = code;
  }
  FUZZ_CHECK(thrown == KEO_E_NOT_INITIALIZED && untouched == 12345);
  return 0;
}
