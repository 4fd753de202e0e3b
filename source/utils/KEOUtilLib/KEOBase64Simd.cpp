// Vector base64 for x86 processors with AVX2, and the run-time choice among
// the implementations; every other processor (and compiler) gets the
// portable one. The methods are the published AVX2 ones: 24 bytes become 32
// six-bit indices through one byte shuffle and two multiplies, indices become
// characters through one table shuffle of offsets; characters are checked
// and turned back into values with two nibble tables, then packed with two
// multiply-adds. The loops take four blocks a round with one check of all
// four; a block holding a character outside the alphabet is left to a loop
// of single blocks and then to the portable code, which finds where decoding
// stops.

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

constexpr int kRound = 4;

KEO_TARGET_AVX2 inline __m256i EncodeIndicesToText(__m256i indices) {
  // Offset by range: 0..25 -> 'A', 26..51 -> 'a' - 26, 52..61 -> '0' - 52,
  // 62 -> '+' - 62, 63 -> '/' - 63.
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63,
      'A', 0, 0);
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), indices);
}

// The 32 characters of the 24 bytes at `in`; reads 28 bytes (each lane
// takes 12 bytes as a 16-byte load).
KEO_TARGET_AVX2 inline __m256i EncodeBlockAvx2(const unsigned char* in) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
  const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0FC0FC00)),
                                       _mm256_set1_epi32(0x04000040));
  const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003F03F0)),
                                       _mm256_set1_epi32(0x01000010));
  return EncodeIndicesToText(_mm256_or_si256(a, b));
}

KEO_TARGET_AVX2 void EncodeAvx2(const unsigned char* in, std::size_t size, unsigned char* out) {
  // The last block of a round reads 4 bytes past its 24.
  while (size >= kRound * 24 + 4) {
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), EncodeBlockAvx2(in + 24 * k));
    in += kRound * 24;
    out += kRound * 32;
    size -= kRound * 24;
  }
  while (size >= 28) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAvx2(in));
    in += 24;
    out += 32;
    size -= 24;
  }
  kPortableBase64.encode(in, size, out);
}

// Nonzero bytes where the 32 characters hold one outside the alphabet.
KEO_TARGET_AVX2 inline __m256i StrayCharactersAvx2(__m256i chars) {
  const __m256i lowTable = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i highTable = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(chars, nibble)),
                          _mm256_shuffle_epi8(highTable, high));
}

// The 24 bytes of 32 alphabet characters in the low 24 bytes.
KEO_TARGET_AVX2 inline __m256i DecodeBlockAvx2(__m256i chars) {
  const __m256i rollTable = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                             0, 0, 0, 0);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), _mm256_set1_epi8(0x0F));
  const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  const __m256i roll = _mm256_shuffle_epi8(rollTable, _mm256_add_epi8(slash, high));
  const __m256i values = _mm256_add_epi8(chars, roll);
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), gather);
}

KEO_TARGET_AVX2 std::size_t DecodeAvx2(const unsigned char* text, std::size_t length,
                                       unsigned char* out) {
  const unsigned char* const start = out;
  std::size_t read = 0;
  // Each 32-byte store writes 8 bytes past the 24 decoded: the last block of
  // a round needs 139 characters left to keep its store inside the decoded
  // length, a single block 44. A round loads all its characters before it
  // stores, so in place no store passes a character not yet read.
  while (length - read >= 140) {
    __m256i chars[kRound];
    __m256i stray = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k) {
      chars[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + read + 32 * k));
      stray = _mm256_or_si256(stray, StrayCharactersAvx2(chars[k]));
    }
    if (!_mm256_testz_si256(stray, stray)) break;
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24 * k), DecodeBlockAvx2(chars[k]));
    read += kRound * 32;
    out += kRound * 24;
  }
  while (length - read >= 44) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + read));
    const __m256i stray = StrayCharactersAvx2(chars);
    if (!_mm256_testz_si256(stray, stray)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), DecodeBlockAvx2(chars));
    read += 32;
    out += 24;
  }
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
