// POSIX only: the upper-case table of file names and its lookup.
#include "KEOUtilLib/platform/posix/PosixUpCase.h"

#include <cstddef>

namespace KEO {
namespace platform {
namespace posix {

namespace {

struct UpCaseRange {
  unsigned short first;
  unsigned short last;
  unsigned char stride;  // 1 or 2
  int delta;
};

#include "KEOUtilLib/platform/posix/PosixUpCaseTable.inc"

// The ranges unpacked at compile time into two levels, so that a lookup
// (once per unit of every listed name) is two loads and no branch: the high
// byte of a unit picks a block of 256 deltas, the low byte its delta. Blocks
// without a cased letter share block 0, all zeros.
constexpr std::size_t kBlockUnits = 256;

// Calls visit(unit, delta) for every unit that the ranges upper-case.
template <typename Visit>
constexpr void ForEachCasedUnit(Visit visit) {
  for (const UpCaseRange& range : kUpCaseRanges)
    for (unsigned unit = range.first; unit <= range.last; unit += range.stride)
      visit(unit, range.delta);
}

constexpr std::size_t CountCasedBlocks() {
  bool cased[kBlockUnits] = {};
  ForEachCasedUnit([&cased](unsigned unit, int) { cased[unit >> 8] = true; });
  std::size_t count = 0;
  for (bool is : cased) count += is ? 1 : 0;
  return count;
}

struct UpCaseBlocks {
  unsigned char block[kBlockUnits];                           // by high byte
  unsigned short delta[CountCasedBlocks() + 1][kBlockUnits];  // modulo 2^16
};

constexpr UpCaseBlocks MakeBlocks() {
  UpCaseBlocks blocks{};
  unsigned char next = 1;
  ForEachCasedUnit([&blocks, &next](unsigned unit, int delta) {
    unsigned char& block = blocks.block[unit >> 8];
    if (block == 0) block = next++;
    blocks.delta[block][unit & 0xFF] = static_cast<unsigned short>(delta);
  });
  return blocks;
}

constexpr UpCaseBlocks kBlocks = MakeBlocks();

}  // namespace

unsigned short UpCaseUnit(unsigned short unit) {
  return static_cast<unsigned short>(unit + kBlocks.delta[kBlocks.block[unit >> 8]][unit & 0xFF]);
}

}  // namespace posix
}  // namespace platform
}  // namespace KEO
