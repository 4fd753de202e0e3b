// Base64 (RFC 4648 section 4) over whole groups: the encoder turns 12 bits
// into two characters with one lookup, the decoder turns four characters
// into three bytes with four lookups whose union also flags any character
// outside the alphabet. Vector implementations, where the processor has
// them, live in KEOBase64Simd.cpp (AVX2, and the choice among them) and
// KEOBase64Avx512.cpp.

#include "KEOUtilLib/KEOBase64.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/internal/KEOBase64Codec.h"
#include "KEOUtilLib/internal/KEOBase64Tables.h"

namespace KEO {
namespace detail {
namespace {

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

inline void PutPair(unsigned char* out, std::uint32_t twelveBits) {
  const char* pair = kBase64Pairs[twelveBits];
  out[0] = static_cast<unsigned char>(pair[0]);
  out[1] = static_cast<unsigned char>(pair[1]);
}

void EncodePortable(const unsigned char* in, std::size_t size, unsigned char* out) {
  // Six bytes a round through one 64-bit load (the loop keeps two bytes of
  // slack so the load stays inside the input).
  while (size >= 8) {
    const std::uint64_t bits = LoadBigEndian64(in);
    const std::uint32_t first = static_cast<std::uint32_t>(bits >> 40);
    const std::uint32_t second = static_cast<std::uint32_t>(bits >> 16) & 0xFFFFFF;
    PutPair(out, first >> 12);
    PutPair(out + 2, first & 0xFFF);
    PutPair(out + 4, second >> 12);
    PutPair(out + 6, second & 0xFFF);
    in += 6;
    out += 8;
    size -= 6;
  }
  EncodeTail(in, size, out);
}

std::size_t DecodePortable(const unsigned char* text, std::size_t length, unsigned char* out) {
  const unsigned char* const start = out;
  std::size_t read = 0;
  while (length - read >= 4) {
    const std::uint32_t word = DecodeGroup(text + read);
    if (word & kBase64Invalid) break;
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
    out += 3;
    read += 4;
  }
  return static_cast<std::size_t>(out - start) + DecodeTail(text + read, length - read, out);
}

}  // namespace

void EncodeTail(const unsigned char* in, std::size_t size, unsigned char* out) {
  for (; size >= 3; size -= 3, in += 3, out += 4) {
    const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16 | in[1] << 8 | in[2];
    PutPair(out, bits >> 12);
    PutPair(out + 2, bits & 0xFFF);
  }
  if (size == 0) return;
  const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16 | (size == 2 ? in[1] << 8 : 0);
  PutPair(out, bits >> 12);
  out[2] = size == 2 ? static_cast<unsigned char>(kBase64Alphabet[(bits >> 6) & 0x3F]) : '=';
  out[3] = '=';
}

std::size_t DecodeTail(const unsigned char* text, std::size_t length, unsigned char* out) {
  // Character by character to the first one outside the alphabet; a partial
  // group's leftover bits are dropped.
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char value = kBase64Values[text[i]];
    if (value >= 64) break;
    bits = bits << 6 | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[written++] = static_cast<unsigned char>(bits >> held);
    }
  }
  return written;
}

std::size_t ScanWholeLength(const unsigned char* text, std::size_t* length) {
  *length = std::strlen(reinterpret_cast<const char*>(text));
  return *length;
}

const Base64Codec kPortableBase64 = {"portable", EncodePortable, DecodePortable, ScanWholeLength,
                                     DecodePortable};

}  // namespace detail

namespace {

using detail::Base64InUse;

// A nonzero byte count needs data; zero bytes never read the pointer.
void CheckData(const unsigned char* data, tevUInt32 size) {
  if (data == nullptr && size != 0) throw static_cast<tevInt32>(E_INVALIDARG);
}

// Input bytes per piece of the string form: whole rounds of every vector
// loop, and text that stays in the first-level cache until it is appended.
constexpr tevUInt32 kPieceBytes = 6144;

}  // namespace

tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, std::string& text) {
  try {
    CheckData(data, size);
    text.clear();
    const tevUInt64 length = Base64TextLength(size);
    if (length > text.max_size()) return E_UNEXPECTED;
    // Encoded piece by piece into a buffer of our own and appended, so the
    // string is written once and never zero-filled first.
    text.reserve(static_cast<std::size_t>(length));
    const detail::Base64EncodeFunction encode = Base64InUse().encode;
    char piece[Base64TextLength(kPieceBytes)];
    for (tevUInt32 done = 0; done < size; done += kPieceBytes) {
      const tevUInt32 bytes = std::min(kPieceBytes, size - done);
      encode(data + done, bytes, reinterpret_cast<unsigned char*>(piece));
      text.append(piece, static_cast<std::size_t>(Base64TextLength(bytes)));
    }
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, unsigned char* buffer,
                        tevUInt32& count) {
  try {
    if (data == nullptr || buffer == nullptr) return E_INVALIDARG;
    const tevUInt64 length = Base64TextLength(size);
    // The count on entry is the buffer's only measure: a text that does not
    // fit is refused rather than written past the buffer.
    if (length > count) return TYPE_E_BUFFERTOOSMALL;
    Base64InUse().encode(data, size, buffer);
    count = static_cast<tevUInt32>(length);
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

tevInt32 UTF8fromOpaque(const unsigned char* data, tevUInt32 size, ITEVString** string) {
  try {
    if (string == nullptr) return E_POINTER;
    CheckData(data, size);
    const tevUInt64 length = Base64TextLength(size);
    if (length > std::numeric_limits<tevUInt32>::max()) return E_UNEXPECTED;
    // Left uninitialised: the encoder writes every byte.
    std::unique_ptr<unsigned char[]> text(new unsigned char[static_cast<std::size_t>(length)]);
    Base64InUse().encode(data, size, text.get());
    KEOString::CreateString(string);
    if (*string == nullptr) return E_POINTER;
    const tevInt32 assigned =
        (*string)->AssignUTF8(kTEVUnicodeTypeUTF8, text.get(), static_cast<tevUInt32>(length));
    return assigned < 0 ? assigned : S_OK;
  }
  KEO_CATCH_RETURN()
}

tevInt32 UTF8toOpaque(const unsigned char* text, unsigned char*& data, tevUInt32& count) {
  try {
    if (text == nullptr) return TYPE_E_BUFFERTOOSMALL;
    // The vector scans find where decoding stops while they measure, so
    // their decoders need not check the characters again.
    const detail::Base64Codec& codec = Base64InUse();
    std::size_t length = 0;
    const std::size_t scanned = codec.scan(text, &length);
    if (length > std::numeric_limits<tevUInt32>::max()) return E_UNEXPECTED;
    count = static_cast<tevUInt32>(length);
    unsigned char* buffer = static_cast<unsigned char*>(::operator new(length + 1));
    // Straight from the caller's text: the buffer past the decoded bytes and
    // their zero is left as the allocator gave it.
    const std::size_t decoded = codec.decodeScanned(text, scanned, buffer);
    buffer[decoded] = 0;
    data = buffer;
    count = static_cast<tevUInt32>(decoded);
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

}  // namespace KEO
