// POSIX only: the upper-case table of file names and its lookup.
#include "KEOUtilLib/platform/posix/PosixUpCase.h"

#include <algorithm>
#include <iterator>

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

}  // namespace

unsigned short UpCaseUnit(unsigned short unit) {
  // Most names on a card are ASCII; they skip the search.
  if (unit < 0x80)
    return (unit >= 'a' && unit <= 'z') ? static_cast<unsigned short>(unit - 'a' + 'A') : unit;
  // The last range that starts at or before the unit is the only one that
  // can hold it.
  const UpCaseRange* range =
      std::upper_bound(std::begin(kUpCaseRanges), std::end(kUpCaseRanges), unit,
                       [](unsigned short key, const UpCaseRange& r) { return key < r.first; });
  if (range == std::begin(kUpCaseRanges)) return unit;
  --range;
  const unsigned offset = unit - range->first;
  if (unit > range->last || (offset & (range->stride - 1u)) != 0) return unit;
  return static_cast<unsigned short>(unit + range->delta);
}

}  // namespace posix
}  // namespace platform
}  // namespace KEO
