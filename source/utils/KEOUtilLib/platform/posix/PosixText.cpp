// POSIX only: 16-bit text through the C runtime's wide conversions. wchar_t is
// 32 bits here, so the text is widened unit for unit; a lone surrogate unit
// stays a non-character that no conversion accepts, and positions map back
// one to one.
#include <cwchar>
#include <cwctype>
#include <vector>

#include "KEOUtilLib/platform/PlatformText.h"

namespace KEO {
namespace platform {

bool IsWideSpace(unsigned short unit) {
  return std::iswspace(static_cast<std::wint_t>(unit)) != 0;
}

double WideToDouble(const unsigned short* text, std::size_t* consumed) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // Short texts (every number the writers make) stay on the stack.
  wchar_t local[128];
  std::vector<wchar_t> heap;
  wchar_t* wide = local;
  if (length >= sizeof local / sizeof local[0]) {
    heap.resize(length + 1);
    wide = heap.data();
  }
  for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<wchar_t>(text[i]);
  wchar_t* end = nullptr;
  const double value = std::wcstod(wide, &end);
  *consumed = static_cast<std::size_t>(end - wide);
  return value;
}

}  // namespace platform
}  // namespace KEO
