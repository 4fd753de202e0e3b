// 16-bit text through the runtime's wide-character services: the white-space
// classification and the floating-point conversion of the current locale.
//
//   std::size_t used = 0;
//   double x = KEO::platform::WideToDouble(text, &used);   // wcstod on UTF-16
//
// Integer conversions are not here: the library parses integers itself so
// that 32-bit results keep Windows' widths on LP64 systems too.
#pragma once

#include <cstddef>

namespace KEO {
namespace platform {

// Whether the 16-bit unit `unit` is white space to the runtime (iswspace in
// the current locale). Surrogate units are never white space.
bool IsWideSpace(unsigned short unit);

// wcstod on zero-terminated 16-bit text, with the current locale's decimal
// mark. Stores in `*consumed` the number of units the conversion took: 0 when
// the text holds no number, in which case the result is 0. Overflow and
// underflow give the runtime's values without an error. Never throws except
// std::bad_alloc for a text too long to copy.
double WideToDouble(const unsigned short* text, std::size_t* consumed);

}  // namespace platform
}  // namespace KEO
