// printf-style formatting of the logging service, for formats of 8-, 16- and
// 32-bit code units. Internal to the reference host.
#pragma once

#include <cstdarg>
#include <string>

#include "KEOUtilLib/host/TEVTypes.h"

namespace tev {

// Formats `format` (zero-terminated UTF-8) with `arguments` as vsnprintf does.
std::string FormatUTF8(const unsigned char* format, va_list arguments);

// Formats a UTF-16 or UTF-32 `format` into UTF-8. The conversions are those
// of printf (flags, width and precision, `*`, the length modifiers hh h l ll
// j z t L) except that `%s` takes zero-terminated text of the format's own
// width and `%c` a code point; `%hs` takes UTF-8 text. `%n` is not supported
// and is written as text. Ill-formed text becomes U+FFFD.
std::string FormatUTF16(const unsigned short* format, va_list arguments);
std::string FormatUTF32(const tevUInt32* format, va_list arguments);

// UTF-8 text of zero-terminated 16- or 32-bit text; at most `limit` units.
std::string ToUTF8(const unsigned short* text, std::size_t limit = std::string::npos);
std::string ToUTF8(const tevUInt32* text, std::size_t limit = std::string::npos);

}  // namespace tev
