// Lookup tables of the base64 codec, built at compile time, and the group
// helpers every implementation shares. Internal: never exported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KEO {
namespace detail {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A decoded group word with this bit set holds a character outside the
// alphabet; the three bytes sit in the low 24 bits, first byte lowest.
inline constexpr std::uint32_t kBase64Invalid = 0x01000000u;

struct Base64Tables {
  char pairs[4096][2];          // 12 bits to their two characters
  unsigned char values[256];    // character to its 6-bit value, 0xFF outside
  std::uint32_t group[4][256];  // character at position i to its bits in the word
};

constexpr Base64Tables MakeBase64Tables() {
  Base64Tables tables{};
  for (int bits = 0; bits < 4096; ++bits) {
    tables.pairs[bits][0] = kBase64Alphabet[bits >> 6];
    tables.pairs[bits][1] = kBase64Alphabet[bits & 0x3F];
  }
  for (int c = 0; c < 256; ++c) {
    tables.values[c] = 0xFF;
    for (int i = 0; i < 4; ++i) tables.group[i][c] = kBase64Invalid;
  }
  for (std::uint32_t v = 0; v < 64; ++v) {
    const unsigned char c = static_cast<unsigned char>(kBase64Alphabet[v]);
    tables.values[c] = static_cast<unsigned char>(v);
    // Bytes b0 = v0 << 2 | v1 >> 4, b1 = v1 << 4 | v2 >> 2, b2 = v2 << 6 | v3.
    tables.group[0][c] = v << 2;
    tables.group[1][c] = (v >> 4) | (v & 0x0F) << 12;
    tables.group[2][c] = (v >> 2) << 8 | (v & 0x03) << 22;
    tables.group[3][c] = v << 16;
  }
  return tables;
}

inline constexpr Base64Tables kBase64Tables = MakeBase64Tables();
inline constexpr const char (&kBase64Pairs)[4096][2] = kBase64Tables.pairs;
inline constexpr const unsigned char (&kBase64Values)[256] = kBase64Tables.values;

// The three bytes of the four characters at `text`, or a word with
// kBase64Invalid set.
inline std::uint32_t DecodeGroup(const unsigned char* text) {
  return kBase64Tables.group[0][text[0]] | kBase64Tables.group[1][text[1]] |
         kBase64Tables.group[2][text[2]] | kBase64Tables.group[3][text[3]];
}

// The portable ends of every implementation: whole groups and padding for
// what a vector loop leaves, and the character-by-character decoding of the
// last characters or of a group that holds a stop character. Same contracts
// as the codec's functions.
void EncodeTail(const unsigned char* in, std::size_t size, unsigned char* out);
std::size_t DecodeTail(const unsigned char* text, std::size_t length, unsigned char* out);

// The scan of a codec whose decoder finds its own stop character: the whole
// length, measured by the C library.
std::size_t ScanWholeLength(const unsigned char* text, std::size_t* length);

struct Base64Codec;
// The implementation that runs everywhere; the vector ones finish with it.
extern const Base64Codec kPortableBase64;

// The vector implementations, for x86 with a compiler that builds code for
// a chosen processor feature function by function.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KEO_BASE64_X86 1
extern const Base64Codec kAvx2Base64;
extern const Base64Codec kAvx512VbmiBase64;
#endif

}  // namespace detail
}  // namespace KEO
