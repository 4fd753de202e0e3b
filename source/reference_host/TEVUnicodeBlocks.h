// The loop every vector kernel shares: whole blocks through the kernel's
// fast path while it takes them, a portable step wherever it does not, and
// the tail to the portable step (or a kernel's own tail). Included by the
// vector kernel files only; everything here has internal linkage, so each
// file keeps its own copy built with its own instruction flags.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "TEVUnicodeKernels.h"

// For the steps of a block, which the compiler would otherwise call with
// their registers passed through memory.
#define TEV_ALWAYS_INLINE inline __attribute__((always_inline))
#define TEV_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))

namespace tev {
namespace unicode {
namespace {

// `block(in, out)` converts the block at `in` and says what it read and
// wrote, or reads nothing when the block is not one it takes; it may read
// up to `kReach` units and write room for them past what it wrote. `step`
// is one of the portable steps; a block it is given is at least `kWidth`
// units.
template <std::size_t kWidth, std::size_t kReach, class In, class Out, class Block>
Step RunWhile(const In* in, std::size_t count, std::size_t end, Out* out, Block& block,
              Step (*step)(const In*, std::size_t, std::size_t, Out*)) {
  Step done{0, 0};
  while (done.read < end && count - done.read >= kReach) {
    Step next = block(in + done.read, out + done.written);
    if (next.read == 0) next = step(in + done.read, count - done.read, kWidth, out + done.written);
    done.read += next.read;
    done.written += next.written;
  }
  return done;
}

// The tail shorter than a block goes through the blocks too, copied into
// zeros: a zero is one unit in every encoding and starts no sequence, so
// what the text makes comes first and is followed by one zero unit for
// each zero read.
template <std::size_t kWidth, std::size_t kReach, class In, class Out, class Block>
std::size_t RunTail(const In* in, std::size_t count, Out* out, Block& block,
                    Step (*step)(const In*, std::size_t, std::size_t, Out*)) {
  constexpr std::size_t kShort = 8;
  if (count <= kShort) return step(in, count, count, out).written;
  In padded[2 * kReach] = {};
  Out made[4 * (2 * kReach + kWidth)];
  __builtin_memcpy(padded, in, count * sizeof(In));
  const Step done = RunWhile<kWidth, kReach>(padded, count + kReach, count, made, block, step);
  const std::size_t written = done.written - (done.read - count);
  __builtin_memcpy(out, made, written * sizeof(Out));
  return written;
}

template <std::size_t kWidth, std::size_t kReach, class In, class Out, class Block>
std::size_t RunBlocks(const In* in, std::size_t count, Out* out, Block block,
                      Step (*step)(const In*, std::size_t, std::size_t, Out*)) {
  const Step done = RunWhile<kWidth, kReach>(in, count, count, out, block, step);
  return done.written + RunTail<kWidth, kReach>(in + done.read, count - done.read,
                                                out + done.written, block, step);
}

// Where to resume checking UTF-8 at `at` after blocks that passed a check
// which sees a sequence cut at the end of a block only in the next one: the
// start of the last sequence before `at` when it reaches `at`, else `at`.
inline std::size_t SequenceStartBefore(const unsigned char* in, std::size_t at) {
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const unsigned char unit = in[at - back];
    if (unit < 0x80) break;
    if (unit >= 0xC0) {
      const std::size_t length = unit >= 0xF0 ? 4 : unit >= 0xE0 ? 3 : 2;
      return length > back ? at - back : at;
    }
  }
  return at;
}

// UTF-8 whose first `at` units passed a block check (one that sees a
// sequence cut at the end of a block only in the next block), checked on by
// the portable step from the last sequence start for at least `least` more
// units or to the end. True when an ill-formed sequence starts at `resume`;
// otherwise checking goes on at `resume`, a sequence boundary.
inline bool IllFormedFrom(const unsigned char* in, std::size_t count, std::size_t at,
                          std::size_t least, std::size_t& resume) {
  const std::size_t start = SequenceStartBefore(in, at);
  const std::size_t wanted = at + least - start;
  const std::size_t good = WellFormed8Step(in + start, count - start, wanted);
  resume = start + good;
  return good < wanted && resume < count;
}

inline unsigned PopCount(unsigned long long bits) {
  return static_cast<unsigned>(__builtin_popcountll(bits));
}

inline unsigned TrailingZeros(unsigned long long bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}

// The UTF-8 decoders' loop. `block(in, left, out)` decodes from `in`, where
// `left` bytes of text are, reading no byte past them; it writes at most
// min(read, left) units, and its stores reach no further than those or
// `kRoom` units past `out`. Where the room left is shorter than that, the
// rest goes through a copy.
template <std::size_t kRoom, class Out, class Block>
std::size_t DecodeBlocks(const unsigned char* in, std::size_t count, Out* out, Block block) {
  auto run = [&block](const unsigned char* from, std::size_t left, Out* to,
                      Step& step) TEV_ALWAYS_INLINE_LAMBDA {
    const Step next = block(from + step.read, left - step.read, to + step.written);
    step.read += next.read;
    step.written += next.written;
  };
  Step done{0, 0};
  while (done.read < count && count - done.written >= kRoom) run(in, count, out, done);
  if (done.read == count) return done.written;
  Out made[2 * kRoom];
  Step tail{0, 0};
  const std::size_t left = count - done.read;
  while (tail.read < left) run(in + done.read, left, made, tail);
  __builtin_memcpy(out + done.written, made, tail.written * sizeof(Out));
  return done.written + tail.written;
}

// The `count` bytes at `in` (fewer than 16) in the low lanes of a
// register, zeros above, read without touching a byte past them.
inline __m128i LoadBelow16(const unsigned char* in, std::size_t count) {
  if (count >= 8) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + count - 8));
    const __m128i high = _mm_srl_epi64(last, _mm_cvtsi32_si128(static_cast<int>(8 * (16 - count))));
    return _mm_unpacklo_epi64(low, high);
  }
  std::uint64_t bits = 0;
  if (count >= 4) {
    std::uint32_t low = 0;
    std::uint32_t last = 0;
    __builtin_memcpy(&low, in, 4);
    __builtin_memcpy(&last, in + count - 4, 4);
    bits = low | (std::uint64_t{last} >> (8 * (8 - count))) << 32;
  } else {
    for (std::size_t i = 0; i < count; ++i) bits |= std::uint64_t{in[i]} << (8 * i);
  }
  return _mm_cvtsi64_si128(static_cast<long long>(bits));
}

// A window of UTF-8 that a vector decoder takes apart: bit i of each mask
// stands for byte i of the window.
struct WindowBits {
  std::uint64_t cont;   // continuation bytes (with kCheck, also the two after the window)
  std::uint64_t lead2;  // C0-DF (with kCheck only)
  std::uint64_t lead3;  // E0-EF (with kCheck only)
  std::uint64_t four;   // F0-FF: leads of four bytes, and bytes never in UTF-8
};

// What a decoder takes of a window of `kLanes` bytes: the sequences that
// start before the first byte of `four` (such sequences are decoded apart)
// and before `left`, the end of the text. `lanes` are the bytes taken,
// `starts` those where sequences start. `read` is where the next window
// starts: with `kCheck`, after the last sequence; without, at the end of
// the lanes taken, as a continuation byte starts nothing there.
struct WindowPart {
  std::uint64_t lanes;
  std::uint64_t starts;
  std::size_t read;
};

template <std::size_t kLanes, bool kCheck>
TEV_ALWAYS_INLINE WindowPart PartTaken(const WindowBits& bits, std::size_t left) {
  static_assert(kLanes < 64, "window masks have room for two more bytes");
  constexpr std::uint64_t kAll = (std::uint64_t{1} << kLanes) - 1;
  // A branch, not a data dependency, for the common window: the next one's
  // loads then need not wait for this one's masks.
  if (!kCheck && __builtin_expect(bits.four == 0 && left >= kLanes, 1))
    return WindowPart{kAll, ~bits.cont & kAll, kLanes};
  std::size_t end = bits.four == 0 ? kLanes : TrailingZeros(bits.four);
  if (left < end) end = left;
  const std::uint64_t lanes = (std::uint64_t{1} << end) - 1;
  std::size_t read = end;
  if (kCheck && end == kLanes) {
    const std::uint64_t expected = ((bits.lead2 | bits.lead3) << 1) | (bits.lead3 << 2);
    read += (expected >> kLanes & 1) + (expected >> (kLanes + 1) & 1);
    if (read > left) read = left;
  }
  return WindowPart{lanes, ~bits.cont & lanes, read};
}

// Whether a sequence that starts in the taken `lanes` is ill formed, with
// the masks `bits` and: `overlong2` (C0, C1), `e0` and `ed` (leads that
// narrow the range of the next byte) and `high` (bytes A0 and above,
// including the one after the window). Each lead must be followed by its
// continuation bytes and each continuation byte must follow one.
TEV_ALWAYS_INLINE bool IllFormedPart(const WindowBits& bits, std::uint64_t overlong2,
                                     std::uint64_t e0, std::uint64_t ed, std::uint64_t high,
                                     std::uint64_t lanes) {
  const std::uint64_t leads = bits.lead2 | bits.lead3;
  const std::uint64_t expected = (leads << 1) | (bits.lead3 << 2);
  const std::uint64_t nextHigh = high >> 1;
  const std::uint64_t bad = overlong2 | (leads & ~(bits.cont >> 1)) | (bits.lead3 & ~(bits.cont >> 2)) |
                            (e0 & ~nextHigh) | (ed & nextHigh) | (bits.cont ^ expected);
  return (bad & lanes) != 0;
}

inline bool IsContinuation(unsigned char unit) { return (unit & 0xC0) == 0x80; }

// The bits for the two bytes after a window of `kLanes` bytes, where its
// sequences may end: continuation bytes, and the first byte when it is A0
// or above. Zeros stand for bytes past the text.
template <std::size_t kLanes>
TEV_ALWAYS_INLINE std::uint64_t ContinuationsAfter(unsigned char first, unsigned char second) {
  return std::uint64_t{IsContinuation(first)} << kLanes |
         std::uint64_t{IsContinuation(second)} << (kLanes + 1);
}
template <std::size_t kLanes>
TEV_ALWAYS_INLINE std::uint64_t HighAfter(unsigned char first) {
  return std::uint64_t{first >= 0xA0} << kLanes;
}

// The four-byte sequence at `in`, known to be well formed, as UTF-16 or
// UTF-32. Fewer than four bytes left happens only in ill-formed text, which
// gives one unit for them.
TEV_ALWAYS_INLINE char32_t FourByteValue(const unsigned char* in) {
  return (static_cast<char32_t>(in[0] & 0x07) << 18) | (static_cast<char32_t>(in[1] & 0x3F) << 12) |
         (static_cast<char32_t>(in[2] & 0x3F) << 6) | (in[3] & 0x3F);
}
TEV_ALWAYS_INLINE Step DecodeFourBytes(const unsigned char* in, std::size_t left, char16_t* out) {
  if (left < 4) {
    out[0] = in[0];
    return Step{left, 1};
  }
  const char32_t value = FourByteValue(in);
  out[0] = static_cast<char16_t>(0xD7C0 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
  return Step{4, 2};
}
TEV_ALWAYS_INLINE Step DecodeFourBytes(const unsigned char* in, std::size_t left, char32_t* out) {
  out[0] = left < 4 ? in[0] : FourByteValue(in);
  return Step{left < 4 ? left : 4, 1};
}

}  // namespace
}  // namespace unicode
}  // namespace tev
