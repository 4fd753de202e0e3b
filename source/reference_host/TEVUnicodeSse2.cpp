// The SSE2 kernels, which every x86-64 processor runs: 16-byte blocks of
// ASCII, of 16-bit text without surrogates and of UTF-32 inside the BMP go
// through vector moves; any other block goes to the portable step. SSE2 has
// no byte shuffle, so multi-byte UTF-8 stays with the portable code here.

#include "TEVUnicodeKernels.h"

#if defined(TEV_UNICODE_SSE2)

#include <emmintrin.h>

#include "TEVUnicodeBlocks.h"

namespace tev {
namespace unicode {
namespace {

__m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
void Store(void* at, __m128i value) { _mm_storeu_si128(static_cast<__m128i*>(at), value); }
__m128i Splat16(int value) { return _mm_set1_epi16(static_cast<short>(value)); }
__m128i Splat32(int value) { return _mm_set1_epi32(value); }

bool AnyBitOf(__m128i value) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(value, _mm_setzero_si128())) != 0xFFFF;
}

// 16-bit lanes that are surrogates, as all-ones lanes.
__m128i Surrogates16(__m128i units) {
  return _mm_cmpeq_epi16(_mm_and_si128(units, Splat16(0xF800)), Splat16(0xD800));
}

// 32-bit lanes that are not code points of the BMP outside the surrogates.
__m128i OutsideBMP32(__m128i units) {
  const __m128i surrogate =
      _mm_cmpeq_epi32(_mm_and_si128(units, Splat32(0xFFFFF800)), Splat32(0xD800));
  return _mm_or_si128(surrogate, _mm_srli_epi32(units, 16));
}

// Eight 32-bit lanes below 0x10000 as eight 16-bit units (SSE2 packs only
// with signed saturation, hence the shift by 0x8000).
__m128i Pack32To16(__m128i low, __m128i high) {
  const __m128i bias = Splat32(0x8000);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias));
  return _mm_add_epi16(packed, Splat16(0x8000));
}

// UTF-8 that is not ASCII goes to the portable code this many bytes at a
// time: text with some letters beyond ASCII has them in most 16-byte blocks,
// and a run this long spares a return to the vector test after each one.
constexpr std::size_t kPortableRun = 64;

std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  std::size_t at = 0;
  while (count - at >= 16) {
    if (_mm_movemask_epi8(Load(in + at)) == 0) {
      at += 16;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, kPortableRun, resume)) return resume;
    at = resume;
  }
  return at + WellFormed8Step(in + at, count - at, count - at);
}

std::size_t WellFormed32(const char32_t* in, std::size_t count) {
  std::size_t at = 0;
  for (; count - at >= 4; at += 4) {
    const __m128i units = Load(in + at);
    const __m128i surrogate =
        _mm_cmpeq_epi32(_mm_and_si128(units, Splat32(0xFFFFF800)), Splat32(0xD800));
    const __m128i large = _mm_cmpgt_epi32(_mm_srli_epi32(units, 16), Splat32(0x10));
    if (_mm_movemask_epi8(_mm_or_si128(surrogate, large)) != 0) break;
  }
  return at + kPortable.wellFormed32(in + at, count - at);
}

std::size_t UTF8To16(const unsigned char* in, std::size_t count, char16_t* out) {
  return RunBlocks<kPortableRun, 16>(
      in, count, out,
      [](const unsigned char* block, char16_t* to) {
        const __m128i bytes = Load(block);
        if (_mm_movemask_epi8(bytes) != 0) return Step{0, 0};
        Store(to, _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        Store(to + 8, _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
        return Step{16, 16};
      },
      UTF8To16Step);
}

std::size_t UTF8To32(const unsigned char* in, std::size_t count, char32_t* out) {
  return RunBlocks<kPortableRun, 16>(
      in, count, out,
      [](const unsigned char* block, char32_t* to) {
        const __m128i bytes = Load(block);
        if (_mm_movemask_epi8(bytes) != 0) return Step{0, 0};
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        Store(to, _mm_unpacklo_epi16(low, zero));
        Store(to + 4, _mm_unpackhi_epi16(low, zero));
        Store(to + 8, _mm_unpacklo_epi16(high, zero));
        Store(to + 12, _mm_unpackhi_epi16(high, zero));
        return Step{16, 16};
      },
      UTF8To32Step);
}

std::size_t UTF16To8(const char16_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char16_t* block, unsigned char* to) {
        const __m128i low = Load(block);
        const __m128i high = Load(block + 8);
        if (AnyBitOf(_mm_and_si128(_mm_or_si128(low, high), Splat16(0xFF80)))) return Step{0, 0};
        Store(to, _mm_packus_epi16(low, high));
        return Step{16, 16};
      },
      UTF16To8Step);
}

std::size_t UTF16To32(const char16_t* in, std::size_t count, char32_t* out) {
  return RunBlocks<8, 8>(
      in, count, out,
      [](const char16_t* block, char32_t* to) {
        const __m128i units = Load(block);
        if (AnyBitOf(Surrogates16(units))) return Step{0, 0};
        Store(to, _mm_unpacklo_epi16(units, _mm_setzero_si128()));
        Store(to + 4, _mm_unpackhi_epi16(units, _mm_setzero_si128()));
        return Step{8, 8};
      },
      UTF16To32Step);
}

std::size_t UTF32To8(const char32_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char32_t* block, unsigned char* to) {
        const __m128i a = Load(block);
        const __m128i b = Load(block + 4);
        const __m128i c = Load(block + 8);
        const __m128i d = Load(block + 12);
        const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (AnyBitOf(_mm_and_si128(all, Splat32(~0x7F)))) return Step{0, 0};
        Store(to, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
        return Step{16, 16};
      },
      UTF32To8Step);
}

std::size_t UTF32To16(const char32_t* in, std::size_t count, char16_t* out) {
  return RunBlocks<8, 8>(
      in, count, out,
      [](const char32_t* block, char16_t* to) {
        const __m128i low = Load(block);
        const __m128i high = Load(block + 4);
        if (AnyBitOf(_mm_or_si128(OutsideBMP32(low), OutsideBMP32(high)))) return Step{0, 0};
        Store(to, Pack32To16(low, high));
        return Step{8, 8};
      },
      UTF32To16Step);
}

}  // namespace

const Kernels kSse2 = {"sse2",    WellFormed8, WellFormed32, UTF8To16,  UTF8To32,
                       UTF16To8,  UTF16To32,   UTF32To8,     UTF32To16, UTF8To16, UTF8To32};

}  // namespace unicode
}  // namespace tev

#endif
