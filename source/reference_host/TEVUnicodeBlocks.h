// The loop every vector kernel shares: whole blocks through the kernel's
// fast path while it takes them, a portable step wherever it does not, and
// the tail to the portable step (or a kernel's own tail). Included by the
// vector kernel files only; everything here has internal linkage, so each
// file keeps its own copy built with its own instruction flags.
#pragma once

#include <cstddef>

#include "TEVUnicodeKernels.h"

namespace tev {
namespace unicode {
namespace {

// `block(in, out)` converts the block at `in` and says what it read and
// wrote, or reads nothing when the block is not one it takes; it may read
// up to `kReach` units. `step` is one of the portable steps; a block it is
// given is at least `kWidth` units.
template <std::size_t kWidth, std::size_t kReach, class In, class Out, class Block, class Tail>
std::size_t RunBlocks(const In* in, std::size_t count, Out* out, Block block,
                      Step (*step)(const In*, std::size_t, std::size_t, Out*), Tail tail) {
  std::size_t at = 0;
  std::size_t written = 0;
  while (count - at >= kReach) {
    Step done = block(in + at, out + written);
    if (done.read == 0) done = step(in + at, count - at, kWidth, out + written);
    at += done.read;
    written += done.written;
  }
  return written + tail(in + at, count - at, out + written);
}

// The tail of a kernel that has no vector tail of its own.
template <class In, class Out>
struct StepTail {
  Step (*step)(const In*, std::size_t, std::size_t, Out*);
  std::size_t operator()(const In* in, std::size_t count, Out* out) const {
    return step(in, count, count, out).written;
  }
};

template <std::size_t kWidth, std::size_t kReach, class In, class Out, class Block>
std::size_t RunBlocks(const In* in, std::size_t count, Out* out, Block block,
                      Step (*step)(const In*, std::size_t, std::size_t, Out*)) {
  return RunBlocks<kWidth, kReach>(in, count, out, block, step, StepTail<In, Out>{step});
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
