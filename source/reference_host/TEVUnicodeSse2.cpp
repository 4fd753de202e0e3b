// The SSE2 kernels, which every x86-64 processor runs: 16-byte blocks of
// ASCII, of 16-bit text without surrogates and of UTF-32 inside the BMP go
// through vector moves. UTF-8 is checked by byte comparisons, 32 bytes a
// step, and decoded 16 bytes a window, each lane's value taken from the
// bytes before it as if a sequence ended there, with the values packed by
// shifts in place of the byte shuffle SSE2 lacks. Any other block goes to
// the portable step.

#include "TEVUnicodeKernels.h"

#if defined(TEV_UNICODE_SSE2)

#include <emmintrin.h>

#include <cstdint>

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

__m128i Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }

unsigned Lanes(__m128i bytes, int mask, int value) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, Bytes(mask)), Bytes(value))));
}

// The check of 16 bytes of UTF-8 whose predecessors, one, two and three
// bytes back, are `prev1`, `prev2`, `prev3`, by comparisons: nonzero lanes
// where a sequence is ill formed (a sequence cut by the end of the block
// shows in the next block).
TEV_ALWAYS_INLINE __m128i CheckUTF8(__m128i input, __m128i prev1, __m128i prev2, __m128i prev3) {
  // A continuation byte belongs one after a lead, two after a lead of three
  // or four bytes and three after a lead of four; it is one (80-BF, below
  // C0 as a signed byte) exactly there.
  const __m128i must = _mm_or_si128(
      _mm_or_si128(_mm_subs_epu8(prev1, Bytes(0xBF)), _mm_subs_epu8(prev2, Bytes(0xDF))),
      _mm_subs_epu8(prev3, Bytes(0xEF)));
  const __m128i cont = _mm_cmplt_epi8(input, Bytes(0xC0));
  __m128i bad = _mm_cmpeq_epi8(_mm_cmpeq_epi8(must, _mm_setzero_si128()), cont);
  // Bytes never in UTF-8: C0 and C1 (overlong) and F5-FF (too large).
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_and_si128(input, Bytes(0xFE)), Bytes(0xC0)));
  bad = _mm_or_si128(bad, _mm_subs_epu8(input, Bytes(0xF4)));
  // Second bytes outside the range their lead allows: overlong forms after
  // E0 and F0, surrogates after ED, values above U+10FFFF after F4. Before
  // a high byte (A0-BF, or 90-BF), ED and F4, which refuse it, are turned
  // into E0 and F0, which refuse a low one: E0 or F0 then stands exactly
  // before a second byte refused, and one compare finds both cases. A byte
  // that is no continuation byte fails as such.
  const __m128i lowA0 = _mm_cmplt_epi8(input, Bytes(0xA0));
  const __m128i low90 = _mm_cmplt_epi8(input, Bytes(0x90));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_xor_si128(prev1, _mm_andnot_si128(lowA0, Bytes(0xE0 ^ 0xED))),
                                         Bytes(0xE0)));
  return _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_xor_si128(prev1, _mm_andnot_si128(low90, Bytes(0xF0 ^ 0xF4))),
                                          Bytes(0xF0)));
}

// The 16 bytes of text at `from`, zeros past the `count` bytes at `in`.
TEV_ALWAYS_INLINE __m128i LoadText(const unsigned char* in, std::size_t count, std::size_t from) {
  if (from >= count) return _mm_setzero_si128();
  return count - from >= 16 ? Load(in + from) : LoadBelow16(in + from, count - from);
}

// Whether the 32 bytes at `at` pass the check, read with their predecessors
// from the text and followed by zeros where fewer than 32 bytes are left.
// Two blocks a step with one branch on both, and one more that lets ASCII
// through, which text either takes nearly always or seldom. Checking starts,
// and goes on after a stop, where the text before is whole sequences, which
// stand for zeros there: so before the third byte zeros are taken.
template <bool kWhole>
TEV_ALWAYS_INLINE bool Passes(const unsigned char* in, std::size_t count, std::size_t at) {
  const auto load = [&](std::size_t from) TEV_ALWAYS_INLINE_LAMBDA {
    return kWhole ? Load(in + from) : LoadText(in, count, from);
  };
  const __m128i first = load(at);
  const __m128i second = load(at + 16);
  const bool inside = at >= 3;
  const __m128i prev1 = inside ? load(at - 1) : _mm_slli_si128(first, 1);
  const __m128i prev2 = inside ? load(at - 2) : _mm_slli_si128(first, 2);
  const __m128i prev3 = inside ? load(at - 3) : _mm_slli_si128(first, 3);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(first, second), prev3)) == 0) return true;
  const __m128i bad = _mm_or_si128(CheckUTF8(first, prev1, prev2, prev3),
                                   CheckUTF8(second, load(at + 15), load(at + 14), load(at + 13)));
  return !AnyBitOf(bad);
}

// The run of whole ASCII blocks from `at`, where checking starts or goes
// on after a stop: one load and one branch a block for ASCII text.
std::size_t SkipASCII(const unsigned char* in, std::size_t count, std::size_t at) {
  while (count - at >= 16 && _mm_movemask_epi8(Load(in + at)) == 0) at += 16;
  return at;
}

// The last step is checked followed by zeros, against which a sequence cut
// by the end fails.
std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  constexpr std::size_t kStep = 32;
  std::size_t at = SkipASCII(in, count, 0);
  while (count - at >= kStep) {
    if (Passes<true>(in, count, at)) {
      at += kStep;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, kStep, resume)) return resume;
    at = SkipASCII(in, count, resume);
  }
  if (at == count ? SequenceStartBefore(in, count) == count : Passes<false>(in, count, at))
    return count;
  std::size_t resume = 0;
  return IllFormedFrom(in, count, at, count - at, resume) ? resume : count;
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

// The first `count` bytes at `in`, at most 16 of them, zeros past them.
__m128i LoadUpTo(const unsigned char* in, std::size_t count) {
  return count >= 16 ? Load(in) : LoadBelow16(in, count);
}

unsigned TopBits(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

// The window's bytes one and two back, `prev1` and `prev2`: loaded where
// the text has them, else the window's own bytes moved up with the bytes
// before it shifted in (zeros before the text, `behind` bytes back).
TEV_ALWAYS_INLINE void BytesBefore(const unsigned char* in, std::size_t left, std::size_t behind,
                                   __m128i b0, __m128i& prev1, __m128i& prev2) {
  if (behind >= 2 && left >= 15) {
    prev1 = Load(in - 1);
    prev2 = Load(in - 2);
    return;
  }
  const int before = (behind >= 2 ? in[-2] : 0) | (behind >= 1 ? in[-1] << 8 : 0);
  const __m128i last = _mm_cvtsi32_si128(before);
  prev1 = _mm_or_si128(_mm_slli_si128(b0, 1), _mm_srli_si128(last, 1));
  prev2 = _mm_or_si128(_mm_slli_si128(b0, 2), last);
}

// A window of 16 bytes decoded up to its first four-byte sequence: each
// lane's value, its low and high byte apart, as if a sequence ended there,
// and `ends`, the lanes where one does (the values kept). Computing the
// value from the bytes before each lane needs no choice by the lead byte.
// `read` is where the next window starts: without a check, after the lanes
// taken, as a continuation byte there only ends a sequence begun here; with
// one, at the start of a sequence the window cuts, so that each window
// checks whole sequences.
struct Window {
  __m128i lowBytes;
  __m128i highBytes;
  unsigned ends;
  std::size_t read;
};

// The window at `in`, whose first 16 bytes are `b0`, where `left` bytes
// of text are and `behind` before: nothing outside them is read. With
// `kCheck`, false for a window whose part is ill formed.
template <bool kCheck>
TEV_ALWAYS_INLINE bool DecodeWindow(const unsigned char* in, std::size_t left, std::size_t behind,
                                    __m128i b0, Window& window) {
  const __m128i cont = _mm_cmplt_epi8(b0, Bytes(0xC0));
  WindowBits bits;
  if (kCheck) bits.cont = TopBits(cont) | ContinuationsAfter<16>(left > 16 ? in[16] : 0, left > 17 ? in[17] : 0);
  bits.four = TopBits(_mm_cmpeq_epi8(_mm_max_epu8(b0, Bytes(0xF0)), b0));
  // A branch, not a data dependency, for the common window: the next one's
  // loads then need not wait for this one's masks.
  std::size_t end = 16;
  if (kCheck || !__builtin_expect(bits.four == 0 && left >= 16, 1)) {
    end = bits.four == 0 ? 16 : TrailingZeros(bits.four);
    if (left < end) end = left;
  }
  std::size_t read = end;
  if (kCheck) {
    const __m128i lead2 = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes(0xE0)), Bytes(0xC0));
    const __m128i lead3 = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes(0xF0)), Bytes(0xE0));
    bits.lead2 = TopBits(lead2);
    bits.lead3 = TopBits(lead3);
    const std::uint64_t high =
        TopBits(_mm_cmpeq_epi8(_mm_max_epu8(b0, Bytes(0xA0)), b0)) | HighAfter<16>(left > 16 ? in[16] : 0);
    const std::uint64_t lanes = (std::uint64_t{1} << end) - 1;
    if (IllFormedPart(bits, Lanes(b0, 0xFE, 0xC0), Lanes(b0, 0xFF, 0xE0), Lanes(b0, 0xFF, 0xED), high,
                      lanes))
      return false;
    // Passed, a lead of the last two lanes starts the sequence cut.
    if (end == 16) read -= ((bits.lead2 | bits.lead3) >> 15 & 1) + 2 * (bits.lead3 >> 14 & 1);
  }
  // A lane ends a sequence where no continuation byte follows (a byte
  // that is none is above BF as a signed byte); with a check, also the last
  // lane read, which a stray one may follow.
  const unsigned taken = (1u << read) - 1;
  if (kCheck) {
    window.ends = (static_cast<unsigned>(~(bits.cont >> 1)) | (taken ^ (taken >> 1))) & taken;
  } else {
    const __m128i next = left > 16 ? Load(in + 1) : _mm_srli_si128(b0, 1);
    window.ends = TopBits(_mm_cmpgt_epi8(next, Bytes(0xBF))) & taken;
  }
  window.read = read;
  __m128i prev1;
  __m128i prev2;
  BytesBefore(in, left, behind, b0, prev1, prev2);
  // A continuation byte's low six bits, under the two of the byte before;
  // above them the four bits of that byte when it is a continuation byte
  // too, under the four of the lead of three bytes before it, or the three
  // of a lead of two.
  const __m128i replaced = _mm_and_si128(cont, Bytes(0xC0));
  window.lowBytes = _mm_or_si128(_mm_andnot_si128(replaced, b0),
                                 _mm_and_si128(replaced, _mm_slli_epi16(prev1, 6)));
  const __m128i middle = _mm_and_si128(_mm_srli_epi16(prev1, 2), Bytes(0x0F));
  const __m128i top = _mm_and_si128(_mm_slli_epi16(prev2, 4), Bytes(0xF0));
  const __m128i afterLead3 = _mm_and_si128(_mm_cmplt_epi8(prev1, Bytes(0xC0)), top);
  window.highBytes = _mm_and_si128(cont, _mm_or_si128(middle, afterLead3));
  return true;
}

// SSE2 has no byte shuffle, so the bytes of the lanes kept are packed by a
// network of shifts within each quarter of four lanes, which each go out
// with a store of their own: each lane kept moves down by the count of
// lanes dropped before it in its quarter, in steps of 1 and 2 lanes taken
// by the bits of that count, which never lets a lane land on one kept that
// stays. For each mask of two quarters, where the lanes that move land at
// each step, a byte per lane, and how many lanes each quarter keeps.
struct PackTable {
  alignas(16) unsigned char land[256][2][8] = {};
  unsigned char kept[256][2] = {};
  constexpr PackTable() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      for (unsigned lane = 0; lane < 8; ++lane) {
        const unsigned quarter = lane / 4;
        const unsigned dropped = lane % 4 - kept[mask][quarter];
        if ((mask >> lane & 1) == 0) continue;
        unsigned at = lane;
        for (unsigned step = 0; step < 2; ++step) {
          if ((dropped >> step & 1) == 0) continue;
          at -= 1u << step;
          land[mask][step][at] = 0xFF;
        }
        ++kept[mask][quarter];
      }
    }
  }
};
constexpr PackTable kPack;

// `bytes` with the lanes `kLanes` above those of `landing` moved down onto
// them, within each quarter: what lies anywhere else stays, dropped or not.
template <int kLanes>
__m128i MoveDown(__m128i landing, __m128i bytes) {
  return _mm_xor_si128(bytes, _mm_and_si128(landing, _mm_xor_si128(bytes, _mm_srli_epi32(bytes, 8 * kLanes))));
}

// The bytes of `lowBytes` and `highBytes` in the lanes `kept`, packed to
// the front of each quarter.
TEV_ALWAYS_INLINE void PackQuarters(unsigned kept, __m128i& lowBytes, __m128i& highBytes) {
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.land[kept & 0xFF]));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.land[kept >> 8]));
  const __m128i by1 = _mm_unpacklo_epi64(low, high);
  const __m128i by2 = _mm_unpackhi_epi64(low, high);
  lowBytes = MoveDown<2>(by2, MoveDown<1>(by1, lowBytes));
  highBytes = MoveDown<2>(by2, MoveDown<1>(by1, highBytes));
}

// Two quarters of values, the first at `out` and the second `first` units
// on, each written with room for four units.
void StoreQuarters(char16_t* out, std::size_t first, __m128i units) {
  Store(out, units);
  _mm_storeh_pd(reinterpret_cast<double*>(out + first), _mm_castsi128_pd(units));
}
void StoreQuarters(char32_t* out, std::size_t first, __m128i units) {
  Store(out, _mm_unpacklo_epi16(units, _mm_setzero_si128()));
  Store(out + first, _mm_unpackhi_epi16(units, _mm_setzero_si128()));
}

// The values where sequences end packed to the front of `out` (16 units of
// room written at most).
template <class Out>
TEV_ALWAYS_INLINE std::size_t EmitWindow(Window& window, Out* out) {
  PackQuarters(window.ends, window.lowBytes, window.highBytes);
  const unsigned char* low = kPack.kept[window.ends & 0xFF];
  const unsigned char* high = kPack.kept[window.ends >> 8];
  const std::size_t half = std::size_t{low[0]} + low[1];
  StoreQuarters(out, low[0], _mm_unpacklo_epi8(window.lowBytes, window.highBytes));
  StoreQuarters(out + half, high[0], _mm_unpackhi_epi8(window.lowBytes, window.highBytes));
  return half + high[0] + high[1];
}

// 16 ASCII bytes widened into `out`.
void Widen(__m128i bytes, char16_t* out) {
  Store(out, _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
  Store(out + 8, _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}
void Widen(__m128i bytes, char32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_unpacklo_epi8(bytes, zero);
  const __m128i high = _mm_unpackhi_epi8(bytes, zero);
  Store(out, _mm_unpacklo_epi16(low, zero));
  Store(out + 4, _mm_unpackhi_epi16(low, zero));
  Store(out + 8, _mm_unpacklo_epi16(high, zero));
  Store(out + 12, _mm_unpackhi_epi16(high, zero));
}

// The run of whole ASCII blocks at `in`, where `left` bytes of text are,
// widened into `out`; each block writes what it reads. Out of line, as
// most text has short runs.
template <class Out>
__attribute__((noinline)) std::size_t WidenASCII(const unsigned char* in, std::size_t left, Out* out) {
  std::size_t done = 0;
  for (__m128i next; done + 16 <= left && _mm_movemask_epi8(next = Load(in + done)) == 0; done += 16)
    Widen(next, out + done);
  return done;
}

// 16 ASCII bytes widened, a window decoded, or a four-byte sequence, at
// `in` with `behind` bytes of text before. With `kCheck`, a window that is
// ill formed goes to the portable step, and so does a four-byte sequence;
// without, the text is known to be well formed.
template <bool kCheck, class Out>
TEV_ALWAYS_INLINE Step DecodeBlock(const unsigned char* in, std::size_t left, std::size_t behind, Out* out,
                                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  const __m128i bytes = LoadUpTo(in, left);
  if (_mm_movemask_epi8(bytes) == 0) {
    Widen(bytes, out);
    if (left < 16) return Step{left, left};
    if (left < 32 || _mm_movemask_epi8(Load(in + 16)) != 0) return Step{16, 16};
    const std::size_t rest = WidenASCII(in + 16, left - 16, out + 16);
    return Step{16 + rest, 16 + rest};
  }
  Window window;
  if (!DecodeWindow<kCheck>(in, left, behind, bytes, window)) return step(in, left, 16, out);
  if (window.read != 0) return Step{window.read, EmitWindow(window, out)};
  // A four-byte sequence (or a byte never in UTF-8) first.
  return kCheck ? step(in, left, 1, out) : DecodeFourBytes(in, left, out);
}

template <bool kCheck, class Out>
std::size_t Decode(const unsigned char* in, std::size_t count, Out* out,
                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  return DecodeBlocks<16>(in, count, out,
                          [in, step](const unsigned char* from, std::size_t left,
                                     Out* to) TEV_ALWAYS_INLINE_LAMBDA {
                            return DecodeBlock<kCheck>(from, left, static_cast<std::size_t>(from - in),
                                                       to, step);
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

const Kernels kSse2 = {"sse2",    WellFormed8, WellFormed32, UTF8To16,          UTF8To32,
                       UTF16To8,  UTF16To32,   UTF32To8,     UTF32To16,         WellFormedUTF8To16,
                       WellFormedUTF8To32};

}  // namespace unicode
}  // namespace tev

#endif
