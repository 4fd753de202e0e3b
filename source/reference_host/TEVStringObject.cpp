// The reference host's string object: one text held in one of the four
// encodings, converted, compared and case-mapped through TEVUnicode.h.
//
// Its choices, where the framework leaves them open:
// - A new object holds the empty text as UTF-16.
// - Input text ends at its count or at its first zero unit, whichever comes
//   first; a null pointer is the empty text whatever the count.
// - Ill-formed UTF-8 (maximal subparts) and UTF-32 values that are
//   surrogates or above U+10FFFF become U+FFFD. 16-bit text kept as 16-bit
//   text is copied unit for unit, lone surrogates included, so that a
//   surrogate pair appended one unit at a time joins again and file names
//   that carry lone surrogates survive; a lone surrogate becomes U+FFFD only
//   where the text is converted to UTF-8 or UTF-32.
// - UTF-16 (2) and wide characters (4) share one 16-bit storage: both
//   getters hand it out while the object holds either.
// - Text assigned in the encoding it is to be held in stays as it is when
//   it is well formed (it is checked and copied); text of another encoding
//   is converted once, straight from the input.
// - A getter of another encoding hands out a converted copy that the object
//   owns, made at the first request and kept while the text is unchanged,
//   so repeated calls hand out the same copy; any change of the text frees
//   it.
// - A caller may write into the text a getter hands out, up to its
//   terminator. The held encoding's storage is the text itself: once the
//   object has handed it out, it converts afresh at each request for a copy
//   and replaces the copy only where it differs, so such writes show in
//   every encoding. A write into a converted copy changes that copy alone,
//   until the text changes or a fresh conversion replaces it; the object's
//   own operations never read the copies.
// - Held UTF-8 that the object made (checked or converted) and has not
//   handed out is known to be well formed and converted without a check;
//   once it is out, until the text is replaced, every conversion checks it.
// - Comparison results are -1, 0 or 1. Flag nonzero: code point order;
//   flag 0: code point order after case folding (full folding with ICU on
//   POSIX, the system's simple folding on Windows: TEVUnicode.h).
// - Case mapping: full Unicode mapping with ICU on POSIX, the system's
//   one-to-one mapping on Windows.
// - Searches work on UTF-16 units and match only at code point boundaries
//   (a needle never matches half of a surrogate pair). Forward: from
//   `start` (negative means 0); a start beyond the end finds nothing; an
//   empty needle is found at the start. Reverse: the last occurrence that
//   begins at or before `start`; a negative start or one beyond the last
//   possible match searches from the end; an empty needle is found at the
//   start, clamped to the end. Not found: position -1 and S_OK.
// - A character index is a UTF-16 unit index; an index that falls on the
//   second half of a surrogate pair names the whole pair. GetCharacter
//   writes the character's units without a terminator, *count in: the
//   buffer's capacity in units, out: the units written, or the units needed
//   with TYPE_E_BUFFERTOOSMALL (nothing written). SetCharacter takes text of
//   exactly one code point (following the input rules above), otherwise
//   E_INVALIDARG; the zero character cannot be set.
// - SetExternalBuffer copies the text of `type` found in the caller's buffer
//   of `size` bytes (up to its first zero unit or the last whole unit),
//   holds it in `type` and remembers the buffer; the object never writes to
//   it. RemoveExternalBuffer hands the remembered buffer back (null when
//   there is none) and forgets it; the text stays.
// - The text and its copies lie in storage inside the object while they are
//   short (TEVStringStorage.h), so that a short string is one allocation.
// - Reserve takes units of the held encoding. Clear empties the text and
//   keeps the encoding and any remembered external buffer.
// - Input or held text longer than 0x7FFFFFFF units is refused with
//   E_INVALIDARG: positions are 32-bit signed. GetCodePointCount and
//   GetNumCharacters answer 0 when memory runs out while they convert.

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "TEVClasses.h"
#include "TEVReferenceHost.h"
#include "TEVObject.h"
#include "TEVStringStorage.h"
#include "TEVUnicode.h"

namespace tev {
namespace {

using unicode::IsLead;
using unicode::IsTrail;

constexpr std::size_t kMaxUnits = 0x7FFFFFFF;

// Every operation ends in this: a thrown result code is returned, memory
// exhaustion becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class Body>
tevResult Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (tevResult code) {
    return code;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Refuses text whose positions would not fit the interface's 32 bits.
void CheckLength(std::size_t units) {
  if (units > kMaxUnits) throw tevResult{E_INVALIDARG};
}

bool ValidType(_tevUnicodeType type) {
  return type >= kTEVUnicodeTypeUTF8 && type <= kTEVUnicodeTypeWCHAR;
}

bool Is16Bit(_tevUnicodeType type) {
  return type == kTEVUnicodeTypeUTF16 || type == kTEVUnicodeTypeWCHAR;
}

// One code unit width of the interface: the unit the Unicode kernels take
// for it, where the object keeps such text, and which encodings it holds so.
template <class Unit>
struct Width;

template <>
struct Width<unsigned char> {
  using Kernel = unsigned char;
  using Storage = std::string;
  static bool Holds(_tevUnicodeType type) { return type == kTEVUnicodeTypeUTF8; }
};

template <>
struct Width<unsigned short> {
  using Kernel = char16_t;
  using Storage = std::u16string;
  static bool Holds(_tevUnicodeType type) { return Is16Bit(type); }
};

template <>
struct Width<tevUInt32> {
  using Kernel = char32_t;
  using Storage = std::u32string;
  static bool Holds(_tevUnicodeType type) { return type == kTEVUnicodeTypeUTF32; }
};

template <class Unit>
const typename Width<Unit>::Kernel* AsKernel(const Unit* units) {
  static_assert(sizeof(Unit) == sizeof(typename Width<Unit>::Kernel), "one unit width");
  return reinterpret_cast<const typename Width<Unit>::Kernel*>(units);
}

// Units of input text: up to `count` or the first zero unit.
std::size_t Measure(const unsigned char* units, tevUInt32 count) {
  if (units == nullptr) return 0;
  const void* zero = std::memchr(units, 0, count);
  return zero == nullptr ? count : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - units);
}

// Unit by unit: a count may run past the end of text that has its zero
// unit, so nothing past that zero may be read.
template <class Unit>
std::size_t Measure(const Unit* units, tevUInt32 count) {
  if (units == nullptr) return 0;
  std::size_t length = 0;
  while (length < count && units[length] != 0) ++length;
  return length;
}

// Text of any width as UTF-16: the operands of comparisons, searches and
// edits.
template <class Unit>
std::u16string Read(const Unit* units, tevUInt32 count) {
  const std::size_t length = Measure(units, count);
  CheckLength(length);
  std::u16string text;
  unicode::Transcode(AsKernel(units), length, text);
  return text;
}

// Units of `Unit` in a byte buffer of any alignment, up to the first zero
// unit or the last whole unit.
template <class Unit>
std::vector<Unit> ReadBytes(const unsigned char* bytes, tevUInt32 size) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at + sizeof(Unit) <= size; at += sizeof(Unit)) {
    Unit unit;
    std::memcpy(&unit, bytes + at, sizeof unit);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// Another object's text, read through its interface only; valid until that
// object changes.
std::u16string_view ReadOther(ITEVString* other) {
  if (other == nullptr) throw tevResult{E_POINTER};
  unsigned short* units = nullptr;
  const tevResult got = other->GetUTF16String(&units);
  if (TEV_FAILED(got)) throw got;
  if (units == nullptr) throw tevResult{E_POINTER};
  const std::size_t length = Measure(units, std::numeric_limits<tevUInt32>::max());
  return std::u16string_view(AsKernel(units), length);
}

// The width of the units `type` is held in.
std::size_t WidthOf(_tevUnicodeType type) {
  if (type == kTEVUnicodeTypeUTF8) return 1;
  return type == kTEVUnicodeTypeUTF32 ? 4 : 2;
}

// The string that Transcode fills with units of `Unit`'s width.
template <class Unit>
using StorageOf = typename Width<std::conditional_t<
    sizeof(Unit) == 1, unsigned char,
    std::conditional_t<sizeof(Unit) == 2, unsigned short, tevUInt32>>>::Storage;

tevInt32 CompareTexts(std::u16string_view held, std::u16string_view operand, tevInt32 flag) {
  CheckLength(held.size());
  CheckLength(operand.size());
  if (flag != 0) return unicode::CompareCodePoints(held, operand);
  return unicode::CompareCaseless(held, operand);
}

// A match at `at` that would split a surrogate pair of the text is none.
bool OnBoundaries(std::u16string_view text, std::u16string_view needle, std::size_t at) {
  if (needle.empty()) return true;
  const std::size_t end = at + needle.size();
  if (IsTrail(needle.front()) && at > 0 && IsLead(text[at - 1])) return false;
  if (IsLead(needle.back()) && end < text.size() && IsTrail(text[end])) return false;
  return true;
}

tevInt32 SearchForward(std::u16string_view text, std::u16string_view needle, tevInt32 start) {
  const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
  if (from > text.size()) return -1;
  for (std::size_t at = text.find(needle, from); at != std::u16string_view::npos;
       at = text.find(needle, at + 1))
    if (OnBoundaries(text, needle, at)) return static_cast<tevInt32>(at);
  return -1;
}

tevInt32 SearchBackward(std::u16string_view text, std::u16string_view needle, tevInt32 start) {
  if (needle.size() > text.size()) return -1;
  const std::size_t last = text.size() - needle.size();
  std::size_t at = start < 0 || static_cast<std::size_t>(start) > last
                       ? last
                       : static_cast<std::size_t>(start);
  for (at = text.rfind(needle, at); at != std::u16string_view::npos;
       at = at == 0 ? std::u16string_view::npos : text.rfind(needle, at - 1))
    if (OnBoundaries(text, needle, at)) return static_cast<tevInt32>(at);
  return -1;
}

// The units [first, second) of the character whose UTF-16 form holds unit
// `index`.
std::pair<std::size_t, std::size_t> CharacterAt(std::u16string_view text, tevInt32 index) {
  if (index < 0 || static_cast<std::size_t>(index) >= text.size()) throw tevResult{E_INVALIDARG};
  std::size_t begin = static_cast<std::size_t>(index);
  if (IsTrail(text[begin]) && begin > 0 && IsLead(text[begin - 1])) --begin;
  std::size_t end = begin + 1;
  if (IsLead(text[begin]) && end < text.size() && IsTrail(text[end])) ++end;
  return {begin, end};
}

bool IsOneCodePoint(std::u16string_view text) {
  if (text.size() == 1) return true;
  return text.size() == 2 && IsLead(text[0]) && IsTrail(text[1]);
}

class StringObject final : public Object<ITEVString, kTEVStringIID> {
 public:
  // Provided, so that making one does not first fill it with zeros.
  StringObject() {}

  tevResult TEV_CALL AssignString(_tevUnicodeType type, ITEVString* source) override {
    if (!ValidType(type)) return E_INVALIDARG;
    if (source == nullptr) return E_POINTER;
    return Guard([&] {
      const std::u16string_view text = ReadOther(source);
      Take(type, text.data(), text.size());
      return S_OK;
    });
  }
  tevResult TEV_CALL AssignUTF8(_tevUnicodeType type, const unsigned char* units,
                                tevUInt32 count) override {
    return Assign(type, units, count);
  }
  tevResult TEV_CALL AssignUTF16(_tevUnicodeType type, const unsigned short* units,
                                 tevUInt32 count) override {
    return Assign(type, units, count);
  }
  tevResult TEV_CALL AssignUTF32(_tevUnicodeType type, const tevUInt32* units,
                                 tevUInt32 count) override {
    return Assign(type, units, count);
  }
  tevResult TEV_CALL AssignWCHAR(_tevUnicodeType type, const unsigned short* units,
                                 tevUInt32 count) override {
    return Assign(type, units, count);
  }

  tevResult TEV_CALL ConvertTo(_tevUnicodeType type) override {
    if (!ValidType(type)) return E_INVALIDARG;
    if (Is16Bit(type) && Is16Bit(mType)) {
      mType = type;
      return S_OK;
    }
    if (type == mType) return S_OK;
    return Guard([&] {
      TakeHeldOf(*this, type);
      return S_OK;
    });
  }

  tevResult TEV_CALL ToLower() override { return MapCase(unicode::ToLower); }
  tevResult TEV_CALL ToUpper() override { return MapCase(unicode::ToUpper); }

  tevResult TEV_CALL Duplicate(_tevUnicodeType type, ITEVString** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    if (!ValidType(type)) return E_INVALIDARG;
    return Guard([&] {
      StringObject* made = new StringObject();
      try {
        made->CopyOf(*this, type);
      } catch (...) {
        made->Release();
        throw;
      }
      *copy = made;
      return S_OK;
    });
  }

  tevResult TEV_CALL AppendString(ITEVString* other) override {
    if (other == nullptr) return E_POINTER;
    return Guard([&] {
      const std::u16string_view text = ReadOther(other);
      Extend(text.data(), text.size());
      return S_OK;
    });
  }
  tevResult TEV_CALL AppendUTF8(const unsigned char* units, tevUInt32 count) override {
    return Append(units, count);
  }
  tevResult TEV_CALL AppendUTF16(const unsigned short* units, tevUInt32 count) override {
    return Append(units, count);
  }
  tevResult TEV_CALL AppendUTF32(const tevUInt32* units, tevUInt32 count) override {
    return Append(units, count);
  }
  tevResult TEV_CALL AppendWCHAR(const unsigned short* units, tevUInt32 count) override {
    return Append(units, count);
  }

  tevResult TEV_CALL GetUTF8String(unsigned char** text) override { return GetString(text); }
  tevResult TEV_CALL GetUTF16String(unsigned short** text) override { return GetString(text); }
  tevResult TEV_CALL GetUTF32String(tevUInt32** text) override { return GetString(text); }
  tevResult TEV_CALL GetWCHARString(unsigned short** text) override { return GetString(text); }

  tevUInt32 TEV_CALL GetByteCount() override {
    const std::size_t bytes = (mTexts.Held().units + 1) * WidthOf(mType);
    const std::size_t most = std::numeric_limits<tevUInt32>::max();
    return static_cast<tevUInt32>(bytes < most ? bytes : most);
  }
  tevUInt32 TEV_CALL GetCodePointCount() override {
    if (mType == kTEVUnicodeTypeUTF32) return static_cast<tevUInt32>(mTexts.Held().units);
    tevUInt32 count = 0;
    Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      CheckLength(text.size());
      count = static_cast<tevUInt32>(unicode::CountCodePoints(text));
      return S_OK;
    });
    return count;
  }
  tevUInt32 TEV_CALL GetNumCharacters() override {
    if (Is16Bit(mType)) return static_cast<tevUInt32>(mTexts.Held().units);
    const TextBlock& copy = mTexts.Copy(2);
    if (copy.data != nullptr && !Exposed()) return static_cast<tevUInt32>(copy.units);
    tevUInt32 count = 0;
    Guard([&] {
      std::u16string scratch;
      count = static_cast<tevUInt32>(View(scratch).size());
      return S_OK;
    });
    return count;
  }

  tevResult TEV_CALL CompareString(ITEVString* other, tevInt32* result, tevInt32 flag) override {
    if (other == nullptr || result == nullptr) return E_POINTER;
    return Guard([&] {
      const std::u16string_view operand = ReadOther(other);
      std::u16string scratch;
      *result = CompareTexts(View(scratch), operand, flag);
      return S_OK;
    });
  }
  tevResult TEV_CALL CompareUTF8(const unsigned char* units, tevUInt32 count, tevInt32* result,
                                 tevInt32 flag) override {
    return Compare(units, count, result, flag);
  }
  tevResult TEV_CALL CompareUTF16(const unsigned short* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Compare(units, count, result, flag);
  }
  tevResult TEV_CALL CompareUTF32(const tevUInt32* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Compare(units, count, result, flag);
  }
  tevResult TEV_CALL CompareWCHAR(const unsigned short* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Compare(units, count, result, flag);
  }

  tevResult TEV_CALL FindString(ITEVString* needle, tevInt32 start, tevInt32* position) override {
    return FindOther(needle, start, position, SearchForward);
  }
  tevResult TEV_CALL FindUTF8(const unsigned char* units, tevUInt32 length, tevInt32 start,
                              tevInt32* position) override {
    return Find(units, length, start, position, SearchForward);
  }
  tevResult TEV_CALL FindUTF16(const unsigned short* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Find(units, length, start, position, SearchForward);
  }
  tevResult TEV_CALL FindUTF32(const tevUInt32* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Find(units, length, start, position, SearchForward);
  }
  tevResult TEV_CALL FindWCHAR(const unsigned short* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Find(units, length, start, position, SearchForward);
  }
  tevResult TEV_CALL FindStringReverse(ITEVString* needle, tevInt32 start,
                                       tevInt32* position) override {
    return FindOther(needle, start, position, SearchBackward);
  }
  tevResult TEV_CALL FindUTF8Reverse(const unsigned char* units, tevUInt32 length, tevInt32 start,
                                     tevInt32* position) override {
    return Find(units, length, start, position, SearchBackward);
  }
  tevResult TEV_CALL FindUTF16Reverse(const unsigned short* units, tevUInt32 length,
                                      tevInt32 start, tevInt32* position) override {
    return Find(units, length, start, position, SearchBackward);
  }
  tevResult TEV_CALL FindUTF32Reverse(const tevUInt32* units, tevUInt32 length, tevInt32 start,
                                      tevInt32* position) override {
    return Find(units, length, start, position, SearchBackward);
  }
  tevResult TEV_CALL FindWCHARReverse(const unsigned short* units, tevUInt32 length,
                                      tevInt32 start, tevInt32* position) override {
    return Find(units, length, start, position, SearchBackward);
  }

  tevResult TEV_CALL GetCharacterUTF8(tevInt32 index, unsigned char* units,
                                      tevUInt32* count) override {
    return GetCharacter(index, units, count);
  }
  tevResult TEV_CALL SetCharacterUTF8(tevInt32 index, unsigned char* units,
                                      tevUInt32 count) override {
    return SetCharacter(index, units, count);
  }
  tevResult TEV_CALL GetCharacterUTF16(tevInt32 index, unsigned short* units,
                                       tevUInt32* count) override {
    return GetCharacter(index, units, count);
  }
  tevResult TEV_CALL SetCharacterUTF16(tevInt32 index, unsigned short* units,
                                       tevUInt32 count) override {
    return SetCharacter(index, units, count);
  }
  tevResult TEV_CALL GetCharacterUTF32(tevInt32 index, tevUInt32* value) override {
    tevUInt32 count = 1;
    return GetCharacter(index, value, &count);
  }
  tevResult TEV_CALL SetCharacterUTF32(tevInt32 index, tevUInt32 value) override {
    return SetCharacter(index, &value, 1);
  }

  tevResult TEV_CALL Reserve(tevUInt32 units) override {
    if (units > kMaxUnits) return E_INVALIDARG;
    return Guard([&] {
      const std::size_t width = WidthOf(mType);
      mTexts.Reserve(width, (static_cast<std::size_t>(units) + 1) * width);
      return S_OK;
    });
  }

  tevResult TEV_CALL SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer,
                                       tevUInt32 size) override {
    if (!ValidType(type)) return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    return Guard([&] {
      if (type == kTEVUnicodeTypeUTF8) {
        const std::vector<unsigned char> units = ReadBytes<unsigned char>(buffer, size);
        Take(type, units.data(), units.size());
      } else if (type == kTEVUnicodeTypeUTF32) {
        const std::vector<tevUInt32> units = ReadBytes<tevUInt32>(buffer, size);
        Take(type, AsKernel(units.data()), units.size());
      } else {
        const std::vector<unsigned short> units = ReadBytes<unsigned short>(buffer, size);
        Take(type, AsKernel(units.data()), units.size());
      }
      mExternal = buffer;
      return S_OK;
    });
  }
  tevResult TEV_CALL RemoveExternalBuffer(unsigned char** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    *buffer = mExternal;
    mExternal = nullptr;
    return S_OK;
  }

  _tevUnicodeType TEV_CALL GetUnicodeType() override { return mType; }
  tevInt32 TEV_CALL IsEmpty() override { return mTexts.Held().units == 0 ? 1 : 0; }
  tevResult TEV_CALL Clear() override {
    mTexts.Hold(WidthOf(mType), nullptr, 0);
    Replaced();
    return S_OK;
  }

 private:
  // Whether the held storage was handed out since the text last changed: a
  // caller may have written into it, so the copies are checked against it.
  // Set from getters that may run on several threads at once (the shared
  // strings of the framework are only read), hence atomic.
  bool Exposed() const { return mExposed.load(std::memory_order_relaxed); }
  void Expose() {
    if (!Exposed()) mExposed.store(true, std::memory_order_relaxed);
    if (AsMade()) mAsMade.store(false, std::memory_order_relaxed);
  }

  // Whether the held text is as the object made it, never handed out since
  // it was replaced: then held UTF-8 is well formed. Appending keeps it.
  bool AsMade() const { return mAsMade.load(std::memory_order_relaxed); }

  // Units of another width converted from `in`, the held text of an object
  // (this one or another) whose `asMade` tells whether UTF-8 there is known
  // to be well formed.
  template <class Out, class In>
  static std::size_t ConvertHeld(const In* in, std::size_t count, Out* out, bool asMade) {
    if constexpr (std::is_same_v<In, unsigned char>) {
      if (asMade) return unicode::ConvertWellFormed(in, count, out);
    }
    return unicode::Convert(in, count, out);
  }

  // `body(units, count)` on the held text, in the units of its width.
  template <class Body>
  void WithHeld(Body body) const {
    const TextBlock& held = mTexts.Held();
    if (mType == kTEVUnicodeTypeUTF8) return body(held.data, held.units);
    if (mType == kTEVUnicodeTypeUTF32)
      return body(reinterpret_cast<const char32_t*>(held.data), held.units);
    return body(reinterpret_cast<const char16_t*>(held.data), held.units);
  }

  // The text as UTF-16: the object's own storage when it holds 16-bit text,
  // otherwise converted into `scratch`.
  std::u16string_view View(std::u16string& scratch) const {
    if (Is16Bit(mType))
      return {reinterpret_cast<const char16_t*>(mTexts.Held().data), mTexts.Held().units};
    if (mType == kTEVUnicodeTypeUTF8 && AsMade()) {
      CheckLength(mTexts.Held().units);
      unicode::TranscodeWellFormed(mTexts.Held().data, mTexts.Held().units, scratch);
      return scratch;
    }
    WithHeld([&](const auto* units, std::size_t count) {
      CheckLength(count);
      unicode::Transcode(units, count, scratch);
    });
    return scratch;
  }

  // Replaces the text with `count` units at `units` (of any width; they may
  // be the object's own), held afterwards in `type`; `asMade` when they are
  // an object's held text as it made it. A failure changes nothing.
  template <class Unit>
  void Take(_tevUnicodeType type, const Unit* units, std::size_t count, bool asMade = false) {
    CheckLength(count);
    if (type == kTEVUnicodeTypeUTF8) {
      TakeAs<unsigned char>(units, count, asMade);
    } else if (type == kTEVUnicodeTypeUTF32) {
      TakeAs<char32_t>(units, count, asMade);
    } else {
      TakeAs<char16_t>(units, count, asMade);
    }
    mType = type;
    Replaced();
  }

  // The held text of `source` (possibly this object) held in `type`.
  void TakeHeldOf(const StringObject& source, _tevUnicodeType type) {
    const bool asMade = source.AsMade();
    source.WithHeld([&](const auto* units, std::size_t count) { Take(type, units, count, asMade); });
  }

  // Text of the held width stays as it is when it is well formed (an
  // object's text as it made it is); other text is made on the side first,
  // as it may be the object's own.
  template <class Out, class In>
  void TakeAs(const In* in, std::size_t count, bool asMade) {
    if constexpr (sizeof(In) == sizeof(Out)) {
      if (asMade || unicode::KeptAsIs(in, count)) return mTexts.Hold(sizeof(Out), in, count);
      StorageOf<Out> repaired;
      unicode::Transcode(in, count, repaired);
      CheckLength(repaired.size());
      mTexts.Hold(sizeof(Out), repaired.data(), repaired.size());
    } else {
      Scratch<Out> made(count * unicode::Growth(sizeof(In), sizeof(Out)));
      const std::size_t written = ConvertHeld(in, count, made.Units(), asMade);
      CheckLength(written);
      mTexts.Hold(sizeof(Out), made.Heap(), made.Units(), written);
    }
  }

  // Becomes a copy of `other` held in `type`; text of the held width is
  // copied as it is, and is as made where the other's is.
  void CopyOf(const StringObject& other, _tevUnicodeType type) {
    if (WidthOf(type) != WidthOf(other.mType)) return TakeHeldOf(other, type);
    const bool asMade = other.AsMade();
    const TextBlock& held = other.mTexts.Held();
    mTexts.Hold(WidthOf(type), held.data, held.units);
    mType = type;
    if (!asMade) mAsMade.store(false, std::memory_order_relaxed);
  }

  // The copies and what was handed out belong to the text before a change.
  void Changed() {
    if (Exposed()) mExposed.store(false, std::memory_order_relaxed);
  }

  // A new text, made by the object.
  void Replaced() {
    Changed();
    if (!AsMade()) mAsMade.store(true, std::memory_order_relaxed);
  }

  // Appends units of any width in the held encoding, leaving the text as it
  // was on failure.
  template <class Unit>
  void Extend(const Unit* units, std::size_t count) {
    CheckLength(count);
    if (mType == kTEVUnicodeTypeUTF8) {
      ExtendAs<unsigned char>(units, count);
    } else if (mType == kTEVUnicodeTypeUTF32) {
      ExtendAs<char32_t>(units, count);
    } else {
      ExtendAs<char16_t>(units, count);
    }
    Changed();
  }

  template <class Out, class In>
  void ExtendAs(const In* in, std::size_t count) {
    if constexpr (sizeof(In) == sizeof(Out)) {
      if (unicode::KeptAsIs(in, count)) return AppendHeld(in, count);
      StorageOf<Out> repaired;
      unicode::Transcode(in, count, repaired);
      AppendHeld(repaired.data(), repaired.size());
    } else {
      Scratch<Out> made(count * unicode::Growth(sizeof(In), sizeof(Out)));
      AppendHeld(made.Units(), unicode::Convert(in, count, made.Units()));
    }
  }

  void AppendHeld(const void* units, std::size_t count) {
    CheckLength(mTexts.Held().units + count);
    mTexts.Append(WidthOf(mType), units, count);
  }

  template <class Unit>
  tevResult Assign(_tevUnicodeType type, const Unit* units, tevUInt32 count) {
    if (!ValidType(type)) return E_INVALIDARG;
    return Guard([&] {
      Take(type, AsKernel(units), Measure(units, count));
      return S_OK;
    });
  }

  template <class Unit>
  tevResult Append(const Unit* units, tevUInt32 count) {
    return Guard([&] {
      Extend(AsKernel(units), Measure(units, count));
      return S_OK;
    });
  }

  // The held encoding hands out its own storage; another hands out its copy,
  // made at the first request after a change and kept until the next. Once
  // the held storage is out, a copy is made again at each request and
  // replaces the kept one only when it differs, so that a write into the
  // held text shows while pointers handed out earlier stay valid as long as
  // nothing did.
  template <class Unit>
  tevResult GetString(Unit** text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return Guard([&] {
      if (Width<Unit>::Holds(mType)) {
        Expose();
        *text = reinterpret_cast<Unit*>(mTexts.Held().data);
        return S_OK;
      }
      using Kernel = typename Width<Unit>::Kernel;
      if (mTexts.Copy(sizeof(Unit)).data == nullptr) {
        WithHeld([&](const auto* units, std::size_t count) { MakeCopy<Kernel>(units, count); });
      } else if (Exposed()) {
        WithHeld([&](const auto* units, std::size_t count) { RenewCopy<Kernel>(units, count); });
      }
      *text = reinterpret_cast<Unit*>(mTexts.Copy(sizeof(Unit)).data);
      return S_OK;
    });
  }

  // A copy in another width, made in place inside the object when the most
  // it can take fits there. The held width has no copy, so its
  // instantiations are never called.
  template <class Out, class In>
  void MakeCopy(const In* in, std::size_t count) {
    if constexpr (sizeof(In) != sizeof(Out)) {
      CheckLength(count);
      const std::size_t most = count * unicode::Growth(sizeof(In), sizeof(Out));
      if (Out* inside = mTexts.CopyInside<Out>(most)) {
        const std::size_t written = ConvertHeld(in, count, inside, AsMade());
        CheckLength(written);
        return mTexts.KeepCopyInside(sizeof(Out), written);
      }
      Scratch<Out> made(most);
      const std::size_t written = ConvertHeld(in, count, made.Units(), AsMade());
      CheckLength(written);
      mTexts.KeepCopy(sizeof(Out), made.Heap(), made.Units(), written);
    }
  }

  template <class Out, class In>
  void RenewCopy(const In* in, std::size_t count) {
    if constexpr (sizeof(In) != sizeof(Out)) {
      CheckLength(count);
      Scratch<Out> made(count * unicode::Growth(sizeof(In), sizeof(Out)));
      const std::size_t written = unicode::Convert(in, count, made.Units());
      CheckLength(written);
      const TextBlock& kept = mTexts.Copy(sizeof(Out));
      if (written == kept.units && std::memcmp(kept.data, made.Units(), written * sizeof(Out)) == 0)
        return;
      mTexts.KeepCopy(sizeof(Out), made.Heap(), made.Units(), written);
    }
  }

  template <class Unit>
  tevResult Compare(const Unit* units, tevUInt32 count, tevInt32* result, tevInt32 flag) {
    if (result == nullptr) return E_POINTER;
    return Guard([&] {
      const std::u16string operand = Read(units, count);
      std::u16string scratch;
      *result = CompareTexts(View(scratch), operand, flag);
      return S_OK;
    });
  }

  using Search = tevInt32 (*)(std::u16string_view, std::u16string_view, tevInt32);

  template <class Unit>
  tevResult Find(const Unit* units, tevUInt32 length, tevInt32 start, tevInt32* position,
                 Search search) {
    if (position == nullptr) return E_POINTER;
    *position = -1;
    return Guard([&] {
      const std::u16string needle = Read(units, length);
      std::u16string scratch;
      *position = search(View(scratch), needle, start);
      return S_OK;
    });
  }

  tevResult FindOther(ITEVString* needle, tevInt32 start, tevInt32* position, Search search) {
    if (position == nullptr || needle == nullptr) return E_POINTER;
    *position = -1;
    return Guard([&] {
      const std::u16string_view text = ReadOther(needle);
      std::u16string scratch;
      *position = search(View(scratch), text, start);
      return S_OK;
    });
  }

  template <class Unit>
  tevResult GetCharacter(tevInt32 index, Unit* units, tevUInt32* count) {
    if (units == nullptr || count == nullptr) return E_POINTER;
    return Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      const auto bounds = CharacterAt(text, index);
      const std::u16string_view piece = text.substr(bounds.first, bounds.second - bounds.first);
      typename Width<Unit>::Storage character;
      unicode::Transcode(piece.data(), piece.size(), character);
      const std::size_t room = *count;
      *count = static_cast<tevUInt32>(character.size());
      if (character.size() > room) return TYPE_E_BUFFERTOOSMALL;
      for (std::size_t i = 0; i < character.size(); ++i) units[i] = static_cast<Unit>(character[i]);
      return S_OK;
    });
  }

  template <class Unit>
  tevResult SetCharacter(tevInt32 index, const Unit* units, tevUInt32 count) {
    if (units == nullptr) return E_POINTER;
    return Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      const auto bounds = CharacterAt(text, index);
      const std::u16string character = Read(units, count);
      if (!IsOneCodePoint(character)) return E_INVALIDARG;
      std::u16string edited;
      edited.reserve(text.size() - (bounds.second - bounds.first) + character.size());
      edited.append(text.substr(0, bounds.first));
      edited.append(character);
      edited.append(text.substr(bounds.second));
      Take(mType, edited.data(), edited.size());
      return S_OK;
    });
  }

  using CaseMap = std::u16string (*)(std::u16string_view);

  tevResult MapCase(CaseMap map) {
    return Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      CheckLength(text.size());
      const std::u16string mapped = map(text);
      Take(mType, mapped.data(), mapped.size());  // full mappings can grow the text
      return S_OK;
    });
  }

  _tevUnicodeType mType = kTEVUnicodeTypeUTF16;
  std::atomic<bool> mExposed{false};
  std::atomic<bool> mAsMade{true};
  unsigned char* mExternal = nullptr;
  TextStorage mTexts;
};

}  // namespace

tevResult CreateStringObject(const _tevUID& iid, void** object) {
  return CreateObject<StringObject>(iid, object);
}

}  // namespace tev

bool TEVUseUnicodeKernels(const char* name) { return tev::unicode::Use(name); }

const char* TEVUnicodeKernelsInUse() { return tev::unicode::Active().name; }
