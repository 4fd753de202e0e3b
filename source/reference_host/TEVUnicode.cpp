// The portable half of the reference host's Unicode operations: the portable
// kernel set, the choice among the sets, counting and code point order.

#include "TEVUnicode.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tev {
namespace unicode {
namespace {

// Decoders turn one code point's units into a value or this mark, encoders write a value back, and
// the portable conversions loop over the two. The mark is no code point and differs from U+FFFD,
// so that a well-formed U+FFFD in a text is not taken for an error. The public Convert and
// Transcode functions go instead through the set in `gChosen`, which the first nonempty conversion
// or check fills and `Use` can replace at any time. Vector sets come back here through the Step
// functions for pieces they leave to scalar code, so both must agree on what counts as ill-formed.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// The code point of the UTF-8 sequence at `in`, or kIllFormed for a maximal
// subpart of an ill-formed one; `read` is set to the units it takes.
char32_t DecodeUTF8(const unsigned char* in, std::size_t count, std::size_t& read) {
  // Needs `count` of at least 1, as the lead byte is read unchecked.
  const unsigned char lead = in[0];
  read = 1;
  if (lead < 0x80) return lead;
  // Length and the range of the second byte of each well-formed sequence.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they keep length 0 and fail as single bytes,
  // like stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second-byte ranges shut out what the length alone would let through: overlong
    // forms after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0) return kIllFormed;
  // The shift leaves just the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (; read < count && read < length; ++read) {
    const unsigned char unit = in[read];
    // The offending byte is not counted in `read`, so the caller decodes it afresh: E2 82 41 gives
    // one ill-formed piece of two bytes and then "A", while ED A0 80 gives three pieces of one
    // byte.
    if (unit < low || unit > high) break;
    value = (value << 6) | (unit & 0x3F);
    // Only the second byte has a special range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return read == length ? value : kIllFormed;
}

// The code point at `in`, a lone surrogate as kIllFormed.
char32_t DecodeUTF16(const char16_t* in, std::size_t count, std::size_t& read) {
  const char16_t unit = in[0];
  read = 1;
  // The mask catches both halves, D800 to DFFF, in one test.
  if ((unit & 0xF800) != 0xD800) return unit;
  if (IsLead(unit) && count > 1 && IsTrail(in[1])) {
    read = 2;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (in[1] - 0xDC00);
  }
  return kIllFormed;
}

char32_t DecodeUTF32(const char32_t* in, std::size_t, std::size_t& read) {
  read = 1;
  const char32_t value = in[0];
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF) ? value : kIllFormed;
}

// Writes the shortest form and checks nothing: the value must already be a code point, so
// kIllFormed has to be replaced before the call.
std::size_t Encode(char32_t value, unsigned char* out) {
  if (value < 0x80) {
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
  return 4;
}

std::size_t Encode(char32_t value, char16_t* out) {
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  // Taking off 0x10000 leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, whose halves
  // 0x3D and 0x200 give D83D DE00.
  value -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  return 2;
}

std::size_t Encode(char32_t value, char32_t* out) {
  out[0] = value;
  return 1;
}

char32_t DecodeAny(const unsigned char* in, std::size_t count, std::size_t& read) {
  return DecodeUTF8(in, count, read);
}
char32_t DecodeAny(const char16_t* in, std::size_t count, std::size_t& read) {
  return DecodeUTF16(in, count, read);
}
char32_t DecodeAny(const char32_t* in, std::size_t count, std::size_t& read) {
  return DecodeUTF32(in, count, read);
}

// The one conversion loop of the portable set: code point by code point,
// ASCII copied straight.
template <class In, class Out>
Step Convert(const In* in, std::size_t count, std::size_t least, Out* out) {
  Step step{0, 0};
  // `least` bounds where a sequence may start, not where it ends: with `least` 1 a four-byte
  // sequence is still read whole, so `read` can come out above `least`, though never above
  // `count`.
  while (step.read < count && step.read < least) {
    if (in[step.read] < 0x80) {
      out[step.written++] = static_cast<Out>(in[step.read++]);
      continue;
    }
    std::size_t read = 0;
    const char32_t value = DecodeAny(in + step.read, count - step.read, read);
    step.read += read;
    // The replacement fits the room Growth promises: a lone surrogate in UTF-16 becomes three
    // bytes of UTF-8, the three allowed for each unit.
    step.written += Encode(value == kIllFormed ? kReplacement : value, out + step.written);
  }
  return step;
}

template <class In, class Out>
std::size_t ConvertAll(const In* in, std::size_t count, Out* out) {
  return Convert(in, count, count, out).written;
}

// Well-formed UTF-8 decoded with no check: each lead byte gives the length
// of its sequence, runs of eight ASCII bytes are copied at once. A sequence
// cut by the end (only in ill-formed text) is decoded as far as it goes.
bool EightASCII(const unsigned char* at) {
  std::uint64_t eight = 0;
  // memcpy allows any alignment, and the byte order does not matter because the mask tests the
  // same bit in each byte.
  std::memcpy(&eight, at, sizeof eight);
  return (eight & 0x8080808080808080) == 0;
}

template <class Out>
std::size_t DecodeWellFormed(const unsigned char* in, std::size_t count, Out* out) {
  static constexpr unsigned char kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::size_t read = 0;
  std::size_t written = 0;
  while (read < count) {
    if (count - read >= 8 && EightASCII(in + read)) {
      for (std::size_t i = 0; i < 8; ++i) out[written + i] = in[read + i];
      read += 8;
      written += 8;
      continue;
    }
    const unsigned char lead = in[read];
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the reads below inside the text. `length` stays at least 1, since `read` is below
    // `count` here, so entry 0 of `kLeadBits` is never used.
    if (length > count - read) length = count - read;
    char32_t value = lead & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (in[read + i] & 0x3F);
    read += length;
    // Even ill-formed input cannot outgrow one unit per byte read: a value that takes two UTF-16
    // units, 0x10000 or more, comes only from a length of 4.
    written += Encode(value, out + written);
  }
  return written;
}

// Returns the length of the well-formed prefix, which ends at the start of the first ill-formed
// sequence, or `count`.
std::size_t WellFormed8(const unsigned char* in, std::size_t count) {
  return WellFormed8Step(in, count, count);
}

std::size_t WellFormed32(const char32_t* in, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t read = 0; at < count && DecodeUTF32(in + at, count - at, read) != kIllFormed;)
    ++at;
  return at;
}

// The kernel sets this processor runs, best last.
struct Available {
  // Room for the portable set and the three vector sets; entries from `count` on are left unset
  // and must not be read.
  const Kernels* sets[4];
  std::size_t count = 0;
  Available() {
    // Added unconditionally, so `count` is never 0 and the last entry, taken as the best, exists.
    sets[count++] = &kPortable;
#if defined(TEV_UNICODE_SSE2)
    sets[count++] = &kSse2;
#endif
#if defined(TEV_UNICODE_AVX)
    // Must come before the __builtin_cpu_supports calls, as this can run during static
    // initialization, before the compiler's runtime has filled in its processor data.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    if (avx2) sets[count++] = &kAvx2;
    // Each set is added only if the one before it in rank is usable, which keeps the order from
    // worst to best.
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
      sets[count++] = &kAvx512;
#endif
  }
};

const Available& AvailableSets() {
  // Built once at first use, even when several threads arrive together, and so also usable from
  // other static initializers.
  static const Available available;
  return available;
}

// Null until the first conversion chooses the best set, or Use one.
std::atomic<const Kernels*> gChosen{nullptr};

// Out of line, so that the conversions' common path saves no registers.
[[gnu::noinline]] const Kernels& ChooseBest() {
  const Kernels* expected = nullptr;
  const Kernels* best = AvailableSets().sets[AvailableSets().count - 1];
  // Stores only while the choice is still null. If another thread or `Use` got there first, the
  // exchange puts that choice in `expected`, and it is returned rather than overwritten.
  return gChosen.compare_exchange_strong(expected, best, std::memory_order_relaxed) ? *best
                                                                                   : *expected;
}

template <bool kWellFormed, class In, class Out>
std::size_t ConvertAs(const In* in, std::size_t count, Out* out) {
  // A compile-time branch, because ConvertWellFormed has overloads for UTF-8 input only; a plain
  // `if` would not compile for the other widths.
  if constexpr (kWellFormed) {
    return unicode::ConvertWellFormed(in, count, out);
  } else {
    // The qualification matters: an unqualified name would find the four-argument Convert template
    // of this unnamed namespace, which hides the public overloads.
    return unicode::Convert(in, count, out);
  }
}

// The active set's conversion into room for its widest result: for short
// texts a buffer on the stack copied out once, which spares filling and
// cutting the string; for longer ones the string itself, cut to size
// afterwards (and given back when most of the room went unused).
template <bool kWellFormed = false, class Out, class In>
void Converted(const In* in, std::size_t count, Out& out) {
  using OutUnit = std::conditional_t<sizeof(typename Out::value_type) == 1, unsigned char,
                                     typename Out::value_type>;
  constexpr std::size_t room = Growth(sizeof(In), sizeof(OutUnit));
  constexpr std::size_t kShort = 1024 / sizeof(OutUnit);
  // For UTF-16 to UTF-8, with three bytes a unit, texts of up to 341 units go by way of the stack
  // (3 x 341 = 1023). An empty text comes here too and leaves `out` empty.
  if (room * count <= kShort) {
    OutUnit made[kShort];
    const std::size_t written = ConvertAs<kWellFormed>(in, count, made);
    out.assign(reinterpret_cast<const typename Out::value_type*>(made), written);
    return;
  }
  out.resize(room * count);
  const std::size_t written = ConvertAs<kWellFormed>(in, count, reinterpret_cast<OutUnit*>(&out[0]));
  out.resize(written);
  // 1000 ASCII units going to UTF-8 get room for 3000 bytes and use 1000; the capacity is above
  // 2064, so the string is asked to shrink.
  if (out.capacity() > 2 * written + 64) out.shrink_to_fit();
}

// Well-formed runs copied whole, one U+FFFD for each maximal subpart of an
// ill-formed sequence between them.
void RepairUTF8(const unsigned char* in, std::size_t count, std::string& out) {
  out.clear();
  // Only a first guess: a bad byte grows to three, and append then enlarges the string. `in` must
  // not lie in `out`, which has just been cleared.
  out.reserve(count);
  const Kernels& kernels = Active();
  for (std::size_t at = 0; at < count;) {
    const std::size_t good = kernels.wellFormed8(in + at, count - at);
    out.append(reinterpret_cast<const char*>(in + at), good);
    at += good;
    if (at == count) break;
    std::size_t read = 0;
    // Called only for `read`: the run before it stopped at an ill-formed sequence, so the result
    // is known, and `read` is at least 1, which keeps the loop moving.
    DecodeUTF8(in + at, count - at, read);
    at += read;
    out.append("\xEF\xBF\xBD");
  }
}

template <class Unit, class Out>
void Copy(const Unit* in, std::size_t count, Out& out) {
  if (count == 0) {
    out.clear();
    return;
  }
  out.assign(reinterpret_cast<const typename Out::value_type*>(in), count);
}

// The weight in code point order of a unit at or above U+D800 where two
// texts first differ in two such units: units of a surrogate pair keep their
// value, the others move below them, so that supplementary characters order
// after the whole BMP.
char32_t Weight(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  const bool paired = (IsLead(unit) && at + 1 < text.size() && IsTrail(text[at + 1])) ||
                      (IsTrail(unit) && at > 0 && IsLead(text[at - 1]));
  // Maps E000 to FFFF onto B800 to D7FF and lone surrogates onto B000 to B7FF, so their order
  // among themselves stays and all of them fall below any paired unit.
  return paired ? unit : unit - 0x2800;
}

}  // namespace

// Filled by position, so the entries must keep the field order of Kernels, as must those of the
// vector sets.
const Kernels kPortable = {"portable",
                           WellFormed8,
                           WellFormed32,
                           ConvertAll<unsigned char, char16_t>,
                           ConvertAll<unsigned char, char32_t>,
                           ConvertAll<char16_t, unsigned char>,
                           ConvertAll<char16_t, char32_t>,
                           ConvertAll<char32_t, unsigned char>,
                           ConvertAll<char32_t, char16_t>,
                           DecodeWellFormed<char16_t>,
                           DecodeWellFormed<char32_t>};

// The Step functions let a vector kernel hand over one stretch and resume after it: the AVX2 set
// passes a `least` of 32 for a window that failed its check and 1 for a single four-byte sequence.
// The caller must go on from the returned `read`, not from `least`.
Step UTF8To16Step(const unsigned char* in, std::size_t count, std::size_t least, char16_t* out) {
  return Convert(in, count, least, out);
}
Step UTF8To32Step(const unsigned char* in, std::size_t count, std::size_t least, char32_t* out) {
  return Convert(in, count, least, out);
}
Step UTF16To8Step(const char16_t* in, std::size_t count, std::size_t least, unsigned char* out) {
  return Convert(in, count, least, out);
}
Step UTF16To32Step(const char16_t* in, std::size_t count, std::size_t least, char32_t* out) {
  return Convert(in, count, least, out);
}
Step UTF32To8Step(const char32_t* in, std::size_t count, std::size_t least, unsigned char* out) {
  return Convert(in, count, least, out);
}
Step UTF32To16Step(const char32_t* in, std::size_t count, std::size_t least, char16_t* out) {
  return Convert(in, count, least, out);
}

// A result below both `count` and `least` is where an ill-formed sequence starts; otherwise all
// sequences starting before `least` are good, and the result may lie up to three bytes past it.
std::size_t WellFormed8Step(const unsigned char* in, std::size_t count, std::size_t least) {
  std::size_t at = 0;
  while (at < count && at < least) {
    std::size_t read = 0;
    if (DecodeUTF8(in + at, count - at, read) == kIllFormed) break;
    at += read;
  }
  return at;
}

const Kernels& Active() {
  const Kernels* chosen = gChosen.load(std::memory_order_relaxed);
  return chosen != nullptr ? *chosen : ChooseBest();
}

// The array belongs to a static object, so the pointer stays valid; the best set is last.
const Kernels* const* AllKernels(std::size_t* count) {
  *count = AvailableSets().count;
  return AvailableSets().sets;
}

// A null name picks the best set again. A name not among the sets this processor runs returns
// false and leaves the choice as it was. Conversions already under way finish with the set they
// fetched.
bool Use(const char* name) {
  const Available& available = AvailableSets();
  const Kernels* found = name == nullptr ? available.sets[available.count - 1] : nullptr;
  for (std::size_t i = 0; found == nullptr && i < available.count; ++i)
    if (std::strcmp(available.sets[i]->name, name) == 0) found = available.sets[i];
  if (found == nullptr) return false;
  gChosen.store(found, std::memory_order_relaxed);
  return true;
}

std::size_t Convert(const unsigned char* in, std::size_t count, char16_t* out) {
  // The kernels are not entered for an empty text, so `in` may be null then.
  return count == 0 ? 0 : Active().utf8To16(in, count, out);
}
std::size_t Convert(const unsigned char* in, std::size_t count, char32_t* out) {
  return count == 0 ? 0 : Active().utf8To32(in, count, out);
}
std::size_t Convert(const char16_t* in, std::size_t count, unsigned char* out) {
  return count == 0 ? 0 : Active().utf16To8(in, count, out);
}
std::size_t Convert(const char16_t* in, std::size_t count, char32_t* out) {
  return count == 0 ? 0 : Active().utf16To32(in, count, out);
}
std::size_t Convert(const char32_t* in, std::size_t count, unsigned char* out) {
  return count == 0 ? 0 : Active().utf32To8(in, count, out);
}
std::size_t Convert(const char32_t* in, std::size_t count, char16_t* out) {
  return count == 0 ? 0 : Active().utf32To16(in, count, out);
}

bool KeptAsIs(const unsigned char* in, std::size_t count) {
  return Active().wellFormed8(in, count) == count;
}
bool KeptAsIs(const char32_t* in, std::size_t count) {
  return Active().wellFormed32(in, count) == count;
}

void Transcode(const unsigned char* in, std::size_t count, std::string& out) {
  // Good text costs one check and one copy; only text that fails is walked a second time, from its
  // start, by RepairUTF8.
  if (KeptAsIs(in, count)) {
    Copy(in, count, out);
  } else {
    RepairUTF8(in, count, out);
  }
}
void Transcode(const unsigned char* in, std::size_t count, std::u16string& out) {
  Converted(in, count, out);
}
void Transcode(const unsigned char* in, std::size_t count, std::u32string& out) {
  Converted(in, count, out);
}
void Transcode(const char16_t* in, std::size_t count, std::string& out) {
  Converted(in, count, out);
}
void Transcode(const char16_t* in, std::size_t count, std::u16string& out) {
  Copy(in, count, out);
}
void Transcode(const char16_t* in, std::size_t count, std::u32string& out) {
  Converted(in, count, out);
}
void Transcode(const char32_t* in, std::size_t count, std::string& out) {
  Converted(in, count, out);
}
void Transcode(const char32_t* in, std::size_t count, std::u16string& out) {
  Converted(in, count, out);
}
void Transcode(const char32_t* in, std::size_t count, std::u32string& out) {
  Copy(in, count, out);
  const Kernels& kernels = Active();
  // Each unit maps to one unit, so bad ones are overwritten in place. For 41, D800, 42, 110000 the
  // first check stops at 1, the next step adds 1 + 1 and lands on 3, and the last adds 1 + 0 and
  // ends the loop.
  for (std::size_t at = kernels.wellFormed32(in, count); at < count;
       at += 1 + kernels.wellFormed32(in + at + 1, count - at - 1))
    out[at] = kReplacement;
}

std::size_t ConvertWellFormed(const unsigned char* in, std::size_t count, char16_t* out) {
  return count == 0 ? 0 : Active().validUtf8To16(in, count, out);
}
std::size_t ConvertWellFormed(const unsigned char* in, std::size_t count, char32_t* out) {
  return count == 0 ? 0 : Active().validUtf8To32(in, count, out);
}

void TranscodeWellFormed(const unsigned char* in, std::size_t count, std::u16string& out) {
  Converted<true>(in, count, out);
}

std::u16string FromUTF8(const unsigned char* units, std::size_t count) {
  std::u16string out;
  Transcode(units, count, out);
  return out;
}

std::u16string FromUTF32(const tevUInt32* units, std::size_t count) {
  std::u16string out;
  Transcode(reinterpret_cast<const char32_t*>(units), count, out);
  return out;
}

std::string ToUTF8(std::u16string_view text) {
  std::string out;
  Transcode(text.data(), text.size(), out);
  return out;
}

std::u32string ToUTF32(std::u16string_view text) {
  std::u32string out;
  Transcode(text.data(), text.size(), out);
  return out;
}

std::size_t CountCodePoints(std::u16string_view text) {
  std::size_t count = 0;
  // The decoded value is dropped; `read` is 2 for a surrogate pair and 1 otherwise, lone
  // surrogates included.
  for (std::size_t at = 0, read = 0; at < text.size(); at += read, ++count)
    DecodeUTF16(text.data() + at, text.size() - at, read);
  return count;
}

tevInt32 CompareCodePoints(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t at = 0; at < common; ++at) {
    if (a[at] == b[at]) continue;
    char32_t left = a[at];
    char32_t right = b[at];
    // If either unit is below D800, plain unit order is already code point order. Otherwise U+FF5E
    // would wrongly sort after U+1F600, as FF5E is above D83D; its weight D75E puts it first.
    if (left >= 0xD800 && right >= 0xD800) {
      left = Weight(a, at);
      right = Weight(b, at);
    }
    return left < right ? -1 : 1;
  }
  // No difference in the common part: the shorter text is a prefix of the other and orders first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace unicode
}  // namespace tev
