// POSIX only: the upper case NTFS gives each unit of a file name, for the
// order in which a folder lists. Internal to the platform layer (and its
// tests).
//
//   UpCaseUnit(u'\u01CE');  // u'\u01CD'
//   UpCaseUnit(u'\u24D0');  // u'\u24B6'
#pragma once

namespace KEO {
namespace platform {
namespace posix {

// One UTF-16 unit upper-cased as NTFS's case table has it: the simple
// uppercase mapping over the whole Basic Multilingual Plane, for case pairs
// only. A unit whose upper case lower-cases to another unit (U+00B5 micro
// sign, U+0131 dotless i, U+03C2 final sigma) comes back unchanged, as do
// units without an upper case, surrogates among them: nothing beyond the BMP
// is upper-cased.
unsigned short UpCaseUnit(unsigned short unit);

}  // namespace posix
}  // namespace platform
}  // namespace KEO
