// The kernels under the reference host's conversions: one set of plain
// functions per instruction set, all with the same results, so that any set
// can stand in for any other and tests hold each against the portable one.
// Internal to the reference host.
//
//   const tev::unicode::Kernels& kernels = tev::unicode::Active();
//   std::size_t units = kernels.utf8To16(bytes, count, out);  // room: count units
//
// This header is also compiled with vector instruction flags (the files
// TEVUnicodeAvx2.cpp, TEVUnicodeAvx512.cpp), so it declares and never
// defines: a definition the linker may merge must not carry vector code into
// callers on processors without it.
#pragma once

#include <cstddef>

namespace tev {
namespace unicode {

// Conversions read `count` units at `in` and write to `out`, which must have
// room for the most the conversion can write (given beside each), and return
// the units written. Ill-formed input is replaced as the portable functions
// of TEVUnicode.h replace it: each maximal subpart of ill-formed UTF-8, each
// lone surrogate of UTF-16 and each UTF-32 value that is a surrogate or above
// U+10FFFF becomes U+FFFD. No conversion reads before `in` or past `in +
// count`, or writes past the room.
struct Kernels {
  const char* name;
  // Units of the longest well-formed prefix (a whole number of code points).
  std::size_t (*wellFormed8)(const unsigned char* in, std::size_t count);
  std::size_t (*wellFormed32)(const char32_t* in, std::size_t count);
  std::size_t (*utf8To16)(const unsigned char* in, std::size_t count, char16_t* out);  // count
  std::size_t (*utf8To32)(const unsigned char* in, std::size_t count, char32_t* out);  // count
  std::size_t (*utf16To8)(const char16_t* in, std::size_t count, unsigned char* out);  // 3 x count
  std::size_t (*utf16To32)(const char16_t* in, std::size_t count, char32_t* out);      // count
  std::size_t (*utf32To8)(const char32_t* in, std::size_t count, unsigned char* out);  // 4 x count
  std::size_t (*utf32To16)(const char32_t* in, std::size_t count, char16_t* out);      // 2 x count
  // UTF-8 known to be well formed (a text the caller checked before), with
  // no check of its own. Ill-formed text gives some result within the same
  // bounds of reading and room.
  std::size_t (*validUtf8To16)(const unsigned char* in, std::size_t count, char16_t* out);  // count
  std::size_t (*validUtf8To32)(const unsigned char* in, std::size_t count, char32_t* out);  // count
};

// The set the conversions use: the fastest this processor runs, unless a
// test or benchmark chose another with Use.
const Kernels& Active();

// Every set built in that this processor runs, the portable one first.
const Kernels* const* AllKernels(std::size_t* count);

// Test and benchmark switch: makes the set named `name` the active one, or
// the fastest when `name` is null. False, changing nothing, when no set of
// that name runs here.
bool Use(const char* name);

// The portable set, and the steps the vector sets fall back to where a block
// is not one their fast path takes. A step converts whole code points from
// the start of `in` until it has read at least `least` units or reached
// `count`, and says how far it read and how much it wrote.
extern const Kernels kPortable;

struct Step {
  std::size_t read;
  std::size_t written;
};

Step UTF8To16Step(const unsigned char* in, std::size_t count, std::size_t least, char16_t* out);
Step UTF8To32Step(const unsigned char* in, std::size_t count, std::size_t least, char32_t* out);
Step UTF16To8Step(const char16_t* in, std::size_t count, std::size_t least, unsigned char* out);
Step UTF16To32Step(const char16_t* in, std::size_t count, std::size_t least, char32_t* out);
Step UTF32To8Step(const char32_t* in, std::size_t count, std::size_t least, unsigned char* out);
Step UTF32To16Step(const char32_t* in, std::size_t count, std::size_t least, char16_t* out);

// Well-formed units from the start of `in`, reading whole code points until
// at least `least` units or the first ill-formed sequence: a result below
// both `least` and `count` is where an ill-formed sequence starts.
std::size_t WellFormed8Step(const unsigned char* in, std::size_t count, std::size_t least);

// The vector sets, for x86-64 with GCC or Clang. SSE2 is every such
// processor's own; the wider sets are left out of Windows builds, where the
// compiler cannot align the stack for their registers. Whether the processor
// runs them is asked in TEVUnicode.cpp, which is built without their flags.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TEV_UNICODE_SSE2 1
extern const Kernels kSse2;
#if !defined(_WIN32)
#define TEV_UNICODE_AVX 1
extern const Kernels kAvx2;    // AVX2 and BMI2
extern const Kernels kAvx512;  // AVX-512 F, BW, VL, VBMI, VBMI2 and BMI2
#endif
#endif

}  // namespace unicode
}  // namespace tev
