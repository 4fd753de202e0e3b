// Opaque data as base64 text: the standard alphabet of RFC 4648 section 4,
// "=" padding, no line breaks. Three writers (a standard string, a caller's
// buffer, a new host string) and one reader into a buffer it allocates.
//
//   std::string text;
//   KEO::UTF8fromOpaque(bytes, size, text);            // "TWFu" for "Man"
//
//   unsigned char* data = nullptr;
//   tevUInt32 count = 0;
//   if (KEO::UTF8toOpaque(text_u8, data, count) == S_OK) {
//     ...                                              // count bytes, then a zero
//     operator delete(data);
//   }
//
// No function here throws: a thrown result code is returned, anything else
// (memory exhausted, a text beyond what a count can describe) gives
// E_UNEXPECTED.
#pragma once

#include <string>

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// The length of the base64 text of `size` bytes: 4 x ceil(size / 3). 64 bits
// wide, because the text of 4 GiB of data is longer than 32 bits can count.
constexpr tevUInt64 Base64TextLength(tevUInt32 size) {
  return (static_cast<tevUInt64>(size) + 2) / 3 * 4;
}

// Replaces `text` with the base64 text of the `size` bytes at `data`. A null
// `data` with a nonzero size: E_INVALIDARG, `text` unchanged. Out of memory:
// E_UNEXPECTED with `text` empty. Else S_OK.
KEO_API tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, std::string& text);

// Writes the base64 text of the `size` bytes at `data` into `buffer`, with
// no terminating zero. `count` holds the buffer's size on entry and the
// text's length on S_OK. A null `data` or `buffer`: E_INVALIDARG. A buffer
// smaller than the text: TYPE_E_BUFFERTOOSMALL, nothing written, count
// unchanged (Base64TextLength tells the size needed).
KEO_API tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, unsigned char* buffer,
                                tevUInt32& count);

// A new host string object in `*string` holding the base64 text (UTF-8) of
// the `size` bytes at `data`; the caller owns its reference. Failures:
// KEO_E_NOT_INITIALIZED without a started library, the host's code when it
// cannot make the object (`*string` as the host left it), E_POINTER when it
// succeeds without making one, the host's code when it cannot assign
// the text (the new object stays in `*string` for the caller to release),
// E_INVALIDARG for a null `data` with a nonzero size, E_POINTER for a null
// `string`, E_UNEXPECTED for a text longer than a 32-bit count.
KEO_API tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, ITEVString** string);

// Decodes the zero-terminated base64 `text` into a new buffer of the text's
// length + 1 bytes, allocated with operator new and owned by the caller
// (free it with operator delete); the previous `data` is neither freed nor
// reused. Decoding stops, without an error, at the end of the text or at the
// first character outside the 64 of the standard alphabet ("=", white space,
// URL-safe characters, anything else); k characters give floor(6k / 8)
// bytes, in `count`, followed by one zero byte; the buffer's bytes after
// that zero hold nothing in particular (the text is decoded straight from
// the caller's memory, not from a copy in the buffer). A null text:
// TYPE_E_BUFFERTOOSMALL, data and count unchanged. Out of memory:
// E_UNEXPECTED with count holding the text's length and data unchanged. A
// text of 4 GiB or more: E_UNEXPECTED, data and count unchanged.
KEO_API tevInt32 UTF8toOpaque(const unsigned char* text, unsigned char*& data, tevUInt32& count);

}  // namespace KEO
