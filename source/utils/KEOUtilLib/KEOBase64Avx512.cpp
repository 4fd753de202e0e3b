// Vector base64 for x86 processors with AVX-512 VBMI, chosen at run time
// (KEOBase64Simd.cpp). Encoding: one byte permute spreads 48 bytes into 16
// words of [b1 b0 b2 b1], one multishift pulls out the four six-bit indices
// of each word, and one permute of the alphabet turns them into characters.
// Decoding: one two-table permute maps 64 characters to their values (a high
// bit marks a character outside the alphabet), two multiply-adds pack four
// values into 24 bits, one permute gathers the 48 bytes. Four blocks a round
// with one check of all four; what is left, or a block holding a stop
// character, goes to the AVX2 codec, which ends with the portable one. A
// zero-terminated text is scanned first with the same lookup, which finds
// the first character outside the alphabet (the zero is one), so that
// decoding it afterwards checks nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KEOUtilLib/internal/KEOBase64Codec.h"
#include "KEOUtilLib/internal/KEOBase64Tables.h"

#if defined(KEO_BASE64_X86)
#include <immintrin.h>

namespace KEO {
namespace detail {
namespace {

#define KEO_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

constexpr int kRound = 4;
constexpr __mmask64 kLow48 = 0x0000FFFFFFFFFFFFull;

struct alignas(64) Avx512Tables {
  unsigned char spread[64];    // byte permute: 48 bytes to 16 words [b1 b0 b2 b1]
  unsigned char alphabet[64];  // six-bit index to its character
  unsigned char values[128];   // ASCII character to its value, 0x80 outside
  unsigned char gather[64];    // packed words [b2 b1 b0 0] to 48 bytes in order
};

constexpr Avx512Tables MakeAvx512Tables() {
  Avx512Tables tables{};
  for (int group = 0; group < 16; ++group) {
    const int from = 3 * group;
    const int to = 4 * group;
    tables.spread[to] = static_cast<unsigned char>(from + 1);
    tables.spread[to + 1] = static_cast<unsigned char>(from);
    tables.spread[to + 2] = static_cast<unsigned char>(from + 2);
    tables.spread[to + 3] = static_cast<unsigned char>(from + 1);
    for (int k = 0; k < 3; ++k) tables.gather[from + k] = static_cast<unsigned char>(to + 2 - k);
  }
  for (int i = 0; i < 64; ++i) tables.alphabet[i] = static_cast<unsigned char>(kBase64Alphabet[i]);
  for (int c = 0; c < 128; ++c) tables.values[c] = kBase64Values[c] < 64 ? kBase64Values[c] : 0x80;
  return tables;
}

constexpr Avx512Tables kTables = MakeAvx512Tables();

// Bit offsets of the indices in a word [b1 b0 b2 b1]: b0 >> 2 at 10,
// (b0 & 3) << 4 | b1 >> 4 at 4, (b1 & 15) << 2 | b2 >> 6 at 22, b2 & 63 at
// 16; the second word of each 64-bit lane 32 further on. The permute that
// follows reads only the low six bits of each byte.
constexpr std::uint64_t kIndexOffsets = 0x3036242A1016040Aull;

KEO_TARGET_AVX512VBMI inline __m512i Load(const unsigned char* table) {
  return _mm512_load_si512(reinterpret_cast<const void*>(table));
}

// The zero-masked forms with every lane on: the plain forms start from an
// undefined vector, which g++ 12 reports as used uninitialised.
constexpr __mmask64 kAll = ~__mmask64{0};

KEO_TARGET_AVX512VBMI inline __m512i Permute(__m512i indices, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(kAll, indices, table);
}

KEO_TARGET_AVX512VBMI inline __m512i Multishift(__m512i offsets, __m512i words) {
  return _mm512_maskz_multishift_epi64_epi8(kAll, offsets, words);
}

// The 64 characters of the 48 bytes at `from`; a masked load reads only
// those 48.
KEO_TARGET_AVX512VBMI inline __m512i EncodeBlock(const unsigned char* from) {
  const __m512i bytes = _mm512_maskz_loadu_epi8(kLow48, from);
  const __m512i words = Permute(Load(kTables.spread), bytes);
  const __m512i offsets = _mm512_set1_epi64(static_cast<long long>(kIndexOffsets));
  return Permute(Multishift(offsets, words), Load(kTables.alphabet));
}

KEO_TARGET_AVX512VBMI void EncodeAvx512Vbmi(const unsigned char* in, std::size_t size,
                                            unsigned char* out) {
  while (size >= kRound * 48) {
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k)
      _mm512_storeu_si512(reinterpret_cast<void*>(out + 64 * k), EncodeBlock(in + 48 * k));
    in += kRound * 48;
    out += kRound * 64;
    size -= kRound * 48;
  }
  while (size >= 48) {
    _mm512_storeu_si512(reinterpret_cast<void*>(out), EncodeBlock(in));
    in += 48;
    out += 64;
    size -= 48;
  }
  kAvx2Base64.encode(in, size, out);
}

KEO_TARGET_AVX512VBMI inline __m512i LookUpValues(__m512i chars) {
  return _mm512_permutex2var_epi8(Load(kTables.values), chars, Load(kTables.values + 64));
}

// The values of the 64 characters at `from`; with `kCheck`, the high bit is
// set where a character is outside the alphabet. Unchecked, the characters
// must all be in the alphabet.
template <bool kCheck>
KEO_TARGET_AVX512VBMI inline __m512i ValuesOf(const unsigned char* from) {
  const __m512i chars = _mm512_loadu_si512(reinterpret_cast<const void*>(from));
  const __m512i values = LookUpValues(chars);
  if (!kCheck) return values;
  return _mm512_or_si512(values, _mm512_and_si512(chars, _mm512_set1_epi8(-128)));
}

// Writes exactly the 48 bytes of 64 values, so that in place no store
// reaches the characters of its own block or beyond.
KEO_TARGET_AVX512VBMI inline void StoreDecoded(unsigned char* to, __m512i values) {
  const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
  const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  _mm512_mask_storeu_epi8(to, kLow48, Permute(Load(kTables.gather), words));
}

KEO_TARGET_AVX512VBMI inline bool AnyOutside(__m512i values) {
  return _mm512_movepi8_mask(values) != 0;
}

// With `kCheck`, stops at the first block holding a character outside the
// alphabet; without, every character must be in it.
template <bool kCheck>
KEO_TARGET_AVX512VBMI std::size_t DecodeBlocks(const unsigned char* text, std::size_t length,
                                               unsigned char* out) {
  const unsigned char* const start = out;
  std::size_t read = 0;
  while (length - read >= kRound * 64) {
    __m512i values[kRound];
    __m512i stray = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k) {
      values[k] = ValuesOf<kCheck>(text + read + 64 * k);
      if (kCheck) stray = _mm512_or_si512(stray, values[k]);
    }
    if (kCheck && AnyOutside(stray)) break;
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k) StoreDecoded(out + 48 * k, values[k]);
    read += kRound * 64;
    out += kRound * 48;
  }
  while (length - read >= 64) {
    const __m512i values = ValuesOf<kCheck>(text + read);
    if (kCheck && AnyOutside(values)) break;
    StoreDecoded(out, values);
    read += 64;
    out += 48;
  }
  return static_cast<std::size_t>(out - start) +
         kAvx2Base64.decode(text + read, length - read, out);
}

KEO_TARGET_AVX512VBMI std::size_t DecodeAvx512Vbmi(const unsigned char* text, std::size_t length,
                                                   unsigned char* out) {
  return DecodeBlocks<true>(text, length, out);
}

// After the scan every character before the stop is in the alphabet.
KEO_TARGET_AVX512VBMI std::size_t DecodeScannedAvx512Vbmi(const unsigned char* text,
                                                          std::size_t length, unsigned char* out) {
  return DecodeBlocks<false>(text, length, out);
}

// The scan reads whole aligned blocks, so the one holding the stop character
// is read past it, up to its end: an aligned block never crosses into
// another page. The address sanitizer would call that an overflow, so it
// does not see these functions.
#define KEO_READS_WHOLE_BLOCKS __attribute__((no_sanitize_address))

constexpr std::uintptr_t kBlockBytes = 64;
constexpr std::uintptr_t kRoundBytes = kRound * kBlockBytes;

// One bit per character of the aligned block at `at`, set where the
// character is outside the alphabet (the zero is).
KEO_TARGET_AVX512VBMI KEO_READS_WHOLE_BLOCKS inline std::uint64_t StopsIn(const unsigned char* at) {
  const __m512i chars = _mm512_load_si512(reinterpret_cast<const void*>(at));
  return _mm512_test_epi8_mask(_mm512_or_si512(LookUpValues(chars), chars),
                               _mm512_set1_epi8(-128));
}

// Characters before the first one outside the alphabet. Whole rounds start
// at a multiple of their size, so they stay inside a page as well.
KEO_TARGET_AVX512VBMI KEO_READS_WHOLE_BLOCKS std::size_t StopOf(const unsigned char* text) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
  const unsigned char* at = text - address % kBlockBytes;
  const std::uint64_t first = StopsIn(at) >> (address % kBlockBytes);
  if (first != 0) return static_cast<std::size_t>(__builtin_ctzll(first));
  const auto stopAt = [text](const unsigned char* block, std::uint64_t stops) {
    return static_cast<std::size_t>(block - text) + static_cast<std::size_t>(__builtin_ctzll(stops));
  };
  for (at += kBlockBytes; reinterpret_cast<std::uintptr_t>(at) % kRoundBytes != 0;
       at += kBlockBytes) {
    if (const std::uint64_t stops = StopsIn(at)) return stopAt(at, stops);
  }
  for (;; at += kRoundBytes) {
    __m512i any = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int k = 0; k < kRound; ++k) {
      const __m512i chars = _mm512_load_si512(reinterpret_cast<const void*>(at + 64 * k));
      any = _mm512_ternarylogic_epi64(any, LookUpValues(chars), chars, 0xFE);
    }
    if (AnyOutside(any)) break;
  }
  for (;; at += kBlockBytes) {
    if (const std::uint64_t stops = StopsIn(at)) return stopAt(at, stops);
  }
}

// Decoding stops at the first character outside the alphabet, and the zero
// is one: only what follows an earlier stop (padding, say) is measured
// apart.
KEO_TARGET_AVX512VBMI std::size_t ScanAvx512Vbmi(const unsigned char* text, std::size_t* length) {
  const std::size_t stop = StopOf(text);
  *length = stop + std::strlen(reinterpret_cast<const char*>(text + stop));
  return stop;
}

}  // namespace

const Base64Codec kAvx512VbmiBase64 = {"avx512vbmi", EncodeAvx512Vbmi, DecodeAvx512Vbmi,
                                        ScanAvx512Vbmi, DecodeScannedAvx512Vbmi};

}  // namespace detail
}  // namespace KEO

#endif
