// The SSE2 kernels, which every x86-64 processor runs: 16-byte blocks of
// ASCII, of 16-bit text without surrogates and of UTF-32 inside the BMP go
// through vector moves. UTF-8 is checked by byte comparisons and decoded
// as the AVX2 kernels decode it, 16 bytes a window, with the values packed
// by plain stores in place of the byte shuffle SSE2 lacks. Any other block
// goes to the portable step.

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
  // E0 and F0, surrogates after ED, values above U+10FFFF after F4.
  const __m128i belowA0 = _mm_cmplt_epi8(input, Bytes(0xA0));
  const __m128i below90 = _mm_cmplt_epi8(input, Bytes(0x90));
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(prev1, Bytes(0xE0)), belowA0));
  bad = _mm_or_si128(bad, _mm_andnot_si128(belowA0, _mm_cmpeq_epi8(prev1, Bytes(0xED))));
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(prev1, Bytes(0xF0)), below90));
  return _mm_or_si128(bad, _mm_andnot_si128(below90, _mm_cmpeq_epi8(prev1, Bytes(0xF4))));
}

// Whether the block at `at` passes the check, read with its predecessors
// from the text and followed by zeros where fewer than 16 bytes are left.
// Checking starts, and goes on after a stop, where the text before is whole
// sequences, which stand for zeros there: so before the third byte zeros
// are taken.
template <bool kWhole>
TEV_ALWAYS_INLINE bool Passes(const unsigned char* in, std::size_t count, std::size_t at) {
  const std::size_t left = count - at;
  const auto load = [&](std::size_t back) TEV_ALWAYS_INLINE_LAMBDA {
    return kWhole || left + back >= 16 ? Load(in + at - back) : LoadBelow16(in + at - back, left + back);
  };
  const __m128i input = load(0);
  const bool inside = at >= 3;
  const __m128i prev1 = inside ? load(1) : _mm_slli_si128(input, 1);
  const __m128i prev2 = inside ? load(2) : _mm_slli_si128(input, 2);
  const __m128i prev3 = inside ? load(3) : _mm_slli_si128(input, 3);
  if (_mm_movemask_epi8(_mm_or_si128(input, prev3)) == 0) return true;
  return !AnyBitOf(CheckUTF8(input, prev1, prev2, prev3));
}

// Checks the last block of a text followed by zeros: a sequence cut by the
// end fails against them.
std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  std::size_t at = 0;
  while (count - at >= 16) {
    if (Passes<true>(in, count, at)) {
      at += 16;
      continue;
    }
    std::size_t resume = 0;
    if (IllFormedFrom(in, count, at, 16, resume)) return resume;
    at = resume;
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

constexpr std::size_t kWindowReach = 16 + 2;

// The first `count` bytes at `in`, at most 16 of them, zeros past them.
__m128i LoadUpTo(const unsigned char* in, std::size_t count) {
  return count >= 16 ? Load(in) : LoadBelow16(in, count);
}

// The 16 bytes at `in` (reading two more) decoded as far as PartTaken
// goes: each lane's value, its low and high byte apart. With `kCheck`,
// false for a window whose part is ill formed.
struct Window {
  __m128i lowBytes;
  __m128i highBytes;
  __m128i cont;  // the continuation bytes
  WindowPart part;
};

__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

unsigned TopBits(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

// The window whose first 16 bytes are `b0`, at `in` where `left` bytes of
// text are: nothing past them is read.
template <bool kCheck>
TEV_ALWAYS_INLINE bool DecodeWindow(const unsigned char* in, std::size_t left, __m128i b0,
                                    Window& window) {
  __m128i b1;
  __m128i b2;
  unsigned char after = 0;
  unsigned char afterNext = 0;
  if (left >= kWindowReach) {
    b1 = Load(in + 1);
    b2 = Load(in + 2);
    after = in[16];
    afterNext = in[17];
  } else {
    // Past the text, zeros.
    if (left > 16) after = in[16];
    const __m128i next = _mm_slli_si128(_mm_cvtsi32_si128(after), 15);
    b1 = _mm_or_si128(_mm_srli_si128(b0, 1), next);
    b2 = _mm_srli_si128(b1, 1);
  }
  const __m128i lead2 = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes(0xE0)), Bytes(0xC0));
  const __m128i lead3 = _mm_cmpeq_epi8(_mm_and_si128(b0, Bytes(0xF0)), Bytes(0xE0));
  window.cont = _mm_cmplt_epi8(b0, Bytes(0xC0));
  WindowBits bits;
  bits.cont = TopBits(window.cont);
  bits.four = TopBits(_mm_cmpeq_epi8(_mm_max_epu8(b0, Bytes(0xF0)), b0));
  if (kCheck) {
    bits.cont |= ContinuationsAfter<16>(after, afterNext);
    bits.lead2 = TopBits(lead2);
    bits.lead3 = TopBits(lead3);
  }
  window.part = PartTaken<16, kCheck>(bits, left);
  if (kCheck) {
    const std::uint64_t high =
        TopBits(_mm_cmpeq_epi8(_mm_max_epu8(b0, Bytes(0xA0)), b0)) | HighAfter<16>(after);
    const std::uint64_t overlong2 = Lanes(b0, 0xFE, 0xC0);
    const std::uint64_t e0 = Lanes(b0, 0xFF, 0xE0);
    const std::uint64_t ed = Lanes(b0, 0xFF, 0xED);
    if (IllFormedPart(bits, overlong2, e0, ed, high, window.part.lanes)) return false;
  }
  // Each lane's value as if a sequence of the length its lead byte gives
  // started there: the low byte takes its bits from the last two bytes of
  // the sequence.
  const __m128i last2 = Select(lead3, b1, b0);
  const __m128i last = Select(lead3, b2, b1);
  const __m128i low23 = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(last2, 6), Bytes(0xC0)),
                                     _mm_and_si128(last, Bytes(0x3F)));
  const __m128i high2 = _mm_and_si128(_mm_srli_epi16(b0, 2), Bytes(0x07));
  const __m128i high3 = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b0, 4), Bytes(0xF0)),
                                     _mm_and_si128(_mm_srli_epi16(b1, 2), Bytes(0x0F)));
  window.lowBytes = Select(_mm_or_si128(lead2, lead3), low23, b0);
  window.highBytes = _mm_or_si128(_mm_and_si128(lead2, high2), _mm_and_si128(lead3, high3));
  return true;
}

// SSE2 has no byte shuffle, so the bytes of the lanes kept are packed by a
// network of shifts: each lane kept moves down by the count of lanes
// dropped before it, in steps of 1, 2 and 4 lanes taken by the bits of that
// count, which never lets two lanes meet. For each mask of eight lanes kept,
// where the lanes that move stand at each step, a byte per lane, and how
// many lanes are kept.
struct PackTable {
  struct Entry {
    unsigned char move[4][8] = {};  // the steps by 1, 2 and 4 lanes, and none
    unsigned char count = 0;
  };
  Entry entries[256];
  constexpr PackTable() : entries() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      Entry& entry = entries[mask];
      unsigned dropped = 0;
      for (unsigned lane = 0; lane < 8; ++lane) {
        if ((mask >> lane & 1) == 0) {
          ++dropped;
          continue;
        }
        unsigned at = lane;
        for (unsigned step = 0; step < 3; ++step) {
          if ((dropped >> step & 1) == 0) continue;
          entry.move[step][at] = 0xFF;
          at -= 1u << step;
        }
        ++entry.count;
      }
    }
  }
};
constexpr PackTable kPack;

// `bytes` with the lanes of `moving` moved down by `kLanes` within their
// half.
template <int kLanes>
__m128i MoveDown(__m128i moving, __m128i bytes) {
  return _mm_or_si128(_mm_andnot_si128(moving, bytes),
                      _mm_srli_epi64(_mm_and_si128(moving, bytes), 8 * kLanes));
}

// The bytes of `lowBytes` and `highBytes` in the lanes `starts` keeps,
// packed to the front of each half; the lanes `dropped` (the continuation
// bytes) are cleared first, and the others dropped lie past those kept.
TEV_ALWAYS_INLINE void PackHalves(unsigned starts, __m128i dropped, __m128i& lowBytes,
                                  __m128i& highBytes) {
  const PackTable::Entry& low = kPack.entries[starts & 0xFF];
  const PackTable::Entry& high = kPack.entries[starts >> 8];
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const __m128i low01 = load(low.move[0]);
  const __m128i high01 = load(high.move[0]);
  const __m128i low2 = load(low.move[2]);
  const __m128i high2 = load(high.move[2]);
  const __m128i by1 = _mm_unpacklo_epi64(low01, high01);
  const __m128i by2 = _mm_unpackhi_epi64(low01, high01);
  const __m128i by4 = _mm_unpacklo_epi64(low2, high2);
  auto pack = [&](__m128i bytes) TEV_ALWAYS_INLINE_LAMBDA {
    return MoveDown<4>(by4, MoveDown<2>(by2, MoveDown<1>(by1, _mm_andnot_si128(dropped, bytes))));
  };
  lowBytes = pack(lowBytes);
  highBytes = pack(highBytes);
}

void Store8(char16_t* out, __m128i units) { Store(out, units); }
void Store8(char32_t* out, __m128i units) {
  Store(out, _mm_unpacklo_epi16(units, _mm_setzero_si128()));
  Store(out + 4, _mm_unpackhi_epi16(units, _mm_setzero_si128()));
}

// The values at sequence starts packed to the front of `out` (16 units of
// room written at most).
template <class Out>
TEV_ALWAYS_INLINE std::size_t EmitWindow(Window& window, Out* out) {
  const unsigned starts = static_cast<unsigned>(window.part.starts);
  PackHalves(starts, window.cont, window.lowBytes, window.highBytes);
  const std::size_t first = kPack.entries[starts & 0xFF].count;
  Store8(out, _mm_unpacklo_epi8(window.lowBytes, window.highBytes));
  Store8(out + first, _mm_unpackhi_epi8(window.lowBytes, window.highBytes));
  return first + kPack.entries[starts >> 8].count;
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

// 16 ASCII bytes widened, a window decoded, or a four-byte sequence. With
// `kCheck`, a window that is ill formed goes to the portable step, and so
// does a four-byte sequence; without, the text is known to be well formed.
template <bool kCheck, class Out>
TEV_ALWAYS_INLINE Step DecodeBlock(const unsigned char* in, std::size_t left, Out* out,
                                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  const __m128i bytes = LoadUpTo(in, left);
  if (_mm_movemask_epi8(bytes) == 0) {
    Widen(bytes, out);
    return Step{left < 16 ? left : 16, left < 16 ? left : 16};
  }
  Window window;
  if (!DecodeWindow<kCheck>(in, left, bytes, window)) return step(in, left, 16, out);
  if (window.part.lanes != 0) return Step{window.part.read, EmitWindow(window, out)};
  // A four-byte sequence (or a byte never in UTF-8) first.
  return kCheck ? step(in, left, 1, out) : DecodeFourBytes(in, left, out);
}

template <bool kCheck, class Out>
std::size_t Decode(const unsigned char* in, std::size_t count, Out* out,
                   Step (*step)(const unsigned char*, std::size_t, std::size_t, Out*)) {
  return DecodeBlocks<16>(in, count, out,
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
