// Windows only: the reference host's case mapping and caseless comparison
// through the system's case tables (invariant locale, linguistic casing).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The interface's value, from TEVTypes.h, not the one of <winerror.h>.
#undef E_FAIL

#include "TEVUnicode.h"

namespace tev {
namespace unicode {
namespace {

// The system's mapping of `text` with `flags`: asks for the size first, as
// the mapped text need not be as long as the original.
std::u16string Map(std::u16string_view text, DWORD flags) {
  if (text.empty()) return {};
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are UTF-16");
  const wchar_t* source = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  flags |= LCMAP_LINGUISTIC_CASING;
  const int needed =
      LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) throw tevResult{E_FAIL};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length,
                                    reinterpret_cast<wchar_t*>(&out[0]), needed, nullptr, nullptr,
                                    0);
  if (written <= 0) throw tevResult{E_FAIL};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::u16string Fold(std::u16string_view text) {
  return Map(Map(text, LCMAP_UPPERCASE), LCMAP_LOWERCASE);
}

}  // namespace

std::u16string ToUpper(std::u16string_view text) { return Map(text, LCMAP_UPPERCASE); }

std::u16string ToLower(std::u16string_view text) { return Map(text, LCMAP_LOWERCASE); }

tevInt32 CompareCaseless(std::u16string_view a, std::u16string_view b) {
  return CompareCodePoints(Fold(a), Fold(b));
}

}  // namespace unicode
}  // namespace tev
