// The upper case of file name units, checked unit by unit over the whole
// Basic Multilingual Plane against ICU's simple uppercase mapping. The table
// and Debian 12's ICU 72 are both Unicode 15.0.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>

#include "KEOUtilLib/platform/posix/PosixUpCase.h"

namespace {

using KEO::platform::posix::UpCaseUnit;

// ICU's simple upper case where it forms a case pair. The 27 units of the BMP
// whose upper case lower-cases to another unit stay as they are, as in
// Windows' case table (the Windows leg's listing order shows it): U+00B5,
// U+0131, U+017F, the title-case digraphs U+01C5, U+01C8, U+01CB, U+01F2,
// U+0345, U+03C2, the Greek symbol forms U+03D0 to U+03F5, the Cyrillic
// letter variants U+1C80 to U+1C88, U+1E9B and U+1FBE.
UChar32 CasePairUpper(UChar32 unit) {
  const UChar32 upper = u_toupper(unit);
  return u_tolower(upper) == unit ? upper : unit;
}

TEST(PosixUpCase, EveryBmpUnitAsIcuSimpleUpperCaseOfCasePairs) {
  std::string wrong;
  int unchanged = 0;
  for (UChar32 unit = 0; unit <= 0xFFFF; ++unit) {
    const UChar32 expected = CasePairUpper(unit);
    if (expected != u_toupper(unit)) ++unchanged;
    const unsigned short got = UpCaseUnit(static_cast<unsigned short>(unit));
    if (got == expected) continue;
    char line[48];
    std::snprintf(line, sizeof line, " U+%04X: %04X, ICU %04X;", static_cast<unsigned>(unit),
                  static_cast<unsigned>(got), static_cast<unsigned>(expected));
    wrong += line;
  }
  EXPECT_EQ(wrong, "") << "ICU's Unicode is " << U_UNICODE_VERSION;
  EXPECT_EQ(unchanged, 27) << "ICU's Unicode is " << U_UNICODE_VERSION;
}

}  // namespace
