// Vector base64 for x86 processors with AVX2, and the run-time choice among
// the implementations; every other processor (and compiler) gets the
// portable one. The methods are the published AVX2 ones: 24 bytes become 32
// six-bit indices through one byte shuffle and two multiplies, indices become
// characters through one table shuffle of offsets; characters are checked
// and turned back into values with two nibble tables, then packed with two
// multiply-adds. The encoder takes two blocks a round; a block holding a
// character outside the alphabet is left to the portable code, which finds
// where decoding stops.

#include <atomic>
#include <cstddef>
#include <cstring>

#include "KEOUtilLib/internal/KEOBase64Codec.h"
#include "KEOUtilLib/internal/KEOBase64Tables.h"

#if defined(KEO_BASE64_X86)
#include <immintrin.h>
#endif

namespace KEO {
namespace detail {
namespace {

#if defined(KEO_BASE64_X86)

#define KEO_TARGET_AVX2 __attribute__((target("avx2")))

// Blocks an encoding round.
constexpr int kRound = 2;

KEO_TARGET_AVX2 inline __m256i EncodeIndicesToText(__m256i indices) {
  // Offset by range: 0..25 -> 'A', 26..51 -> 'a' - 26, 52..61 -> '0' - 52,
  // 62 -> '+' - 62, 63 -> '/' - 63. The range is the index's excess over 51
  // (1..12 for 52..63), one more from 26 on.
  const __m256i offsets = _mm256_setr_epi8(
      'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0, 'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
  const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(indices, _mm256_set1_epi8(51)),
                                        _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), indices);
}

// The six-bit indices of 24 bytes spread as [b1 b0 b2 b1] into the eight
// 32-bit lanes of `bytes`, as characters.
KEO_TARGET_AVX2 inline __m256i EncodeSpread(__m256i bytes) {
  const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0FC0FC00)),
                                       _mm256_set1_epi32(0x04000040));
  const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003F03F0)),
                                       _mm256_set1_epi32(0x01000010));
  return EncodeIndicesToText(_mm256_or_si256(a, b));
}

// The 32 characters of the 24 bytes at `in`; reads 28 bytes (each lane
// takes 12 bytes as a 16-byte load).
KEO_TARGET_AVX2 inline __m256i EncodeBlockAvx2(const unsigned char* in) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  return EncodeSpread(_mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread));
}

// The same from one 32-byte load that starts 4 bytes before `in`, so that
// the low lane holds the block's first 12 bytes from its fifth byte on and
// the high lane its last 12 from its first.
KEO_TARGET_AVX2 inline __m256i EncodeBlockAfterAvx2(const unsigned char* in) {
  const __m256i spread = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4));
  return EncodeSpread(_mm256_shuffle_epi8(bytes, spread));
}

// The first block reads two halves; every later one has the 4 bytes before
// it to read from.
KEO_TARGET_AVX2 void EncodeAvx2(const unsigned char* in, std::size_t size, unsigned char* out) {
  if (size < 28) return kPortableBase64.encode(in, size, out);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAvx2(in));
  in += 24;
  out += 32;
  size -= 24;
  // The last block of a round reads 4 bytes past its 24.
  while (size >= kRound * 24 + 4) {
#pragma GCC unroll 2
    for (int k = 0; k < kRound; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k),
                          EncodeBlockAfterAvx2(in + 24 * k));
    in += kRound * 24;
    out += kRound * 32;
    size -= kRound * 24;
  }
  while (size >= 28) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAfterAvx2(in));
    in += 24;
    out += 32;
    size -= 24;
  }
  kPortableBase64.encode(in, size, out);
}

// The high nibbles of 32 characters, which both the check and the decoding
// look up.
KEO_TARGET_AVX2 inline __m256i HighNibbles(__m256i chars) {
  return _mm256_and_si256(_mm256_srli_epi32(chars, 4), _mm256_set1_epi8(0x0F));
}

// Whether the 32 characters hold one outside the alphabet: the nibble
// tables give each character bits that meet only for such characters.
KEO_TARGET_AVX2 inline bool HasStrayCharacterAvx2(__m256i chars, __m256i high) {
  const __m256i lowTable = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i highTable = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i low = _mm256_and_si256(chars, _mm256_set1_epi8(0x0F));
  return !_mm256_testz_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high));
}

// Writes the 24 bytes of 32 alphabet characters, and 4 more, as two
// 16-byte stores of 12 bytes each.
KEO_TARGET_AVX2 inline void StoreDecodedAvx2(unsigned char* out, __m256i chars, __m256i high) {
  const __m256i rollTable = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                             0, 0, 0, 0);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  const __m256i roll = _mm256_shuffle_epi8(rollTable, _mm256_add_epi8(slash, high));
  const __m256i values = _mm256_add_epi8(chars, roll);
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(words, pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
}

// The block of 32 characters at `text` decoded to `out` (24 bytes and 4
// more), unless it holds a character outside the alphabet: then nothing is
// written. In place its store ends before the next block's characters.
KEO_TARGET_AVX2 inline bool DecodeBlockAvx2(const unsigned char* text, unsigned char* out) {
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i high = HighNibbles(chars);
  if (HasStrayCharacterAvx2(chars, high)) return false;
  StoreDecodedAvx2(out, chars, high);
  return true;
}

KEO_TARGET_AVX2 std::size_t DecodeAvx2(const unsigned char* text, std::size_t length,
                                       unsigned char* out) {
  const unsigned char* const start = out;
  std::size_t read = 0;
  // A block writes 4 bytes past its 24, so it needs 38 characters left to
  // keep its store inside the decoded length; two blocks a round, 70.
  while (length - read >= 70 && DecodeBlockAvx2(text + read, out)) {
    if (!DecodeBlockAvx2(text + read + 32, out + 24)) {
      read += 32;
      out += 24;
      break;
    }
    read += 64;
    out += 48;
  }
  for (; length - read >= 38 && DecodeBlockAvx2(text + read, out); read += 32) out += 24;
  return static_cast<std::size_t>(out - start) +
         kPortableBase64.decode(text + read, length - read, out);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

// The AVX-512 codec finishes with the AVX2 one's tails, so it needs both.
bool HasAvx512Vbmi() {
  return HasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
}

#endif

struct Available {
  Base64Codec codecs[3];
  std::size_t count = 0;
  Available() {
    codecs[count++] = kPortableBase64;
#if defined(KEO_BASE64_X86)
    if (HasAvx2()) codecs[count++] = kAvx2Base64;
    if (HasAvx512Vbmi()) codecs[count++] = kAvx512VbmiBase64;
#endif
  }
};

const Available& AvailableCodecs() {
  static const Available available;
  return available;
}

// Null: the best one.
std::atomic<const Base64Codec*> gForcedCodec{nullptr};

}  // namespace

#if defined(KEO_BASE64_X86)
const Base64Codec kAvx2Base64 = {"avx2", EncodeAvx2, DecodeAvx2, ScanWholeLength, DecodeAvx2};
#endif

const Base64Codec& Base64Best() {
  const Available& available = AvailableCodecs();
  return available.codecs[available.count - 1];
}

const Base64Codec& Base64InUse() {
  const Base64Codec* forced = gForcedCodec.load(std::memory_order_relaxed);
  return forced != nullptr ? *forced : Base64Best();
}

const Base64Codec* Base64Codecs(std::size_t* count) {
  const Available& available = AvailableCodecs();
  *count = available.count;
  return available.codecs;
}

bool ForceBase64Codec(const char* name) {
  if (name == nullptr) {
    gForcedCodec.store(nullptr, std::memory_order_relaxed);
    return true;
  }
  const Available& available = AvailableCodecs();
  for (std::size_t i = 0; i < available.count; ++i) {
    if (std::strcmp(available.codecs[i].name, name) == 0) {
      gForcedCodec.store(&available.codecs[i], std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace KEO
