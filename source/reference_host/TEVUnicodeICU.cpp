// POSIX only: the reference host's case mapping and caseless comparison
// through ICU.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <new>

#include "TEVUnicode.h"

namespace tev {
namespace unicode {
namespace {

void Check(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) throw tevResult{E_FAIL};
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps into room for as many units as the text has, then, if ICU asks for
// more (full mappings can grow the text), once more into exactly that room.
std::u16string Map(std::u16string_view text, CaseMap map) {
  if (text.empty()) return {};
  const int32_t length = static_cast<int32_t>(text.size());
  std::u16string out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = map(&out[0], length, text.data(), length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), u'\0');
    status = U_ZERO_ERROR;
    written = map(&out[0], written, text.data(), length, "", &status);
  }
  Check(status);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::u16string ToUpper(std::u16string_view text) { return Map(text, u_strToUpper); }

std::u16string ToLower(std::u16string_view text) { return Map(text, u_strToLower); }

tevInt32 CompareCaseless(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()),
                                         U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
  Check(status);
  return (order > 0) - (order < 0);
}

}  // namespace unicode
}  // namespace tev
