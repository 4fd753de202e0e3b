// The reference host's string object: one text held in one of the four
// encodings, converted, compared and case-mapped with ICU.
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
// - A getter of another encoding hands out a converted copy that the object
//   owns; repeated calls keep handing out the same copy while the text is
//   unchanged, and any change of the text frees it.
// - Comparison results are -1, 0 or 1. Flag nonzero: code point order;
//   flag 0: code point order after full case folding.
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
// - Reserve takes units of the held encoding. Clear empties the text and
//   keeps the encoding and any remembered external buffer.
// - Input or held text longer than 0x7FFFFFFF units is refused with
//   E_INVALIDARG: positions are 32-bit signed. GetCodePointCount and
//   GetNumCharacters answer 0 when memory runs out while they convert.

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TEVClasses.h"
#include "TEVObject.h"

namespace tev {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;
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

void Check(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) throw tevResult{E_FAIL};
}

int32_t IcuLength(std::size_t units) {
  if (units > kMaxUnits) throw tevResult{E_INVALIDARG};
  return static_cast<int32_t>(units);
}

// Runs an ICU call that writes `CharT` units: first into room for `guess`
// units, then, if ICU asks for more, once more into exactly that room.
template <class CharT, class Call>
std::basic_string<CharT> Produce(std::size_t guess, Call call) {
  std::basic_string<CharT> out(guess < kMaxUnits ? guess : kMaxUnits, CharT());
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = call(&out[0], static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), CharT());
    status = U_ZERO_ERROR;
    length = call(&out[0], static_cast<int32_t>(out.size()), &status);
  }
  Check(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool ValidType(_tevUnicodeType type) {
  return type >= kTEVUnicodeTypeUTF8 && type <= kTEVUnicodeTypeWCHAR;
}

bool Is16Bit(_tevUnicodeType type) {
  return type == kTEVUnicodeTypeUTF16 || type == kTEVUnicodeTypeWCHAR;
}

// One code unit width: how its text becomes UTF-16 and back, and where the
// object keeps it.
template <class Unit>
struct Codec;

template <>
struct Codec<unsigned char> {
  using Storage = std::string;
  static bool Holds(_tevUnicodeType type) { return type == kTEVUnicodeTypeUTF8; }
  static std::u16string Decode(const unsigned char* units, std::size_t count) {
    if (count == 0) return {};
    const int32_t length = IcuLength(count);
    return Produce<char16_t>(count, [&](char16_t* out, int32_t room, UErrorCode* status) {
      int32_t written = 0;
      u_strFromUTF8WithSub(out, room, &written, reinterpret_cast<const char*>(units), length,
                           kReplacement, nullptr, status);
      return written;
    });
  }
  static Storage Encode(std::u16string_view text) {
    if (text.empty()) return {};
    const int32_t length = IcuLength(text.size());
    return Produce<char>(text.size(), [&](char* out, int32_t room, UErrorCode* status) {
      int32_t written = 0;
      u_strToUTF8WithSub(out, room, &written, text.data(), length, kReplacement, nullptr, status);
      return written;
    });
  }
};

template <>
struct Codec<unsigned short> {
  using Storage = std::u16string;
  static bool Holds(_tevUnicodeType type) { return Is16Bit(type); }
  static std::u16string Decode(const unsigned short* units, std::size_t count) {
    IcuLength(count);
    return std::u16string(units, units + count);
  }
  static Storage Encode(std::u16string_view text) { return Storage(text); }
};

template <>
struct Codec<tevUInt32> {
  using Storage = std::u32string;
  static bool Holds(_tevUnicodeType type) { return type == kTEVUnicodeTypeUTF32; }
  static std::u16string Decode(const tevUInt32* units, std::size_t count) {
    if (count == 0) return {};
    const int32_t length = IcuLength(count);
    return Produce<char16_t>(count, [&](char16_t* out, int32_t room, UErrorCode* status) {
      int32_t written = 0;
      u_strFromUTF32WithSub(out, room, &written, reinterpret_cast<const UChar32*>(units), length,
                            kReplacement, nullptr, status);
      return written;
    });
  }
  static Storage Encode(std::u16string_view text) {
    if (text.empty()) return {};
    const int32_t length = IcuLength(text.size());
    return Produce<char32_t>(text.size(), [&](char32_t* out, int32_t room, UErrorCode* status) {
      int32_t written = 0;
      u_strToUTF32WithSub(reinterpret_cast<UChar32*>(out), room, &written, text.data(), length,
                          kReplacement, nullptr, status);
      return written;
    });
  }
};

// Units of input text: up to `count` or the first zero unit.
template <class Unit>
std::size_t Measure(const Unit* units, tevUInt32 count) {
  if (units == nullptr) return 0;
  std::size_t length = 0;
  while (length < count && units[length] != 0) ++length;
  return length;
}

template <class Unit>
std::u16string Read(const Unit* units, tevUInt32 count) {
  return Codec<Unit>::Decode(units, Measure(units, count));
}

// Units of `Unit` in a byte buffer of any alignment, up to the first zero
// unit or the last whole unit.
template <class Unit>
std::u16string ReadBytes(const unsigned char* bytes, tevUInt32 size) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at + sizeof(Unit) <= size; at += sizeof(Unit)) {
    Unit unit;
    std::memcpy(&unit, bytes + at, sizeof unit);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Codec<Unit>::Decode(units.data(), units.size());
}

// Another object's text, read through its interface only.
std::u16string ReadOther(ITEVString* other) {
  if (other == nullptr) throw tevResult{E_POINTER};
  unsigned short* units = nullptr;
  const tevResult got = other->GetUTF16String(&units);
  if (TEV_FAILED(got)) throw got;
  if (units == nullptr) throw tevResult{E_POINTER};
  return Read(units, std::numeric_limits<tevUInt32>::max());
}

// One string per unit width; the object keeps its text in one of them and
// the copies it hands out in the others.
struct Strings {
  std::string utf8;
  std::u16string utf16;
  std::u32string utf32;

  template <class Unit>
  typename Codec<Unit>::Storage& Of() {
    if constexpr (sizeof(Unit) == 1) {
      return utf8;
    } else if constexpr (sizeof(Unit) == 2) {
      return utf16;
    } else {
      return utf32;
    }
  }
};

tevInt32 Sign(int32_t value) { return (value > 0) - (value < 0); }

tevInt32 CompareTexts(std::u16string_view held, std::u16string_view operand, tevInt32 flag) {
  const int32_t heldLength = IcuLength(held.size());
  const int32_t operandLength = IcuLength(operand.size());
  if (flag != 0)
    return Sign(u_strCompare(held.data(), heldLength, operand.data(), operandLength, true));
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order =
      u_strCaseCompare(held.data(), heldLength, operand.data(), operandLength,
                       U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
  Check(status);
  return Sign(order);
}

// A match at `at` that would split a surrogate pair of the text is none.
bool OnBoundaries(std::u16string_view text, std::u16string_view needle, std::size_t at) {
  if (needle.empty()) return true;
  const std::size_t end = at + needle.size();
  if (U16_IS_TRAIL(needle.front()) && at > 0 && U16_IS_LEAD(text[at - 1])) return false;
  if (U16_IS_LEAD(needle.back()) && end < text.size() && U16_IS_TRAIL(text[end])) return false;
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
  if (U16_IS_TRAIL(text[begin]) && begin > 0 && U16_IS_LEAD(text[begin - 1])) --begin;
  std::size_t end = begin + 1;
  if (U16_IS_LEAD(text[begin]) && end < text.size() && U16_IS_TRAIL(text[end])) ++end;
  return {begin, end};
}

bool IsOneCodePoint(std::u16string_view text) {
  if (text.size() == 1) return true;
  return text.size() == 2 && U16_IS_LEAD(text[0]) && U16_IS_TRAIL(text[1]);
}

class StringObject final : public Object<ITEVString, kTEVStringIID> {
 public:
  tevResult TEV_CALL AssignString(_tevUnicodeType type, ITEVString* source) override {
    if (!ValidType(type)) return E_INVALIDARG;
    if (source == nullptr) return E_POINTER;
    return Guard([&] {
      Commit(type, ReadOther(source));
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
      std::u16string scratch;
      Commit(type, View(scratch));
      return S_OK;
    });
  }

  tevResult TEV_CALL ToLower() override { return MapCase(u_strToLower); }
  tevResult TEV_CALL ToUpper() override { return MapCase(u_strToUpper); }

  tevResult TEV_CALL Duplicate(_tevUnicodeType type, ITEVString** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    if (!ValidType(type)) return E_INVALIDARG;
    return Guard([&] {
      StringObject* made = new StringObject();
      try {
        if (type == mType) {
          made->mHeld = mHeld;
          made->mType = mType;
        } else {
          std::u16string scratch;
          made->Commit(type, View(scratch));
        }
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
      Extend(ReadOther(other));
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
    std::size_t bytes = 0;
    if (mType == kTEVUnicodeTypeUTF8) {
      bytes = mHeld.utf8.size() + 1;
    } else if (mType == kTEVUnicodeTypeUTF32) {
      bytes = (mHeld.utf32.size() + 1) * 4;
    } else {
      bytes = (mHeld.utf16.size() + 1) * 2;
    }
    const std::size_t most = std::numeric_limits<tevUInt32>::max();
    return static_cast<tevUInt32>(bytes < most ? bytes : most);
  }
  tevUInt32 TEV_CALL GetCodePointCount() override {
    if (mType == kTEVUnicodeTypeUTF32) return static_cast<tevUInt32>(mHeld.utf32.size());
    tevUInt32 count = 0;
    Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      count = static_cast<tevUInt32>(u_countChar32(text.data(), IcuLength(text.size())));
      return S_OK;
    });
    return count;
  }
  tevUInt32 TEV_CALL GetNumCharacters() override {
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
      const std::u16string operand = ReadOther(other);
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
      if (mType == kTEVUnicodeTypeUTF8) {
        mHeld.utf8.reserve(units);
      } else if (mType == kTEVUnicodeTypeUTF32) {
        mHeld.utf32.reserve(units);
      } else {
        mHeld.utf16.reserve(units);
      }
      return S_OK;
    });
  }

  tevResult TEV_CALL SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer,
                                       tevUInt32 size) override {
    if (!ValidType(type)) return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    return Guard([&] {
      if (type == kTEVUnicodeTypeUTF8) {
        Commit(type, ReadBytes<unsigned char>(buffer, size));
      } else if (type == kTEVUnicodeTypeUTF32) {
        Commit(type, ReadBytes<tevUInt32>(buffer, size));
      } else {
        Commit(type, ReadBytes<unsigned short>(buffer, size));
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
  tevInt32 TEV_CALL IsEmpty() override {
    return mHeld.utf8.empty() && mHeld.utf16.empty() && mHeld.utf32.empty() ? 1 : 0;
  }
  tevResult TEV_CALL Clear() override {
    mHeld = Strings();
    mCopies = Strings();
    return S_OK;
  }

 private:
  // The text as UTF-16: the object's own storage when it holds 16-bit text,
  // otherwise converted into `scratch`.
  std::u16string_view View(std::u16string& scratch) const {
    if (mType == kTEVUnicodeTypeUTF8) {
      scratch = Codec<unsigned char>::Decode(
          reinterpret_cast<const unsigned char*>(mHeld.utf8.data()), mHeld.utf8.size());
      return scratch;
    }
    if (mType == kTEVUnicodeTypeUTF32) {
      scratch = Codec<tevUInt32>::Decode(reinterpret_cast<const tevUInt32*>(mHeld.utf32.data()),
                                         mHeld.utf32.size());
      return scratch;
    }
    return mHeld.utf16;
  }

  // Replaces the text, held afterwards in `type`. Builds the new storage
  // before giving up the old, so a failure changes nothing; `text` may view
  // the old storage.
  void Commit(_tevUnicodeType type, std::u16string_view text) {
    Strings fresh;
    if (type == kTEVUnicodeTypeUTF8) {
      fresh.utf8 = Codec<unsigned char>::Encode(text);
    } else if (type == kTEVUnicodeTypeUTF32) {
      fresh.utf32 = Codec<tevUInt32>::Encode(text);
    } else {
      fresh.utf16 = Codec<unsigned short>::Encode(text);
    }
    mHeld = std::move(fresh);
    mType = type;
    mCopies = Strings();
  }

  // Appends in the held encoding, leaving the text as it was on failure.
  void Extend(std::u16string_view text) {
    if (mType == kTEVUnicodeTypeUTF8) {
      const std::string tail = Codec<unsigned char>::Encode(text);
      IcuLength(mHeld.utf8.size() + tail.size());
      mHeld.utf8 += tail;
    } else if (mType == kTEVUnicodeTypeUTF32) {
      const std::u32string tail = Codec<tevUInt32>::Encode(text);
      IcuLength(mHeld.utf32.size() + tail.size());
      mHeld.utf32 += tail;
    } else {
      IcuLength(mHeld.utf16.size() + text.size());
      mHeld.utf16 += text;
    }
    mCopies = Strings();
  }

  template <class Unit>
  tevResult Assign(_tevUnicodeType type, const Unit* units, tevUInt32 count) {
    if (!ValidType(type)) return E_INVALIDARG;
    return Guard([&] {
      Commit(type, Read(units, count));
      return S_OK;
    });
  }

  template <class Unit>
  tevResult Append(const Unit* units, tevUInt32 count) {
    return Guard([&] {
      Extend(Read(units, count));
      return S_OK;
    });
  }

  template <class Unit>
  tevResult GetString(Unit** text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return Guard([&] {
      using Storage = typename Codec<Unit>::Storage;
      if (Codec<Unit>::Holds(mType)) {
        *text = reinterpret_cast<Unit*>(&mHeld.Of<Unit>()[0]);
        return S_OK;
      }
      std::u16string scratch;
      Storage fresh = Codec<Unit>::Encode(View(scratch));
      // Reconverted every time, since a caller may write into the held
      // storage; the copy is only replaced when it differs, so that pointers
      // handed out earlier stay valid while the text is unchanged.
      Storage& copy = mCopies.Of<Unit>();
      if (copy != fresh) copy = std::move(fresh);
      *text = reinterpret_cast<Unit*>(&copy[0]);
      return S_OK;
    });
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
      const std::u16string text = ReadOther(needle);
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
      const auto character =
          Codec<Unit>::Encode(text.substr(bounds.first, bounds.second - bounds.first));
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
      Commit(mType, edited);
      return S_OK;
    });
  }

  using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

  tevResult MapCase(CaseMap map) {
    return Guard([&] {
      std::u16string scratch;
      const std::u16string_view text = View(scratch);
      const int32_t length = IcuLength(text.size());
      const std::u16string mapped =
          Produce<char16_t>(text.size(), [&](char16_t* out, int32_t room, UErrorCode* status) {
            return map(out, room, text.data(), length, "", status);
          });
      Commit(mType, mapped);
      return S_OK;
    });
  }

  _tevUnicodeType mType = kTEVUnicodeTypeUTF16;
  Strings mHeld;
  Strings mCopies;
  unsigned char* mExternal = nullptr;
};

}  // namespace

tevResult CreateStringObject(const _tevUID& iid, void** object) {
  return CreateObject<StringObject>(iid, object);
}

}  // namespace tev
