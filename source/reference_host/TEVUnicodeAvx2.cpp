// The AVX2 kernels. ASCII, 16-bit text without surrogates and UTF-32 inside
// the BMP move in 32-byte blocks. UTF-8 is checked with the nibble-table
// method (three byte shuffles classify each pair of neighbouring bytes, a
// saturating subtraction finds where third and fourth bytes must be), and
// decoded 32 bytes at a time up to the first sequence of four bytes, which
// is decoded on its own: each byte's value is computed as if a sequence
// started there, and the values at sequence starts are packed together by
// table shuffles, eight lanes at a time. Text known to be well formed is
// decoded so without a check; in other text a window that fails its check
// goes to the portable step.

#include "TEVUnicodeKernels.h"

#if defined(TEV_UNICODE_AVX)

#include <immintrin.h>

#include "TEVUnicodeBlocks.h"

namespace tev {
namespace unicode {
namespace {

__m256i Load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
void Store16(void* at, __m128i value) { _mm_storeu_si128(static_cast<__m128i*>(at), value); }
void Store(void* at, __m256i value) { _mm256_storeu_si256(static_cast<__m256i*>(at), value); }
__m256i Bytes(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
__m256i Splat16(int value) { return _mm256_set1_epi16(static_cast<short>(value)); }
__m256i Splat32(int value) { return _mm256_set1_epi32(value); }

// testz returns 1 when the value is all zero, so 0 means that some bit is set.
bool AnyBitOf(__m256i value) { return _mm256_testz_si256(value, value) == 0; }

// The byte shuffles that pack the 16-bit lanes named by a mask of eight to
// the front; lanes left over become zero.
struct CompressTable {
  // Each row is 16 bytes long, so this alignment holds for every row and Compress8 can use the
  // aligned load.
  alignas(16) unsigned char shuffle[256][16];
  constexpr CompressTable() : shuffle() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      unsigned out = 0;
      for (unsigned lane = 0; lane < 8; ++lane) {
        if ((mask >> lane & 1) == 0) continue;
        // A lane is two bytes, both moved together. Mask 00000101 gives 0, 1, 4, 5 and then twelve
        // times 0x80, an index for which the shuffle writes zero.
        shuffle[mask][out++] = static_cast<unsigned char>(2 * lane);
        shuffle[mask][out++] = static_cast<unsigned char>(2 * lane + 1);
      }
      while (out < 16) shuffle[mask][out++] = 0x80;
    }
  }
};
constexpr CompressTable kCompress;

// `mask` selects a row of the table and must be below 256; EmitWindow splits its 16 start bits in
// two for this.
__m128i Compress8(__m128i lanes, unsigned mask) {
  return _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kCompress.shuffle[mask])));
}

// The nibble-table check of 32 bytes whose 32 predecessors were `previous`:
// nonzero lanes where a sequence is ill-formed (a sequence cut by the end of
// the block shows in the next block).
__m256i CheckUTF8(__m256i input, __m256i previous) {
  // Nine kinds of error share eight bits. kTooLarge1000 and kOverlong4 can use the same one
  // because either is an error after a second byte of 80 to 8F, and the low nibble of the first
  // byte admits one for F5 and up, the other for F0.
  constexpr char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                 kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6,
                 kOverlong4 = 1 << 6, kTwoConts = static_cast<char>(1 << 7);
  // These three do not depend on the low nibble of the first byte, so every entry of the
  // low-nibble table must let them through.
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  // Joins the upper half of `previous` to the lower half of `input`. alignr works on each 128-bit
  // half separately, so each half needs the 16 bytes before it; lane i of prev1 then holds byte i
  // - 1.
  const __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
  const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
  const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
  const __m256i nibble = Bytes(0x0F);
  // The table stands twice because the shuffle looks up each 128-bit half on its own. There is no
  // shift of single bytes, so 16-bit lanes are shifted and the mask removes the neighbour's bits.
  const __m256i byte1High = _mm256_shuffle_epi8(
      _mm256_setr_epi8(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                       kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts,
                       kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
                       kTooShort | kTooLarge | kTooLarge1000 | kOverlong4, kTooLong, kTooLong,
                       kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
                       kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                       kTooShort | kOverlong3 | kSurrogate,
                       kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  constexpr char kLow0 = kCarry | kOverlong3 | kOverlong2 | kOverlong4, kLow1 = kCarry | kOverlong2,
                 kLow4 = kCarry | kTooLarge, kLowBig = kCarry | kTooLarge | kTooLarge1000,
                 kLowD = kCarry | kTooLarge | kTooLarge1000 | kSurrogate;
  const __m256i byte1Low = _mm256_shuffle_epi8(
      _mm256_setr_epi8(kLow0, kLow1, kCarry, kCarry, kLow4, kLowBig, kLowBig, kLowBig, kLowBig,
                       kLowBig, kLowBig, kLowBig, kLowBig, kLowD, kLowBig, kLowBig, kLow0, kLow1,
                       kCarry, kCarry, kLow4, kLowBig, kLowBig, kLowBig, kLowBig, kLowBig,
                       kLowBig, kLowBig, kLowBig, kLowD, kLowBig, kLowBig),
      _mm256_and_si256(prev1, nibble));
  constexpr char k80 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                 k90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                 kA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  const __m256i byte2High = _mm256_shuffle_epi8(
      _mm256_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                       kTooShort, kTooShort, k80, k90, kA0, kA0, kTooShort, kTooShort, kTooShort,
                       kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                       kTooShort, kTooShort, kTooShort, k80, k90, kA0, kA0, kTooShort, kTooShort,
                       kTooShort, kTooShort),
      _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
  // An error bit survives when all three nibbles allow it. For C0 80 the tables share just
  // kOverlong2, so the lane is nonzero.
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
  // Third and fourth bytes of a sequence: the ones where two continuation
  // bytes meet legitimately.
  const __m256i third = _mm256_subs_epu8(prev2, Bytes(0xE0 - 0x80));
  // The subtraction leaves the top bit set for bytes from F0 up, as F0 - 70 = 80; the one for
  // `third` does so from E0 up, which takes in the leads of four-byte sequences too.
  const __m256i fourth = _mm256_subs_epu8(prev3, Bytes(0xF0 - 0x80));
  const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), Bytes(0x80));
  // Bit 7 of `special` says that two continuation bytes meet, bit 7 of `must` that they have to.
  // At the last byte of E2 82 AC both are set and cancel; either one alone remains as an error.
  return _mm256_xor_si256(must, special);
}

// The first `count` bytes at `in`, at most 32 of them, zeros past them.
__m256i LoadUpTo(const unsigned char* in, std::size_t count) {
  if (count >= 32) return Load(in);
  if (count < 16) return _mm256_zextsi128_si256(LoadBelow16(in, count));
  return _mm256_set_m128i(LoadBelow16(in + 16, count - 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// Checks the last block of a text followed by zeros: a sequence cut by the
// end fails against them.
std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  std::size_t at = 0;
  __m256i previous = _mm256_setzero_si256();
  auto passes = [&previous](__m256i input) {
    const bool ascii = _mm256_movemask_epi8(input) == 0 && _mm256_movemask_epi8(previous) == 0;
    return ascii || !AnyBitOf(CheckUTF8(input, previous));
  };
  while (count - at >= 32) {
    const __m256i input = Load(in + at);
    if (passes(input)) {
      previous = input;
      at += 32;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, 32, resume)) return resume;
    at = resume;
    previous = _mm256_setzero_si256();
  }
  if (at == count ? SequenceStartBefore(in, count) == count : passes(LoadUpTo(in + at, count - at)))
    return count;
  std::size_t resume = 0;
  return IllFormedFrom(in, count, at, count - at, resume) ? resume : count;
}

std::size_t WellFormed32(const char32_t* in, std::size_t count) {
  std::size_t at = 0;
  for (; count - at >= 8; at += 8) {
    const __m256i units = Load(in + at);
    const __m256i surrogate =
        _mm256_cmpeq_epi32(_mm256_and_si256(units, Splat32(0xFFFFF800)), Splat32(0xD800));
    // The comparison is signed, so the units are shifted down first; 0x80000000 would otherwise
    // count as negative. 0x10FFFF leaves 0x10 and passes, 0x110000 leaves 0x11.
    const __m256i large = _mm256_cmpgt_epi32(_mm256_srli_epi32(units, 16), Splat32(0x10));
    if (AnyBitOf(_mm256_or_si256(surrogate, large))) break;
  }
  // The portable kernel finds the exact unit in a block that failed and handles the last units,
  // fewer than 8. Its result counts from `at`, hence the sum.
  return at + kPortable.wellFormed32(in + at, count - at);
}

unsigned Lanes(__m256i bytes, int mask, int value) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, Bytes(mask)), Bytes(value))));
}

// The 32 bytes at `in` (reading two more) decoded to 16-bit values as far
// as PartTaken goes, `low` holding lanes 0-7 and 16-23, `high` lanes 8-15
// and 24-31. With `kCheck`, false for a window whose part is ill formed.
struct Window {
  __m256i low;
  __m256i high;
  WindowPart part;
};

// Covers the 32 bytes that DecodeBlock loads and the 18 that DecodeWindow reads.
constexpr std::size_t kWindowReach = 32 + 2;

unsigned TopBits(__m256i bytes) { return static_cast<unsigned>(_mm256_movemask_epi8(bytes)); }

// The window whose first 32 bytes are `b0`, at `in` where `left` bytes of
// text are: nothing past them is read. Its bytes are classed by their top
// bits, each shifted in turn to the top of its byte.
template <bool kCheck>
TEV_ALWAYS_INLINE bool DecodeWindow(const unsigned char* in, std::size_t left, __m256i b0,
                                    Window& window) {
  __m256i b1;
  __m256i b2;
  unsigned char after = 0;
  unsigned char afterNext = 0;
  if (left >= kWindowReach) {
    b1 = Load(in + 1);
    b2 = Load(in + 2);
    after = in[32];
    afterNext = in[33];
  } else {
    // Past the text, zeros.
    if (left > 32) after = in[32];
    const __m256i next = _mm256_permute2x128_si256(
        b0, _mm256_zextsi128_si256(_mm_cvtsi32_si128(after)), 0x21);
    b1 = _mm256_alignr_epi8(next, b0, 1);
    b2 = _mm256_alignr_epi8(next, b0, 2);
  }
  const __m256i bit6 = _mm256_slli_epi16(b0, 1);
  const __m256i lead = _mm256_and_si256(b0, bit6);                        // C0 and above
  const __m256i lead3 = _mm256_and_si256(lead, _mm256_slli_epi16(b0, 2));  // E0 and above
  WindowBits bits;
  bits.cont = TopBits(b0) & ~TopBits(bit6);
  bits.four = TopBits(_mm256_and_si256(lead3, _mm256_slli_epi16(b0, 3)));
  if (kCheck) {
    bits.cont |= ContinuationsAfter<32>(after, afterNext);
    bits.lead3 = TopBits(lead3) & ~bits.four;
    bits.lead2 = TopBits(lead) & ~TopBits(lead3);
  }
  window.part = PartTaken<32, kCheck>(bits, left);
  if (kCheck) {
    const std::uint64_t highSecond =
        TopBits(_mm256_cmpeq_epi8(_mm256_max_epu8(b0, Bytes(0xA0)), b0)) | HighAfter<32>(after);
    const std::uint64_t overlong2 = Lanes(b0, 0xFE, 0xC0);
    const std::uint64_t e0 = Lanes(b0, 0xFF, 0xE0);
    const std::uint64_t ed = Lanes(b0, 0xFF, 0xED);
    if (IllFormedPart(bits, overlong2, e0, ed, highSecond, window.part.lanes)) return false;
  }
  // Each lane's value, its high and low byte apart, as if a sequence of
  // the length its lead byte gives started there: the low byte takes its
  // bits from the last two bytes of the sequence.
  const __m256i last2 = _mm256_blendv_epi8(b0, b1, lead3);
  const __m256i last = _mm256_blendv_epi8(b1, b2, lead3);
  const __m256i low23 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(last2, 6), Bytes(0xC0)),
                                        _mm256_and_si256(last, Bytes(0x3F)));
  const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(b0, 2), Bytes(0x07));
  const __m256i high3 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b0, 4), Bytes(0xF0)),
                                        _mm256_and_si256(_mm256_srli_epi16(b1, 2), Bytes(0x0F)));
  const __m256i lowBytes = _mm256_blendv_epi8(b0, low23, lead);
  const __m256i highBytes =
      _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_setzero_si256(), high2, lead), high3, lead3);
  window.low = _mm256_unpacklo_epi8(lowBytes, highBytes);
  window.high = _mm256_unpackhi_epi8(lowBytes, highBytes);
  return true;
}

// Eight values of `lanes` packed by `mask` to `out` (eight units of room
// written).
TEV_ALWAYS_INLINE void Pack8(__m128i lanes, unsigned mask, char16_t* out) {
  Store16(out, Compress8(lanes, mask));
}
TEV_ALWAYS_INLINE void Pack8(__m128i lanes, unsigned mask, char32_t* out) {
  Store(out, _mm256_cvtepu16_epi32(Compress8(lanes, mask)));
}

// The values at sequence starts packed to the front of `out` (32 units of
// room written at most).
template <class Out>
TEV_ALWAYS_INLINE std::size_t EmitWindow(const Window& window, Out* out) {
  const std::uint64_t starts = window.part.starts;
  const unsigned quarter[4] = {static_cast<unsigned>(starts & 0xFF),
                               static_cast<unsigned>(starts >> 8 & 0xFF),
                               static_cast<unsigned>(starts >> 16 & 0xFF),
                               static_cast<unsigned>(starts >> 24 & 0xFF)};
  Pack8(_mm256_castsi256_si128(window.low), quarter[0], out);
  Pack8(_mm256_castsi256_si128(window.high), quarter[1], out + PopCount(starts & 0xFF));
  Pack8(_mm256_extracti128_si256(window.low, 1), quarter[2], out + PopCount(starts & 0xFFFF));
  Pack8(_mm256_extracti128_si256(window.high, 1), quarter[3], out + PopCount(starts & 0xFFFFFF));
  return PopCount(starts);
}

// 32 ASCII bytes widened into `out`.
void Widen(__m256i bytes, char16_t* out) {
  Store(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
  Store(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
}
void Widen(__m256i bytes, char32_t* out) {
  const __m128i low = _mm256_castsi256_si128(bytes);
  const __m128i high = _mm256_extracti128_si256(bytes, 1);
  Store(out, _mm256_cvtepu8_epi32(low));
  Store(out + 8, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
  Store(out + 16, _mm256_cvtepu8_epi32(high));
  Store(out + 24, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
}

// 32 ASCII bytes widened, a window decoded, or a four-byte sequence. With
// `kCheck`, a window that is ill formed goes to the portable step, and so
// does a four-byte sequence; without, the text is known to be well formed.
template <bool kCheck, class Out>
TEV_ALWAYS_INLINE Step DecodeBlock(const unsigned char* in, std::size_t left, Out* out,
                                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  const __m256i bytes = left >= 32 ? Load(in) : LoadUpTo(in, left);
  if (_mm256_movemask_epi8(bytes) == 0) {
    Widen(bytes, out);
    return Step{left < 32 ? left : 32, left < 32 ? left : 32};
  }
  Window window;
  if (!DecodeWindow<kCheck>(in, left, bytes, window)) return step(in, left, 32, out);
  if (window.part.lanes != 0) return Step{window.part.read, EmitWindow(window, out)};
  // A four-byte sequence (or a byte never in UTF-8) first.
  return kCheck ? step(in, left, 1, out) : DecodeFourBytes(in, left, out);
}

template <bool kCheck, class Out>
std::size_t Decode(const unsigned char* in, std::size_t count, Out* out,
                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  return DecodeBlocks<32>(in, count, out,
                                    [step](const unsigned char* from, std::size_t left,
                                           Out* to) TEV_ALWAYS_INLINE_LAMBDA {
                                      return DecodeBlock<kCheck>(from, left, to, step);
                                    });
}

std::size_t UTF8To16(const unsigned char* in, std::size_t count, char16_t* out) {
  return Decode<true>(in, count, out, UTF8To16Step);
}
std::size_t UTF8To32(const unsigned char* in, std::size_t count, char32_t* out) {
  return Decode<true>(in, count, out, UTF8To32Step);
}
std::size_t WellFormedUTF8To16(const unsigned char* in, std::size_t count, char16_t* out) {
  return Decode<false>(in, count, out, UTF8To16Step);
}
std::size_t WellFormedUTF8To32(const unsigned char* in, std::size_t count, char32_t* out) {
  return Decode<false>(in, count, out, UTF8To32Step);
}

std::size_t UTF16To8(const char16_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char16_t* block, unsigned char* to) {
        const __m256i units = Load(block);
        // One bit at or above 0x80 in any of the 16 units turns the whole block down, as such a
        // unit needs more than one byte.
        if (AnyBitOf(_mm256_and_si256(units, Splat16(0xFF80)))) return Step{0, 0};
        const __m256i packed = _mm256_packus_epi16(units, units);
        // packus works within 128-bit halves, so the result holds the lower 8 bytes twice and then
        // the upper 8 twice. 0x08 brings quarters 0 and 2 together in the low 16 bytes.
        Store16(to, _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
        return Step{16, 16};
      },
      UTF16To8Step);
}

std::size_t UTF16To32(const char16_t* in, std::size_t count, char32_t* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char16_t* block, char32_t* to) {
        const __m256i units = Load(block);
        // Units outside D800 to DFFF are code points by themselves, so without surrogates widening
        // is the whole conversion.
        const __m256i surrogates =
            _mm256_cmpeq_epi16(_mm256_and_si256(units, Splat16(0xF800)), Splat16(0xD800));
        if (AnyBitOf(surrogates)) return Step{0, 0};
        Store(to, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(units)));
        Store(to + 8, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(units, 1)));
        return Step{16, 16};
      },
      UTF16To32Step);
}

// 16 UTF-32 units below 0x10000 as 16-bit units, in order.
__m256i Pack32To16(__m256i low, __m256i high) {
  // The pack leaves the quarters as low, high, low, high; 0xD8 swaps the middle two to restore the
  // order. Larger units would be clamped to 0xFFFF, so callers test for them first.
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

std::size_t UTF32To8(const char32_t* in, std::size_t count, unsigned char* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char32_t* block, unsigned char* to) {
        const __m256i low = Load(block);
        const __m256i high = Load(block + 8);
        if (AnyBitOf(_mm256_and_si256(_mm256_or_si256(low, high), Splat32(~0x7F))))
          return Step{0, 0};
        const __m256i units = Pack32To16(low, high);
        const __m256i packed = _mm256_packus_epi16(units, units);
        Store16(to, _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
        return Step{16, 16};
      },
      UTF32To8Step);
}

std::size_t UTF32To16(const char32_t* in, std::size_t count, char16_t* out) {
  return RunBlocks<16, 16>(
      in, count, out,
      [](const char32_t* block, char16_t* to) {
        const __m256i low = Load(block);
        const __m256i high = Load(block + 8);
        const __m256i both = _mm256_or_si256(low, high);
        // The two halves are tested apart because joining them could invent a surrogate: 0x5800 |
        // 0x8000 is 0xD800, though neither unit is one. For bits above 15 the joined value is
        // enough.
        const __m256i surrogates = _mm256_or_si256(
            _mm256_cmpeq_epi32(_mm256_and_si256(low, Splat32(0xFFFFF800)), Splat32(0xD800)),
            _mm256_cmpeq_epi32(_mm256_and_si256(high, Splat32(0xFFFFF800)), Splat32(0xD800)));
        if (AnyBitOf(_mm256_or_si256(_mm256_srli_epi32(both, 16), surrogates))) return Step{0, 0};
        Store(to, Pack32To16(low, high));
        return Step{16, 16};
      },
      UTF32To16Step);
}

}  // namespace

const Kernels kAvx2 = {"avx2",    WellFormed8, WellFormed32, UTF8To16,          UTF8To32,
                       UTF16To8,  UTF16To32,   UTF32To8,     UTF32To16,         WellFormedUTF8To16,
                       WellFormedUTF8To32};

}  // namespace unicode
}  // namespace tev

#endif
