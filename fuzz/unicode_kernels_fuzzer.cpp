// Fuzz target: the reference host's Unicode kernels. Every vector set this
// processor runs is held against the portable one on the same text.
//
// Input: a byte that chooses the width the rest is read in (UTF-8, UTF-16 or
// UTF-32 units) and how far past an aligned address the text starts (0 to
// 15 units), so that its blocks fall everywhere against vector widths and
// pages; then the text.
//
// Properties: each scan (the well-formed prefix) and each conversion
// from the chosen width gives what the portable set gives, reading no more
// than the text and writing no more than the room each conversion is
// promised (the text ends its heap block and the room is a block of exactly
// that size). The portable set itself keeps well-formed text through a round
// trip to each other width and back. The conversions of UTF-8 known to be
// well formed give, on the text repaired into well-formed UTF-8, what the
// checking ones give; on the text as it is they stay inside the same room.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "TEVUnicodeKernels.h"

namespace {

using tev::unicode::Kernels;
using tev::unicode::kPortable;

template <class In, class Out>
using Conversion = std::size_t (*const Kernels::*)(const In*, std::size_t, Out*);

template <class In>
using Scan = std::size_t (*const Kernels::*)(const In*, std::size_t);

// How far into its heap block each text starts.
std::size_t gOffset = 0;

// `text` at the end of a heap block of its own, `gOffset` units in.
template <class In>
std::vector<In> Placed(const std::vector<In>& text) {
  std::vector<In> block(gOffset + text.size());
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(gOffset));
  return block;
}

template <class In, class Out>
std::vector<Out> Convert(const Kernels& kernels, Conversion<In, Out> conversion,
                         std::size_t room, const std::vector<In>& text) {
  const std::vector<In> block = Placed(text);
  std::vector<Out> out(room * text.size());
  out.resize((kernels.*conversion)(block.data() + gOffset, text.size(), out.data()));
  return out;
}

template <class In>
std::size_t Measure(const Kernels& kernels, Scan<In> scan, const std::vector<In>& text) {
  const std::vector<In> block = Placed(text);
  return (kernels.*scan)(block.data() + gOffset, text.size());
}

const Kernels* const* Sets(std::size_t& count) { return tev::unicode::AllKernels(&count); }

template <class In, class Out>
void CheckConversion(Conversion<In, Out> conversion, std::size_t room,
                     const std::vector<In>& text) {
  const std::vector<Out> expected = Convert(kPortable, conversion, room, text);
  std::size_t count = 0;
  const Kernels* const* sets = Sets(count);
  for (std::size_t i = 1; i < count; ++i)
    FUZZ_CHECK(Convert(*sets[i], conversion, room, text) == expected);
}

template <class In>
void CheckScan(Scan<In> scan, const std::vector<In>& text) {
  const std::size_t expected = Measure(kPortable, scan, text);
  FUZZ_CHECK(expected <= text.size());
  std::size_t count = 0;
  const Kernels* const* sets = Sets(count);
  for (std::size_t i = 1; i < count; ++i) FUZZ_CHECK(Measure(*sets[i], scan, text) == expected);
}

// Well-formed text of one width through another and back is itself.
template <class In, class Out>
void CheckRoundTrip(Conversion<In, Out> there, std::size_t thereRoom,
                    Conversion<Out, In> back, std::size_t backRoom, const std::vector<In>& text) {
  const std::vector<Out> converted = Convert(kPortable, there, thereRoom, text);
  FUZZ_CHECK(Convert(kPortable, back, backRoom, converted) == text);
}

bool HasLoneSurrogate(const std::vector<char16_t>& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char16_t unit = text[at];
    if ((unit & 0xFC00) == 0xD800 && at + 1 < text.size() && (text[at + 1] & 0xFC00) == 0xDC00) {
      ++at;
    } else if ((unit & 0xF800) == 0xD800) {
      return true;
    }
  }
  return false;
}

// Every set's conversion of well-formed `text` without a check against the
// portable conversion that checks.
template <class Out>
void CheckWellFormedConversion(Conversion<unsigned char, Out> unchecked,
                               Conversion<unsigned char, Out> checked,
                               const std::vector<unsigned char>& text) {
  const std::vector<Out> expected = Convert(kPortable, checked, 1, text);
  std::size_t count = 0;
  const Kernels* const* sets = Sets(count);
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(Convert(*sets[i], unchecked, 1, text) == expected);
}

// Text that is not well formed, given to every set's conversion that takes
// it for well formed: any result, inside the room.
template <class Out>
void CheckInsideRoom(Conversion<unsigned char, Out> unchecked, const std::vector<unsigned char>& text) {
  std::size_t count = 0;
  const Kernels* const* sets = Sets(count);
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(Convert(*sets[i], unchecked, 1, text).size() <= text.size());
}

void CheckUTF8(const std::vector<unsigned char>& text) {
  CheckScan(&Kernels::wellFormed8, text);
  CheckConversion(&Kernels::utf8To16, 1, text);
  CheckConversion(&Kernels::utf8To32, 1, text);
  const std::vector<char16_t> repaired16 = Convert(kPortable, &Kernels::utf8To16, 1, text);
  const std::vector<unsigned char> repaired = Convert(kPortable, &Kernels::utf16To8, 3, repaired16);
  CheckWellFormedConversion(&Kernels::validUtf8To16, &Kernels::utf8To16, repaired);
  CheckWellFormedConversion(&Kernels::validUtf8To32, &Kernels::utf8To32, repaired);
  if (kPortable.wellFormed8(text.data(), text.size()) != text.size()) {
    CheckInsideRoom(&Kernels::validUtf8To16, text);
    CheckInsideRoom(&Kernels::validUtf8To32, text);
    return;
  }
  CheckRoundTrip(&Kernels::utf8To16, 1, &Kernels::utf16To8, 3, text);
  CheckRoundTrip(&Kernels::utf8To32, 1, &Kernels::utf32To8, 4, text);
}

void CheckUTF16(const std::vector<char16_t>& text) {
  CheckConversion(&Kernels::utf16To8, 3, text);
  CheckConversion(&Kernels::utf16To32, 1, text);
  if (HasLoneSurrogate(text)) return;
  CheckRoundTrip(&Kernels::utf16To8, 3, &Kernels::utf8To16, 1, text);
  CheckRoundTrip(&Kernels::utf16To32, 1, &Kernels::utf32To16, 2, text);
}

void CheckUTF32(const std::vector<char32_t>& text) {
  CheckScan(&Kernels::wellFormed32, text);
  CheckConversion(&Kernels::utf32To8, 4, text);
  CheckConversion(&Kernels::utf32To16, 2, text);
  if (kPortable.wellFormed32(text.data(), text.size()) != text.size()) return;
  CheckRoundTrip(&Kernels::utf32To8, 4, &Kernels::utf8To32, 1, text);
  CheckRoundTrip(&Kernels::utf32To16, 2, &Kernels::utf16To32, 1, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::Input input(data, size);
  const std::uint8_t choice = input.Take<std::uint8_t>();
  gOffset = choice / 3 % 16;
  switch (choice % 3) {
    case 0:
      CheckUTF8(input.Rest<unsigned char>());
      break;
    case 1:
      CheckUTF16(input.Rest<char16_t>());
      break;
    default:
      CheckUTF32(input.Rest<char32_t>());
      break;
  }
  return 0;
}
