// The AVX-512 kernels (F, BW, VL, VBMI, VBMI2). The methods are those of
// the AVX2 kernels on 64-byte registers, with what the wider instruction set
// adds: byte permutes give the check of UTF-8 its neighbouring bytes across
// the whole register, compress instructions pack decoded values (and the
// bytes of encoded ones) without tables, masks replace movemask arithmetic,
// and masked loads take the tail of a text in the scans. UTF-16 without
// surrogates and UTF-32 inside the BMP are encoded as UTF-8 16 units at a
// time: each unit's one to three bytes are built in its 32-bit lane and the
// bytes kept are compressed together.

#include "TEVUnicodeKernels.h"

#if defined(TEV_UNICODE_AVX)

#include <immintrin.h>

#include "TEVUnicodeBlocks.h"

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// and then warn about it in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tev {
namespace unicode {
namespace {

__m512i Load(const void* at) { return _mm512_loadu_si512(at); }
void Store(void* at, __m512i value) { _mm512_storeu_si512(at, value); }
__m256i Bytes32(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
__m512i Bytes(int value) { return _mm512_set1_epi8(static_cast<char>(value)); }
__m512i Splat16(int value) { return _mm512_set1_epi16(static_cast<short>(value)); }
__m512i Splat32(int value) { return _mm512_set1_epi32(value); }

// The first `count` lanes of a mask (the instruction reads only the low
// byte of a count, hence the clamp).
__mmask64 First64(std::size_t count) {
  return _bzhi_u64(~0ULL, static_cast<unsigned>(count < 64 ? count : 64));
}
__mmask32 First32(std::size_t count) {
  return _bzhi_u32(~0U, static_cast<unsigned>(count < 32 ? count : 32));
}
__mmask16 First16(std::size_t count) {
  return static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(count < 16 ? count : 16)));
}

__mmask32 Surrogates16(__m512i units) {
  return _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, Splat16(0xF800)), Splat16(0xD800));
}

// Lanes that are not code points of the BMP outside the surrogates.
__mmask16 OutsideBMP32(__m512i units) {
  const __mmask16 surrogate =
      _mm512_cmpeq_epi32_mask(_mm512_and_si512(units, Splat32(0xFFFFF800)), Splat32(0xD800));
  return static_cast<__mmask16>(surrogate | _mm512_cmpgt_epu32_mask(units, Splat32(0xFFFF)));
}

__mmask16 IllFormed32(__m512i units) {
  const __mmask16 surrogate =
      _mm512_cmpeq_epi32_mask(_mm512_and_si512(units, Splat32(0xFFFFF800)), Splat32(0xD800));
  return static_cast<__mmask16>(surrogate | _mm512_cmpgt_epu32_mask(units, Splat32(0x10FFFF)));
}

// `input` with the last `shift` bytes of `previous` moved in at its front.
__m512i ShiftIn(__m512i previous, __m512i input, int shift) {
  alignas(64) static constexpr unsigned char kIota[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i index = _mm512_add_epi8(_mm512_load_si512(kIota), Bytes(64 - shift));
  return _mm512_permutex2var_epi8(previous, index, input);
}

__m512i Table(const char (&entries)[16]) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

// The nibble-table check of TEVUnicodeAvx2.cpp over 64 bytes: nonzero where
// a sequence is ill-formed; a sequence cut by the end shows in the next block.
__mmask64 CheckUTF8(__m512i input, __m512i previous) {
  constexpr char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                 kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6,
                 kOverlong4 = 1 << 6, kTwoConts = static_cast<char>(1 << 7);
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  static constexpr char kByte1High[16] = {
      kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong, kTooLong,
      kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  constexpr char kLow0 = kCarry | kOverlong3 | kOverlong2 | kOverlong4, kLow1 = kCarry | kOverlong2,
                 kLow4 = kCarry | kTooLarge, kLowBig = kCarry | kTooLarge | kTooLarge1000,
                 kLowD = kCarry | kTooLarge | kTooLarge1000 | kSurrogate;
  static constexpr char kByte1Low[16] = {kLow0,   kLow1,   kCarry,  kCarry, kLow4,   kLowBig,
                                         kLowBig, kLowBig, kLowBig, kLowBig, kLowBig, kLowBig,
                                         kLowBig, kLowD,   kLowBig, kLowBig};
  constexpr char k80 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                 k90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                 kA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  static constexpr char kByte2High[16] = {kTooShort, kTooShort, kTooShort, kTooShort,
                                          kTooShort, kTooShort, kTooShort, kTooShort,
                                          k80,       k90,       kA0,       kA0,
                                          kTooShort, kTooShort, kTooShort, kTooShort};
  const __m512i prev1 = ShiftIn(previous, input, 1);
  const __m512i prev2 = ShiftIn(previous, input, 2);
  const __m512i prev3 = ShiftIn(previous, input, 3);
  const __m512i nibble = Bytes(0x0F);
  const __m512i byte1High =
      _mm512_shuffle_epi8(Table(kByte1High), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
  const __m512i byte1Low = _mm512_shuffle_epi8(Table(kByte1Low), _mm512_and_si512(prev1, nibble));
  const __m512i byte2High =
      _mm512_shuffle_epi8(Table(kByte2High), _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble));
  const __m512i special = _mm512_and_si512(_mm512_and_si512(byte1High, byte1Low), byte2High);
  const __m512i third = _mm512_subs_epu8(prev2, Bytes(0xE0 - 0x80));
  const __m512i fourth = _mm512_subs_epu8(prev3, Bytes(0xF0 - 0x80));
  const __m512i must = _mm512_and_si512(_mm512_or_si512(third, fourth), Bytes(0x80));
  return _mm512_test_epi8_mask(_mm512_xor_si512(must, special), _mm512_xor_si512(must, special));
}

std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  std::size_t at = 0;
  __m512i previous = _mm512_setzero_si512();
  auto passes = [&previous](__m512i input) {
    const bool ascii = _mm512_movepi8_mask(input) == 0 && _mm512_movepi8_mask(previous) == 0;
    return ascii || CheckUTF8(input, previous) == 0;
  };
  while (count - at >= 64) {
    const __m512i input = Load(in + at);
    if (passes(input)) {
      previous = input;
      at += 64;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, 64, resume)) return resume;
    at = resume;
    previous = _mm512_setzero_si512();
  }
  // Zeros past the end: a sequence cut by the end fails against them.
  if (at == count ? SequenceStartBefore(in, count) == count
                  : passes(_mm512_maskz_loadu_epi8(First64(count - at), in + at)))
    return count;
  std::size_t resume = 0;
  return IllFormedFrom(in, count, at, count - at, resume) ? resume : count;
}

std::size_t WellFormed32(const char32_t* in, std::size_t count) {
  for (std::size_t at = 0; at < count; at += 16) {
    const __mmask16 lanes = count - at >= 16 ? 0xFFFF : First16(count - at);
    const __mmask16 bad = lanes & IllFormed32(_mm512_maskz_loadu_epi32(lanes, in + at));
    if (bad != 0) return at + TrailingZeros(bad);
  }
  return count;
}

// 32 bytes of UTF-8 (reading two more) decoded to 16-bit values, as the AVX2
// window does it for 16.
struct Window {
  __m512i values;
  __mmask32 starts;
  std::size_t read;
};

// Reads only the `count` bytes there are: past them it sees zeros, which a
// sequence cut by the end fails against.
TEV_ALWAYS_INLINE bool DecodeWindow(const unsigned char* in, std::size_t count, Window& window) {
  const std::size_t lanes = count < 32 ? count : 32;
  const __m256i b0 = _mm256_maskz_loadu_epi8(First32(count), in);
  const __m256i b1 = _mm256_maskz_loadu_epi8(First32(count - 1), in + 1);
  const __m256i b2 = _mm256_maskz_loadu_epi8(First32(count > 2 ? count - 2 : 0), in + 2);
  const __m256i top2 = Bytes32(0xC0);
  auto masked = [](__m256i bytes, int mask, int value) {
    return _mm256_cmpeq_epi8_mask(_mm256_and_si256(bytes, Bytes32(mask)), Bytes32(value));
  };
  const __mmask32 cont = masked(b0, 0xC0, 0x80);
  const __mmask32 lead2 = masked(b0, 0xE0, 0xC0);
  const __mmask32 lead3 = masked(b0, 0xF0, 0xE0);
  const __mmask32 big = _mm256_cmpge_epu8_mask(b0, Bytes32(0xF0));
  const __mmask32 overlong2 = _mm256_cmpeq_epi8_mask(_mm256_and_si256(b0, Bytes32(0xFE)), top2);
  const __mmask32 e0 = _mm256_cmpeq_epi8_mask(b0, Bytes32(0xE0));
  const __mmask32 ed = _mm256_cmpeq_epi8_mask(b0, Bytes32(0xED));
  const __mmask32 next1Cont = masked(b1, 0xC0, 0x80);
  const __mmask32 next2Cont = masked(b2, 0xC0, 0x80);
  const __mmask32 next1A0 = _mm256_cmpge_epu8_mask(b1, Bytes32(0xA0));
  const unsigned long long leads = lead2 | lead3;
  const unsigned long long expected = (leads << 1) | (static_cast<unsigned long long>(lead3) << 2);
  const unsigned long long bad = big | overlong2 | (leads & ~next1Cont) | (lead3 & ~next2Cont) |
                                 (e0 & ~next1A0) | (ed & next1A0) |
                                 ((cont ^ expected) & 0xFFFFFFFFULL);
  if (bad != 0) return false;
  const __m512i c0 = _mm512_cvtepu8_epi16(b0);
  const __m512i c1 = _mm512_and_si512(_mm512_cvtepu8_epi16(b1), Splat16(0x3F));
  const __m512i c2 = _mm512_and_si512(_mm512_cvtepu8_epi16(b2), Splat16(0x3F));
  const __m512i two = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(c0, Splat16(0x1F)), 6), c1);
  const __m512i three =
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(c0, 12), _mm512_slli_epi16(c1, 6)), c2);
  __m512i values = _mm512_mask_mov_epi16(c0, lead2, two);
  window.values = _mm512_mask_mov_epi16(values, lead3, three);
  window.starts = static_cast<__mmask32>(~cont) & First32(lanes);
  window.read = lanes + PopCount(expected >> 32);
  return true;
}

TEV_ALWAYS_INLINE std::size_t EmitWindow(const Window& window, char16_t* out) {
  const std::size_t written = PopCount(window.starts);
  _mm512_mask_storeu_epi16(out, First32(written),
                           _mm512_maskz_compress_epi16(window.starts, window.values));
  return written;
}

TEV_ALWAYS_INLINE std::size_t EmitWindow(const Window& window, char32_t* out) {
  const __mmask16 low = static_cast<__mmask16>(window.starts);
  const __mmask16 high = static_cast<__mmask16>(window.starts >> 16);
  const std::size_t first = PopCount(low);
  const std::size_t second = PopCount(high);
  const __m512i lowValues = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(window.values));
  const __m512i highValues = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(window.values, 1));
  _mm512_mask_storeu_epi32(out, First16(first), _mm512_maskz_compress_epi32(low, lowValues));
  _mm512_mask_storeu_epi32(out + first, First16(second),
                           _mm512_maskz_compress_epi32(high, highValues));
  return first + second;
}

// 64 ASCII bytes widened into `out`.
void Widen(__m512i bytes, char16_t* out) {
  Store(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes)));
  Store(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1)));
}

void Widen(__m512i bytes, char32_t* out) {
  Store(out, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 0)));
  Store(out + 16, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 1)));
  Store(out + 32, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 2)));
  Store(out + 48, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 3)));
}

// 64 ASCII bytes at a time, the rest in windows, straight to the end: the
// masked loads need no tail.
template <class Out>
std::size_t Decode(const unsigned char* in, std::size_t count, Out* out,
                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  std::size_t at = 0;
  std::size_t written = 0;
  while (at < count) {
    const std::size_t left = count - at;
    if (left >= 64) {
      const __m512i bytes = Load(in + at);
      if (_mm512_movepi8_mask(bytes) == 0) {
        Widen(bytes, out + written);
        at += 64;
        written += 64;
        continue;
      }
    }
    Window window;
    Step done{0, 0};
    if (DecodeWindow(in + at, left, window)) {
      done = Step{window.read, EmitWindow(window, out + written)};
    } else {
      done = step(in + at, left, 32, out + written);
    }
    at += done.read;
    written += done.written;
  }
  return written;
}

std::size_t UTF8To16(const unsigned char* in, std::size_t count, char16_t* out) {
  return Decode(in, count, out, UTF8To16Step);
}

std::size_t UTF8To32(const unsigned char* in, std::size_t count, char32_t* out) {
  return Decode(in, count, out, UTF8To32Step);
}

// 16 code points of the BMP outside the surrogates, one per 32-bit lane, as
// UTF-8 at `out`; returns the bytes written.
std::size_t EncodeBMP(__m512i units, unsigned char* out) {
  const __m512i low6 = _mm512_or_si512(_mm512_and_si512(units, Splat32(0x3F)), Splat32(0x80));
  const __m512i mid6 = _mm512_or_si512(
      _mm512_and_si512(_mm512_srli_epi32(units, 6), Splat32(0x3F)), Splat32(0x80));
  const __m512i two = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(units, 6), Splat32(0xC0)),
                                      _mm512_slli_epi32(low6, 8));
  const __m512i three = _mm512_or_si512(
      _mm512_or_si512(_mm512_srli_epi32(units, 12), Splat32(0xE0)),
      _mm512_or_si512(_mm512_slli_epi32(mid6, 8), _mm512_slli_epi32(low6, 16)));
  const __mmask16 wide2 = _mm512_cmpge_epu32_mask(units, Splat32(0x80));
  const __mmask16 wide3 = _mm512_cmpge_epu32_mask(units, Splat32(0x800));
  __m512i encoded = _mm512_mask_mov_epi32(units, wide2, two);
  encoded = _mm512_mask_mov_epi32(encoded, wide3, three);
  // Each lane's length in each of its bytes, against each byte's place.
  __m512i length = Splat32(0x01010101);
  length = _mm512_mask_add_epi32(length, wide2, length, Splat32(0x01010101));
  length = _mm512_mask_add_epi32(length, wide3, length, Splat32(0x01010101));
  const __mmask64 keep = _mm512_cmplt_epu8_mask(Splat32(0x03020100), length);
  const std::size_t written = PopCount(keep);
  _mm512_mask_storeu_epi8(out, First64(written), _mm512_maskz_compress_epi8(keep, encoded));
  return written;
}

std::size_t UTF16To8(const char16_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<32, 32>(
      in, count, out,
      [](const char16_t* block, unsigned char* to) {
        const __m512i units = Load(block);
        if (_mm512_test_epi16_mask(units, Splat16(0xFF80)) == 0) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_cvtepi16_epi8(units));
          return Step{32, 32};
        }
        if (Surrogates16(units) != 0) return Step{0, 0};
        const std::size_t first = EncodeBMP(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(units)), to);
        const std::size_t second =
            EncodeBMP(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(units, 1)), to + first);
        return Step{32, first + second};
      },
      UTF16To8Step);
}

std::size_t UTF16To32(const char16_t* in, std::size_t count, char32_t* out) {
  return RunBlocks<32, 32>(
      in, count, out,
      [](const char16_t* block, char32_t* to) {
        const __m512i units = Load(block);
        if (Surrogates16(units) != 0) return Step{0, 0};
        Store(to, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(units)));
        Store(to + 16, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(units, 1)));
        return Step{32, 32};
      },
      UTF16To32Step);
}

std::size_t UTF32To8(const char32_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char32_t* block, unsigned char* to) {
        const __m512i units = Load(block);
        if (_mm512_test_epi32_mask(units, Splat32(~0x7F)) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm512_cvtepi32_epi8(units));
          return Step{16, 16};
        }
        if (OutsideBMP32(units) != 0) return Step{0, 0};
        return Step{16, EncodeBMP(units, to)};
      },
      UTF32To8Step);
}

std::size_t UTF32To16(const char32_t* in, std::size_t count, char16_t* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char32_t* block, char16_t* to) {
        const __m512i units = Load(block);
        if (OutsideBMP32(units) != 0) return Step{0, 0};
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_cvtepi32_epi16(units));
        return Step{16, 16};
      },
      UTF32To16Step);
}

}  // namespace

// Its decoders of UTF-8 take well-formed text as they are: they already
// decode as fast as the text can be read.
const Kernels kAvx512 = {"avx512",  WellFormed8, WellFormed32, UTF8To16,  UTF8To32,
                         UTF16To8,  UTF16To32,   UTF32To8,     UTF32To16, UTF8To16,
                         UTF8To32};

}  // namespace unicode
}  // namespace tev

#endif
