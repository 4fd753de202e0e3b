// The base64 codec behind KEOBase64.h, with each of its implementations
// reachable on its own so that tests hold every one against the others.
// Internal: never exported.
#pragma once

#include <cstddef>

namespace KEO {
namespace detail {

// Writes the base64 text of the `size` bytes at `in` to `out`: exactly
// 4 x ceil(size / 3) bytes, no terminating zero. `in` and `out` must not
// overlap.
using Base64EncodeFunction = void (*)(const unsigned char* in, std::size_t size,
                                      unsigned char* out);

// Reads the `length` characters at `text` up to the first one outside the
// standard alphabet and writes the floor(6k / 8) bytes that the k characters
// read make from `out`; returns that number. `out` may equal `text`
// (decoding in place: no byte is written before the characters it overlays
// have been read); otherwise the two must not overlap. Writes nothing past
// out + floor(6 x length / 8) bytes.
using Base64DecodeFunction = std::size_t (*)(const unsigned char* text, std::size_t length,
                                             unsigned char* out);

// Measures the zero-terminated `text` for decoding: stores its length (the
// characters before the zero) in `*length` and returns a count k <= *length
// such that the codec's `decodeScanned` on the first k characters writes
// what its `decode` writes on all *length. A vector scan reads the text in
// whole aligned blocks, also past the zero within the last one.
using Base64ScanFunction = std::size_t (*)(const unsigned char* text, std::size_t* length);

struct Base64Codec {
  const char* name;
  Base64EncodeFunction encode;
  Base64DecodeFunction decode;
  Base64ScanFunction scan;
  // `decode`'s contract, for a `length` that this codec's `scan` returned
  // for the same text.
  Base64DecodeFunction decodeScanned;
};

// The fastest implementation this processor runs, chosen at first use.
const Base64Codec& Base64Best();

// The implementation the public functions use: the best one, unless a test
// forced another.
const Base64Codec& Base64InUse();

// Every implementation built in, the portable one first and the best last,
// and how many; the ones this processor cannot run are left out.
const Base64Codec* Base64Codecs(std::size_t* count);

// For tests and benchmarks only: makes the public functions use the codec of
// that name ("portable", "avx2", "avx512vbmi"), or the best one again for a
// null name. False, with nothing changed, when this processor lacks it.
bool ForceBase64Codec(const char* name);

}  // namespace detail
}  // namespace KEO
