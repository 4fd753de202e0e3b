// The loop every vector kernel shares: whole blocks through the kernel's
// fast path while it takes them, a portable step wherever it does not, and
// the tail to the portable step (or a kernel's own tail). Included by the
// vector kernel files only; everything here has internal linkage, so each
// file keeps its own copy built with its own instruction flags.
#pragma once

#include <cstddef>

#include "TEVUnicodeKernels.h"

// For the steps of a block, which the compiler would otherwise call with
// their registers passed through memory.
#define TEV_ALWAYS_INLINE inline __attribute__((always_inline))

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

}  // namespace
}  // namespace unicode
}  // namespace tev
