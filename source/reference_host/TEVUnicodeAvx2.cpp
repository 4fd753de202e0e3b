// The AVX2 kernels. ASCII, 16-bit text without surrogates and UTF-32 inside
// the BMP move in 32-byte blocks. UTF-8 is checked with the nibble-table
// method (three byte shuffles classify each pair of neighbouring bytes, a
// saturating subtraction finds where third and fourth bytes must be), and
// decoded 16 bytes at a time when a window holds sequences of at most three
// bytes: each byte's value is computed as if a sequence started there, and
// the values at sequence starts are packed together by a table shuffle.
// Everything else goes to the portable step.

#include "TEVUnicodeKernels.h"

#if defined(TEV_UNICODE_AVX)

#include <immintrin.h>

#include "TEVUnicodeBlocks.h"

namespace tev {
namespace unicode {
namespace {

// Loads and stores are the unaligned forms, since a text may begin at any address and the windows
// advance by uneven steps.
__m128i Load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
__m256i Load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
void Store16(void* at, __m128i value) { _mm_storeu_si128(static_cast<__m128i*>(at), value); }
void Store(void* at, __m256i value) { _mm256_storeu_si256(static_cast<__m256i*>(at), value); }
__m128i Bytes16(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
__m256i Bytes(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
__m256i Splat16(int value) { return _mm256_set1_epi16(static_cast<short>(value)); }
__m256i Splat32(int value) { return _mm256_set1_epi32(value); }

// testz returns 1 when the value is all zero, so 0 means that some bit is set.
bool AnyBitOf(__m256i value) { return _mm256_testz_si256(value, value) == 0; }

// Bit i is the top bit of byte i, so a byte comparison becomes a mask with one bit for each byte.
unsigned Bits(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }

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

std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  std::size_t at = 0;
  // Zero bytes act as ASCII predecessors, so a continuation byte at the very start shows as an
  // error.
  __m256i previous = _mm256_setzero_si256();
  while (count - at >= 32) {
    const __m256i input = Load(in + at);
    // The block before must be ASCII as well: it may end in an unfinished sequence, and then ASCII
    // here is an error that the full check has to see.
    const bool ascii = _mm256_movemask_epi8(input) == 0 && _mm256_movemask_epi8(previous) == 0;
    if (ascii || !AnyBitOf(CheckUTF8(input, previous))) {
      previous = input;
      at += 32;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, 32, resume)) return resume;
    at = resume;
    // The old block no longer borders on `at`. Zero predecessors fit a position between two
    // sequences.
    previous = _mm256_setzero_si256();
  }
  std::size_t resume = 0;
  // Called even with no bytes left. A 32-byte text ending in E2 passes the loop, because the
  // missing bytes would show up in a following block, and this last check has to catch it.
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

// 16 bytes of UTF-8 (reading two more) decoded to 16-bit values, when every
// sequence that starts among them has at most three bytes and is well
// formed: `starts` marks the lanes where sequences start, `read` covers the
// last one. False for any other window.
struct Window {
  // One lane for each input byte. Lanes of continuation bytes hold leftovers that mean nothing
  // until `starts` filters them out.
  __m256i values;
  unsigned starts;
  std::size_t read;
};

TEV_ALWAYS_INLINE bool DecodeWindow(const unsigned char* in, Window& window) {
  // The same 16 positions seen with their next and second next bytes, so lane i of b0, b1 and b2
  // holds bytes i, i + 1 and i + 2.
  const __m128i b0 = Load16(in);
  const __m128i b1 = Load16(in + 1);
  const __m128i b2 = Load16(in + 2);
  const __m128i top2 = Bytes16(0xC0);
  const __m128i lead2Lanes = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes16(0xE0)), top2);
  const __m128i lead3Lanes = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes16(0xF0)), Bytes16(0xE0));
  const unsigned cont = Bits(_mm_cmpeq_epi8(_mm_and_si128(b0, top2), Bytes16(0x80)));
  const unsigned lead2 = Bits(lead2Lanes);
  const unsigned lead3 = Bits(lead3Lanes);
  // AVX2 has no unsigned byte comparison; the maximum with F0 equals the byte itself just when the
  // byte is F0 or more.
  const unsigned big = Bits(_mm_cmpeq_epi8(_mm_max_epu8(b0, Bytes16(0xF0)), b0));
  const unsigned overlong2 = Bits(_mm_cmpeq_epi8(_mm_and_si128(b0, Bytes16(0xFE)), top2));
  const unsigned e0 = Bits(_mm_cmpeq_epi8(b0, Bytes16(0xE0)));
  const unsigned ed = Bits(_mm_cmpeq_epi8(b0, Bytes16(0xED)));
  const unsigned next1Cont = Bits(_mm_cmpeq_epi8(_mm_and_si128(b1, top2), Bytes16(0x80)));
  const unsigned next2Cont = Bits(_mm_cmpeq_epi8(_mm_and_si128(b2, top2), Bytes16(0x80)));
  const unsigned next1A0 = Bits(_mm_cmpeq_epi8(_mm_max_epu8(b1, Bytes16(0xA0)), b1));
  const unsigned leads = lead2 | lead3;
  // Where continuation bytes have to stand. A three-byte lead at position 15 sets bits 16 and 17,
  // beyond the window; next1Cont and next2Cont check those two bytes.
  const unsigned expected = (leads << 1) | (lead3 << 2);
  // The exclusive or catches stray and missing continuation bytes alike. A window that begins
  // inside a sequence fails too, as nothing expects a continuation at position 0.
  const unsigned bad = big | overlong2 | (leads & ~next1Cont) | (lead3 & ~next2Cont) |
                       (e0 & ~next1A0) | (ed & next1A0) | ((cont ^ expected) & 0xFFFF);
  if (bad != 0) return false;
  const __m256i c0 = _mm256_cvtepu8_epi16(b0);
  const __m256i c1 = _mm256_and_si256(_mm256_cvtepu8_epi16(b1), Splat16(0x3F));
  const __m256i c2 = _mm256_and_si256(_mm256_cvtepu8_epi16(b2), Splat16(0x3F));
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c0, Splat16(0x1F)), 6), c1);
  // The shift by 12 pushes the marker bits of the lead out of the 16-bit lane: E2 82 AC gives
  // 0x2000 | 0x0080 | 0x002C = 0x20AC.
  const __m256i three =
      _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(c0, 12), _mm256_slli_epi16(c1, 6)), c2);
  // Lanes with no lead of two or three bytes keep c0, which is the finished value for ASCII. Sign
  // extension widens each FF to FFFF, so the blend takes both bytes of a lane.
  __m256i values = _mm256_blendv_epi8(c0, two, _mm256_cvtepi8_epi16(lead2Lanes));
  values = _mm256_blendv_epi8(values, three, _mm256_cvtepi8_epi16(lead3Lanes));
  window.values = values;
  window.starts = ~cont & 0xFFFF;
  // The bits past 15 are the bytes that the last sequence takes beyond the window, so `read` is
  // 16, 17 or 18.
  window.read = 16 + PopCount(expected >> 16);
  return true;
}

// Covers the 32 bytes that DecodeBlock loads and the 18 that DecodeWindow reads.
constexpr std::size_t kWindowReach = 32 + 2;

// The values at sequence starts packed to the front of `out` (16 units of
// room written at most).
TEV_ALWAYS_INLINE std::size_t EmitWindow(const Window& window, char16_t* out) {
  const unsigned low = window.starts & 0xFF;
  const unsigned high = window.starts >> 8;
  Store16(out, Compress8(_mm256_castsi256_si128(window.values), low));
  // Starts right behind the units of the low half and overwrites its zero padding. Both stores
  // write 8 whole units whatever the masks say, so the room must be there even when fewer units
  // are returned.
  Store16(out + PopCount(low), Compress8(_mm256_extracti128_si256(window.values, 1), high));
  return PopCount(window.starts);
}

TEV_ALWAYS_INLINE std::size_t EmitWindow(const Window& window, char32_t* out) {
  const unsigned low = window.starts & 0xFF;
  const unsigned high = window.starts >> 8;
  // Widening with zeros is enough, because a window has no sequence of four bytes and so no value
  // above 0xFFFF.
  Store(out, _mm256_cvtepu16_epi32(Compress8(_mm256_castsi256_si128(window.values), low)));
  Store(out + PopCount(low),
        _mm256_cvtepu16_epi32(Compress8(_mm256_extracti128_si256(window.values, 1), high)));
  return PopCount(window.starts);
}

// 32 ASCII bytes widened, or a window of multi-byte text decoded.
template <class Out>
Step DecodeBlock(const unsigned char* in, Out* out) {
  const __m256i bytes = Load(in);
  if (_mm256_movemask_epi8(bytes) == 0) {
    if constexpr (sizeof(Out) == 2) {
      Store(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
      Store(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    } else {
      for (int part = 0; part < 4; ++part)
        Store(out + 8 * part, _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                  reinterpret_cast<const __m128i*>(in + 8 * part))));
    }
    return Step{32, 32};
  }
  Window window;
  // Step{0, 0} reports that nothing was done here, so the text at `in` is left to the portable
  // step.
  if (!DecodeWindow(in, window)) return Step{0, 0};
  return Step{window.read, EmitWindow(window, out)};
}

std::size_t UTF8To16(const unsigned char* in, std::size_t count, char16_t* out) {
  return RunBlocks<16, kWindowReach>(in, count, out, DecodeBlock<char16_t>, UTF8To16Step);
}

std::size_t UTF8To32(const unsigned char* in, std::size_t count, char32_t* out) {
  return RunBlocks<16, kWindowReach>(in, count, out, DecodeBlock<char32_t>, UTF8To32Step);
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

const Kernels kAvx2 = {"avx2",    WellFormed8, WellFormed32, UTF8To16,  UTF8To32,
                       UTF16To8,  UTF16To32,   UTF32To8,     UTF32To16};

}  // namespace unicode
}  // namespace tev

#endif
