// Single values as text: numbers, identifiers and points written as UTF-8
// into a caller's buffer and read back from 16-bit text, and typed host
// values written as UTF-8.
//
//   unsigned char text[48];
//   tevUInt32 count = sizeof text;
//   if (KEO::UTF8fromDouble(0.5, text, count) == S_OK) { /* "0.5000000000", count 12 */ }
//
//   double value = 0;
//   KEO::WCHARtoDouble(reinterpret_cast<const unsigned short*>(u" 2.5kg"), value);  // 2.5
//
// Writers: `count` holds the buffer's size in bytes on entry and, on S_OK,
// the length of the text written (a terminating zero follows it). The text is
// formatted into the library's own storage first, so nothing is ever stored
// beyond the `count` bytes the caller described. Readers: leading white
// space, an optional sign, digits up to the first character that does not
// fit; malformed text is never an error, it reads as what the conversion
// made of it. No function here throws.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// The smallest buffer the number and point writers accept, and the longest
// text they produce.
constexpr tevUInt32 kValueTextMinimumBuffer = 48;
constexpr tevUInt32 kValueTextMaximumLength = 256;
// The smallest buffer UTF8fromUID accepts: 36 characters and the zero.
constexpr tevUInt32 kUIDTextMinimumBuffer = 37;

// The number and point writers: "%d", "%u", "%lld", "%llu", "%.10f" and
// "%.10f,%.10f" (x, then y), with the current locale's decimal mark.
// - count below 48: TYPE_E_BUFFERTOOSMALL, nothing written, count unchanged.
// - text longer than 256 bytes (doubles from about 1e244 in magnitude):
//   E_UNEXPECTED, count set to the text's length, nothing written.
// - text that does not fit the buffer with its zero (possible only for
//   doubles and points over 47 characters): TYPE_E_BUFFERTOOSMALL, nothing
//   written, count unchanged.
// - a null buffer: E_INVALIDARG.
KEO_API tevInt32 UTF8fromSInt32(tevInt32 value, unsigned char* buffer, tevUInt32& count);
KEO_API tevInt32 UTF8fromUInt32(tevUInt32 value, unsigned char* buffer, tevUInt32& count);
KEO_API tevInt32 UTF8fromSInt64(tevInt64 value, unsigned char* buffer, tevUInt32& count);
KEO_API tevInt32 UTF8fromUInt64(tevUInt64 value, unsigned char* buffer, tevUInt32& count);
KEO_API tevInt32 UTF8fromDouble(double value, unsigned char* buffer, tevUInt32& count);
KEO_API tevInt32 UTF8fromPoint2D(_wpx2Point2D point, unsigned char* buffer, tevUInt32& count);

// The 8-4-4-4-12 lower-case text of `uid` without braces, count 36. A count
// below 37: TYPE_E_BUFFERTOOSMALL, nothing written, count unchanged. A null
// buffer: E_INVALIDARG.
KEO_API tevInt32 UTF8fromUID(_tevUID uid, unsigned char* buffer, tevUInt32& count);

// The integer readers, base 10, on zero-terminated 16-bit text: white space
// (as the runtime classifies it) is skipped, one sign is accepted, and the
// ASCII digits that follow are read. No digits give 0; a value out of range
// gives the type's limit in the direction of the sign (unsigned types: their
// maximum); an unsigned read of "-n" gives n negated in the type's
// arithmetic. A null text: TYPE_E_BUFFERTOOSMALL, value unchanged. Else S_OK.
KEO_API tevInt32 WCHARtoSInt32(const unsigned short* text, tevInt32& value);
KEO_API tevInt32 WCHARtoUInt32(const unsigned short* text, tevUInt32& value);
KEO_API tevInt32 WCHARtoSInt64(const unsigned short* text, tevInt64& value);
KEO_API tevInt32 WCHARtoUInt64(const unsigned short* text, tevUInt64& value);

// The runtime's floating-point conversion (wcstod) of the text, with the
// current locale's decimal mark; no number gives 0. A null text:
// TYPE_E_BUFFERTOOSMALL. Else S_OK.
KEO_API tevInt32 WCHARtoDouble(const unsigned short* text, double& value);

// x as WCHARtoDouble reads it, then exactly one unit skipped where x ended
// (in the writers' form, the comma), then y from the next unit. A text that
// ends where x ends gives y = 0 and is not read further. A null text:
// TYPE_E_BUFFERTOOSMALL. Else S_OK.
KEO_API tevInt32 WCHARtoPoint2D(const unsigned short* text, _wpx2Point2D& point);

// The 8-4-4-4-12 text of an identifier, each group read on its own as
// hexadecimal (wcstoul semantics: white space, a sign and a 0x prefix are
// accepted inside a group) and cut to its field's width. The characters at
// positions 8, 13, 18 and 23 are not examined. A null text:
// TYPE_E_BUFFERTOOSMALL; a text that is not exactly 36 units long (braces
// included): E_INVALIDARG, uid unchanged. Else S_OK.
KEO_API tevInt32 WCHARtoUID(const unsigned short* text, _tevUID& uid);

// Writes a typed host value as text into `buffer`, taken to be 256 bytes
// long whatever `count` says; `count` is neither read nor written. By the
// value's type: the five number types through their writers (text and a
// zero); booleans as "true" (exactly 1) or "false" and strings (after their
// 4-byte field) copied with zero fill up to the 256th byte, no zero after a
// 256-byte text; opaque data (after its 4-byte field) as base64 without a
// zero; points through CopyData and UTF8fromPoint2D. Any other type writes
// nothing and gives S_OK.
// Failures, each with the buffer untouched: GetTypeID's or CopyData's code; a
// writer's failure (E_UNEXPECTED for a number text over 256 bytes,
// TYPE_E_BUFFERTOOSMALL for an opaque payload over 192 bytes, whose text
// would not fit); E_INVALIDARG for a null value or buffer, or data shorter
// than its kind needs (GetDataSize below the number's width, below 4 for
// strings and opaque data); E_POINTER when a needed data pointer is null. A
// string's text is read no further than its data's size.
KEO_API tevInt32 UTF8fromITEVValue(ITEVValue* value, unsigned char* buffer, tevUInt32& count);

}  // namespace KEO
