// Windows only: wchar_t is the 16-bit unit itself, so the runtime's wide
// conversions read the text in place.
#include <cwchar>
#include <cwctype>

#include "KEOUtilLib/platform/PlatformText.h"

namespace KEO {
namespace platform {

bool IsWideSpace(unsigned short unit) {
  return std::iswspace(static_cast<std::wint_t>(unit)) != 0;
}

double WideToDouble(const unsigned short* text, std::size_t* consumed) {
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
  wchar_t* end = nullptr;
  const double value = std::wcstod(wide, &end);
  *consumed = static_cast<std::size_t>(end - wide);
  return value;
}

}  // namespace platform
}  // namespace KEO
