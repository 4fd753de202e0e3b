// POSIX only: 16-bit text through the C runtime's wide conversions. wchar_t is
// 32 bits here, so the text is widened unit for unit; a lone surrogate unit
// stays a non-character that no conversion accepts, and positions map back
// one to one.
#include <cwchar>
#include <cwctype>

#include "KEOUtilLib/platform/PlatformText.h"

namespace KEO {
namespace platform {

namespace {

// The text widened for the runtime; short texts (every number the writers
// make) stay on the stack. Plain storage, so that no instantiation of a
// standard container leaves the library as an export.
class WideCopy {
 public:
  explicit WideCopy(std::size_t size)
      : mUnits(size <= sizeof mLocal / sizeof mLocal[0] ? mLocal : new wchar_t[size]) {}
  ~WideCopy() {
    if (mUnits != mLocal) delete[] mUnits;
  }
  WideCopy(const WideCopy&) = delete;
  WideCopy& operator=(const WideCopy&) = delete;
  wchar_t* Units() { return mUnits; }

 private:
  wchar_t mLocal[128];
  wchar_t* mUnits;
};

}  // namespace

bool IsWideSpace(unsigned short unit) {
  return std::iswspace(static_cast<std::wint_t>(unit)) != 0;
}

double WideToDouble(const unsigned short* text, std::size_t* consumed) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  WideCopy copy(length + 1);
  wchar_t* wide = copy.Units();
  for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<wchar_t>(text[i]);
  wchar_t* end = nullptr;
  const double value = std::wcstod(wide, &end);
  *consumed = static_cast<std::size_t>(end - wide);
  return value;
}

}  // namespace platform
}  // namespace KEO
