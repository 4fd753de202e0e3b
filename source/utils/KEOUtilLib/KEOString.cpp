// KEOString: every member measures its operand at most once and makes one
// call on the held host object; the wrapper never copies text itself.

#include "KEOUtilLib/KEOString.h"

#include <cstdint>
#include <cstring>

#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"

namespace KEO {
namespace {

// The host operations for text of one code unit width.
template <class Unit>
struct HostText;

// The unit type of a text picks its host methods and default encoding here at compile time. The
// templates below are therefore written once for the three widths, and a unit type without a
// specialization does not compile.
template <>
struct HostText<unsigned char> {
  static constexpr _tevUnicodeType kEncoding = kTEVUnicodeTypeUTF8;
  static constexpr auto Assign = &ITEVString::AssignUTF8;
  static constexpr auto Append = &ITEVString::AppendUTF8;
  static constexpr auto Compare = &ITEVString::CompareUTF8;
  static constexpr auto Find = &ITEVString::FindUTF8;
  static constexpr auto FindReverse = &ITEVString::FindUTF8Reverse;
};

template <>
struct HostText<unsigned short> {
  static constexpr _tevUnicodeType kEncoding = kTEVUnicodeTypeUTF16;
  static constexpr auto Assign = &ITEVString::AssignUTF16;
  static constexpr auto Append = &ITEVString::AppendUTF16;
  static constexpr auto Compare = &ITEVString::CompareUTF16;
  static constexpr auto Find = &ITEVString::FindUTF16;
  static constexpr auto FindReverse = &ITEVString::FindUTF16Reverse;
};

template <>
struct HostText<tevUInt32> {
  static constexpr _tevUnicodeType kEncoding = kTEVUnicodeTypeUTF32;
  static constexpr auto Assign = &ITEVString::AssignUTF32;
  static constexpr auto Append = &ITEVString::AppendUTF32;
  static constexpr auto Compare = &ITEVString::CompareUTF32;
  static constexpr auto Find = &ITEVString::FindUTF32;
  static constexpr auto FindReverse = &ITEVString::FindUTF32Reverse;
};

// A length as the interface counts it; one below the largest count, so
// that the count with the terminator still fits.
tevUInt32 CountOf(std::size_t length) {
  // Callers add one for the terminator. With 0xFFFFFFFE that sum is 0xFFFFFFFF; one more and it
  // would wrap to a count of 0.
  constexpr std::size_t kLongest = 0xFFFFFFFEu;
  // The comparison is made on the full size_t before narrowing. On a 64-bit platform a length of
  // 2^32 + 5 thus becomes 0xFFFFFFFE, where a bare cast would give 5.
  return static_cast<tevUInt32>(length < kLongest ? length : kLongest);
}

#if defined(__GNUC__) || defined(__clang__)
// The word holding the terminator is read whole, also past the end of the
// text's allocation: an aligned word never crosses into another page. The
// address sanitizer would call that an overflow, so it does not see this
// function, and the word is read through a type that may alias any unit.
#define KEO_READS_WHOLE_WORDS __attribute__((no_sanitize_address))
using Word = std::uint64_t __attribute__((may_alias));

// Units before the first zero unit of 16- or 32-bit text, a word at a time
// from the first aligned word on: a word holds a zero unit exactly when
// subtracting one from every unit borrows into a unit whose top bit was
// clear.
template <class Unit>
KEO_READS_WHOLE_WORDS std::size_t WideLength(const Unit* text) {
  // One in the lowest bit of each unit: four 16-bit units or two 32-bit units to a word.
  constexpr Word kOnes = sizeof(Unit) == 2 ? 0x0001000100010001u : 0x0000000100000001u;
  // The top bit of each unit, the ones shifted by 15 or 31: 0x8000800080008000 for 16-bit text,
  // 0x8000000080000000 for 32-bit text.
  constexpr Word kTops = kOnes << (8 * sizeof(Unit) - 1);
  const Unit* at = text;
  // Units ahead of the first 8-byte boundary are tested singly, because only aligned words may be
  // read past the end of the text. From an address ending in 2, three 16-bit units are tested
  // before the word loop starts at the address ending in 8.
  for (; reinterpret_cast<std::uintptr_t>(at) % sizeof(Word) != 0; ++at)
    if (*at == 0) return static_cast<std::size_t>(at - text);
  for (;; at += sizeof(Word) / sizeof(Unit)) {
    const Word word = *reinterpret_cast<const Word*>(at);
    // A 16-bit unit 0x0000 becomes 0xFFFF and keeps its top bit through the mask; 0x0041 becomes
    // 0x0040 and drops out; 0x8001 becomes 0x8000 but is removed by ~word. The borrow from a zero
    // unit can also mark a 0x0001 in the next higher unit. The mask therefore proves only that the
    // word holds a zero, and the plain loop after it finds which unit is the first.
    if (((word - kOnes) & ~word & kTops) != 0) break;
  }
  while (*at != 0) ++at;
  return static_cast<std::size_t>(at - text);
}
#else
// Without the two attributes the text is measured unit by unit, and no unit behind the terminator
// is read.
template <class Unit>
std::size_t WideLength(const Unit* text) {
  const Unit* at = text;
  while (*at != 0) ++at;
  return static_cast<std::size_t>(at - text);
}
#endif

// Units before the first zero unit; a null text has length 0.
tevUInt32 LengthOf(const unsigned char* text) {
  // For a null text, callers that add one for the terminator hand the host a null pointer with a
  // count of 1; FindText, which adds nothing, hands over a count of 0.
  return text == nullptr ? 0 : CountOf(std::strlen(reinterpret_cast<const char*>(text)));
}

template <class Unit>
tevUInt32 LengthOf(const Unit* text) {
  return text == nullptr ? 0 : CountOf(WideLength(text));
}

ITEVInstanceFactory* StringFactory() {
  // Read once into a local, so that the pointer tested is the pointer returned.
  ITEVInstanceFactory* factory = detail::gStringFactory;
  if (factory == nullptr) throw KEO_E_NOT_INITIALIZED;
  return factory;
}

// Makes a new host string into `*out`. Throws the host's failure; with
// `requireObject`, also KEO_E_NOT_INITIALIZED when the host made none.
void CreateHostString(ITEVString** out, bool requireObject) {
  // Throws before `*out` is touched when the library has no string factory.
  ITEVInstanceFactory* factory = StringFactory();
  // The factory is passed as its own first argument, where the component factory in
  // KEOIdentifiers.cpp takes a class ID.
  KEO_THROW_IF_FAILED(
      factory->CreateInstance(factory, nullptr, kTEVStringIID, reinterpret_cast<void**>(out)));
  // A success code alone does not prove that there is an object. Callers about to use the pointer
  // ask for this check; CreateString does not and lets the null through.
  if (requireObject && *out == nullptr) throw KEO_E_NOT_INITIALIZED;
}

// The object a wrapper holds; KEO_E_NOT_INITIALIZED without one.
ITEVString* Held(const KEOString& string) {
  // Members that need an object go through this check, so a default-constructed wrapper makes them
  // throw instead of calling through null.
  if (string.mString == nullptr) throw KEO_E_NOT_INITIALIZED;
  return string.mString;
}

// A new host string filled by `fill`; released again if filling throws, so
// that a failed constructor leaves no object behind.
template <class Fill>
ITEVString* NewHostString(Fill fill) {
  HostObjectRef<ITEVString> made;
  CreateHostString(made.Put(), true);
  fill(made.Get());
  // Detach passes the reference on to the caller; without it `made` would release the new string
  // on return.
  return made.Detach();
}

template <class Unit>
ITEVString* NewHostStringFromText(const Unit* text) {
  return NewHostString([text](ITEVString* string) {
    const tevUInt32 length = LengthOf(text);
    // The count includes the terminator: UTF-8 "abc" is assigned as 4 units.
    KEO_THROW_IF_FAILED((string->*HostText<Unit>::Assign)(HostText<Unit>::kEncoding, text, length + 1));
  });
}

// Assign and SetExternalBuffer: need the string factory even when an object
// is held, and create one when there is none.
ITEVString* HeldOrCreated(KEOString& string) {
  // Called only for its throw; the factory it returns is not needed here.
  StringFactory();
  // The new object goes straight into the wrapper. An object already held is kept and refilled, so
  // whoever else holds it sees the new text.
  if (string.mString == nullptr) CreateHostString(&string.mString, true);
  return string.mString;
}

template <class Unit>
tevInt32 CompareResult(const KEOString& string, const Unit* text) {
  const tevUInt32 length = LengthOf(text);
  ITEVString* held = Held(string);
  tevInt32 result = 0;
  // The ordering comes back through `result` and the return code tells only whether the comparison
  // worked. A negative `result` therefore means "less" and does not throw.
  KEO_THROW_IF_FAILED((held->*HostText<Unit>::Compare)(text, length + 1, &result, 1));
  return result;
}

tevInt32 CompareResult(const KEOString& string, ITEVString* other) {
  ITEVString* held = Held(string);
  tevInt32 result = 0;
  KEO_THROW_IF_FAILED(held->CompareString(other, &result, 1));
  return result;
}

tevInt32 CompareResult(const KEOString& string, const KEOString& other) {
  // The right operand is checked first; either side without an object throws
  // KEO_E_NOT_INITIALIZED.
  ITEVString* operand = Held(other);
  // The argument is exactly an ITEVString*, so this picks the overload above. The template would
  // take ITEVString as a unit type, for which there is no HostText.
  return CompareResult(string, operand);
}

// Unlike CompareResult, this measures nothing and adds no terminator: the count and the flag are
// the caller's.
template <class Unit>
tevInt32 CompareUnits(const KEOString& string, const Unit* units, tevUInt32 count, tevInt32 flag) {
  ITEVString* held = Held(string);
  tevInt32 result = 0;
  KEO_THROW_IF_FAILED((held->*HostText<Unit>::Compare)(units, count, &result, flag));
  return result;
}

// The host method is a parameter because the forward and reverse searches differ in nothing else.
template <class Unit, class Operation>
tevInt32 FindText(const KEOString& string, Operation operation, const Unit* text, tevInt32 start) {
  // Stays -1 if the host reports success without storing a position.
  tevInt32 position = -1;
  ITEVString* held = Held(string);
  const tevUInt32 length = LengthOf(text);
  // The length goes without the terminator, unlike in comparing, assigning and appending: "abc" is
  // searched as 3 units, since a counted zero unit would belong to the text looked for.
  KEO_THROW_IF_FAILED((held->*operation)(text, length, start, &position));
  return position;
}

tevInt32 FindObject(const KEOString& string,
                    tevResult (TEV_CALL ITEVString::*operation)(ITEVString*, tevInt32, tevInt32*),
                    ITEVString* needle, tevInt32 start) {
  tevInt32 position = -1;
  ITEVString* held = Held(string);
  KEO_THROW_IF_FAILED((held->*operation)(needle, start, &position));
  return position;
}

template <class Unit>
void AppendUnits(KEOString& string, const Unit* units, tevUInt32 count) {
  // Appending does not create a missing object, as assigning does; an empty wrapper throws.
  ITEVString* held = Held(string);
  KEO_THROW_IF_FAILED((held->*HostText<Unit>::Append)(units, count));
}

template <class Unit>
void AppendText(KEOString& string, const Unit* text) {
  // The terminator is counted, as in assigning: UTF-8 "ab" is appended with a count of 3.
  AppendUnits(string, text, LengthOf(text) + 1);
}

// The unit width picks the host method while `type` is passed on as given, so 16-bit units can be
// labelled with a type other than UTF-16.
template <class Unit>
void AssignUnits(KEOString& string, _tevUnicodeType type, const Unit* units, tevUInt32 count) {
  ITEVString* held = HeldOrCreated(string);
  KEO_THROW_IF_FAILED((held->*HostText<Unit>::Assign)(type, units, count));
}

template <class Unit>
KEOString TextPlus(const Unit* left, const KEOString& right) {
  // The result starts as a new string in the encoding of the left text, and the right side is
  // appended to it.
  KEOString result(left);
  result += right;
  return result;
}

template <class Right>
KEOString StringPlus(const KEOString& left, const Right& right) {
  // The copy constructor duplicates the host string, so the append leaves `left` as it was. A
  // `left` without an object throws here.
  KEOString result(left);
  result += right;
  return result;
}

}  // namespace

// Construction and destruction.

KEOString::KEOString() : mString(nullptr), mOwned(1) {}

// Adds no reference. With a nonzero `owned` the wrapper takes over the caller's reference and the
// destructor releases it; with 0 it only borrows. GenerateUMIDFromFileContent passes 0, so its
// ConvertTo works on the caller's own object and the reference count stays the same.
KEOString::KEOString(ITEVString* string, tevInt32 owned) : mString(string), mOwned(owned) {}

// Duplicates the text in the source's own encoding instead of sharing the object. A source without
// an object throws, so a default-constructed string cannot be copied.
KEOString::KEOString(const KEOString& other) : mString(nullptr), mOwned(1) {
  ITEVString* source = Held(other);
  const _tevUnicodeType encoding = source->GetUnicodeType();
  KEO_THROW_IF_FAILED(source->Duplicate(encoding, &mString));
}

// The host string is complete before the wrapper takes it. If filling fails, NewHostString has
// already released the object, which matters because no destructor runs for a wrapper whose
// constructor threw.
KEOString::KEOString(const unsigned char* text) : mString(NewHostStringFromText(text)), mOwned(1) {}

KEOString::KEOString(const unsigned short* text)
    : mString(NewHostStringFromText(text)), mOwned(1) {}

KEOString::KEOString(const tevUInt32* text) : mString(NewHostStringFromText(text)), mOwned(1) {}

// Gives a view of `string` in the wanted encoding. When the encoding already matches, the object
// itself is shared, and changes made through this wrapper, such as ToLower, show in the caller's
// string; otherwise a separate converted string is made.
KEOString::KEOString(_tevUnicodeType type, ITEVString* string) : mString(nullptr), mOwned(1) {
  if (string == nullptr) throw KEO_E_NOT_INITIALIZED;
  if (string->GetUnicodeType() == type) {
    mString = string;
    // The destructor releases one reference, so the shared object needs one of its own; without it
    // the caller's reference would be given up.
    mString->AddRef();
    return;
  }
  mString = NewHostString(
      [type, string](ITEVString* made) { KEO_THROW_IF_FAILED(made->AssignString(type, string)); });
}

KEOString::~KEOString() {
  if (mString != nullptr && mOwned != 0) mString->Release();
}

// Assignment.

KEOString& KEOString::operator=(const KEOString& other) {
  // Copies text and encoding into the object this wrapper holds and does not swap pointers. An
  // `other` without an object throws before anything is changed or created.
  ITEVString* source = Held(other);
  return Assign(source->GetUnicodeType(), source);
}

// The pointer is not adopted: its text is assigned, and the caller keeps its reference.
KEOString& KEOString::operator=(ITEVString* string) {
  if (string == nullptr) throw KEO_E_NOT_INITIALIZED;
  return Assign(string->GetUnicodeType(), string);
}

KEOString& KEOString::operator=(const unsigned char* text) {
  return Assign(kTEVUnicodeTypeUTF8, text, LengthOf(text) + 1);
}

KEOString& KEOString::operator=(const unsigned short* text) {
  return Assign(kTEVUnicodeTypeUTF16, text, LengthOf(text) + 1);
}

KEOString& KEOString::operator=(const tevUInt32* text) {
  return Assign(kTEVUnicodeTypeUTF32, text, LengthOf(text) + 1);
}

// Works on a default-constructed wrapper, which gets its object here. On a borrowing wrapper it
// overwrites the borrowed string itself.
KEOString& KEOString::Assign(_tevUnicodeType type, ITEVString* string) {
  ITEVString* held = HeldOrCreated(*this);
  KEO_THROW_IF_FAILED(held->AssignString(type, string));
  return *this;
}

// The count is passed on as given; a caller that wants the terminator included counts it, as the
// operators above do with length + 1.
KEOString& KEOString::Assign(_tevUnicodeType type, const unsigned char* units, tevUInt32 count) {
  AssignUnits(*this, type, units, count);
  return *this;
}

KEOString& KEOString::Assign(_tevUnicodeType type, const unsigned short* units, tevUInt32 count) {
  AssignUnits(*this, type, units, count);
  return *this;
}

KEOString& KEOString::Assign(_tevUnicodeType type, const tevUInt32* units, tevUInt32 count) {
  AssignUnits(*this, type, units, count);
  return *this;
}

// Conversion and text access.

void KEOString::ConvertTo(_tevUnicodeType type) { KEO_THROW_IF_FAILED(Held(*this)->ConvertTo(type)); }

// Returns the pointer the host supplies, with no copy made here. CopyName in KEOLogger.cpp copies
// the bytes while its wrapper is still alive, since the wrapper's release may end the text.
const unsigned char* KEOString::GetUTF8String() const {
  unsigned char* text = nullptr;
  KEO_THROW_IF_FAILED(Held(*this)->GetUTF8String(&text));
  return text;
}

const unsigned short* KEOString::GetUTF16String() const {
  unsigned short* text = nullptr;
  KEO_THROW_IF_FAILED(Held(*this)->GetUTF16String(&text));
  return text;
}

const tevUInt32* KEOString::GetUTF32String() const {
  tevUInt32* text = nullptr;
  KEO_THROW_IF_FAILED(Held(*this)->GetUTF32String(&text));
  return text;
}

// GenerateUMIDFromFileContent calls ConvertTo with the matching type before reading the text here.
const unsigned short* KEOString::GetWCHARString() const {
  unsigned short* text = nullptr;
  KEO_THROW_IF_FAILED(Held(*this)->GetWCHARString(&text));
  return text;
}

tevUInt32 KEOString::GetByteCount() const { return Held(*this)->GetByteCount(); }

tevUInt32 KEOString::GetCodePointCount() const { return Held(*this)->GetCodePointCount(); }

tevUInt32 KEOString::GetNumCharacters() const { return Held(*this)->GetNumCharacters(); }

_tevUnicodeType KEOString::GetUnicodeType() { return Held(*this)->GetUnicodeType(); }

// Comparison: one macro line per operand kind gives its four operators.

#define KEO_RELATIONAL_OPERATORS(Operand)                                                   \
  tevInt32 KEOString::operator==(Operand other) const {                                     \
    return CompareResult(*this, other) == 0 ? 1 : 0;                                        \
  }                                                                                         \
  tevInt32 KEOString::operator!=(Operand other) const {                                     \
    return CompareResult(*this, other) != 0 ? 1 : 0;                                        \
  }                                                                                         \
  tevInt32 KEOString::operator<(Operand other) const {                                      \
    return CompareResult(*this, other) < 0 ? 1 : 0;                                         \
  }                                                                                         \
  tevInt32 KEOString::operator>(Operand other) const {                                      \
    return CompareResult(*this, other) > 0 ? 1 : 0;                                         \
  }

// The operand type selects the CompareResult overload, and the sign of its result is turned into 1
// or 0: a result of -3 makes `<` and `!=` give 1, `==` and `>` give 0. A failed comparison throws,
// so 0 always means "not so".
KEO_RELATIONAL_OPERATORS(const KEOString&)
KEO_RELATIONAL_OPERATORS(ITEVString*)
KEO_RELATIONAL_OPERATORS(const unsigned char*)
KEO_RELATIONAL_OPERATORS(const unsigned short*)
KEO_RELATIONAL_OPERATORS(const tevUInt32*)

#undef KEO_RELATIONAL_OPERATORS

tevInt32 KEOString::Compare(ITEVString* other, tevInt32 flag) const {
  // Returns the host's signed result itself, and the flag is the caller's, where the operators
  // pass 1.
  ITEVString* held = Held(*this);
  tevInt32 result = 0;
  KEO_THROW_IF_FAILED(held->CompareString(other, &result, flag));
  return result;
}

tevInt32 KEOString::Compare(const unsigned char* units, tevUInt32 count, tevInt32 flag) const {
  return CompareUnits(*this, units, count, flag);
}

tevInt32 KEOString::Compare(const unsigned short* units, tevUInt32 count, tevInt32 flag) const {
  return CompareUnits(*this, units, count, flag);
}

tevInt32 KEOString::Compare(const tevUInt32* units, tevUInt32 count, tevInt32 flag) const {
  return CompareUnits(*this, units, count, flag);
}

// Search.

tevInt32 KEOString::FindString(ITEVString* needle, tevInt32 start) const {
  // `start` and the returned position are handed through unchanged, in whatever units the host
  // counts them.
  return FindObject(*this, &ITEVString::FindString, needle, start);
}

tevInt32 KEOString::FindString(const unsigned char* text, tevInt32 start) const {
  return FindText(*this, HostText<unsigned char>::Find, text, start);
}

tevInt32 KEOString::FindString(const unsigned short* text, tevInt32 start) const {
  return FindText(*this, HostText<unsigned short>::Find, text, start);
}

tevInt32 KEOString::FindString(const tevUInt32* text, tevInt32 start) const {
  return FindText(*this, HostText<tevUInt32>::Find, text, start);
}

tevInt32 KEOString::FindStringReverse(ITEVString* needle, tevInt32 start) const {
  return FindObject(*this, &ITEVString::FindStringReverse, needle, start);
}

tevInt32 KEOString::FindStringReverse(const unsigned char* text, tevInt32 start) const {
  return FindText(*this, HostText<unsigned char>::FindReverse, text, start);
}

tevInt32 KEOString::FindStringReverse(const unsigned short* text, tevInt32 start) const {
  return FindText(*this, HostText<unsigned short>::FindReverse, text, start);
}

tevInt32 KEOString::FindStringReverse(const tevUInt32* text, tevInt32 start) const {
  return FindText(*this, HostText<tevUInt32>::FindReverse, text, start);
}

// Concatenation.

KEOString& KEOString::operator+=(const KEOString& other) {
  // Both sides must hold an object, and the operand is checked first. Failing either check leaves
  // both strings unchanged.
  ITEVString* operand = Held(other);
  KEO_THROW_IF_FAILED(Held(*this)->AppendString(operand));
  return *this;
}

KEOString& KEOString::operator+=(ITEVString* other) { return Append(other); }

KEOString& KEOString::operator+=(const unsigned char* text) {
  AppendText(*this, text);
  return *this;
}

KEOString& KEOString::operator+=(const unsigned short* text) {
  AppendText(*this, text);
  return *this;
}

KEOString& KEOString::operator+=(const tevUInt32* text) {
  AppendText(*this, text);
  return *this;
}

// Only this wrapper is checked; `other` goes to the host as it is, null included.
KEOString& KEOString::Append(ITEVString* other) {
  KEO_THROW_IF_FAILED(Held(*this)->AppendString(other));
  return *this;
}

// The count is used as given, with nothing added for a terminator, whereas `+=` on text measures
// it and counts the terminator.
KEOString& KEOString::Append(const unsigned char* units, tevUInt32 count) {
  AppendUnits(*this, units, count);
  return *this;
}

KEOString& KEOString::Append(const unsigned short* units, tevUInt32 count) {
  AppendUnits(*this, units, count);
  return *this;
}

KEOString& KEOString::Append(const tevUInt32* units, tevUInt32 count) {
  AppendUnits(*this, units, count);
  return *this;
}

// Each `+` makes a new host string, so a + b + c makes one per step; repeated `+=` on one string
// avoids that.
KEOString operator+(const KEOString& left, const KEOString& right) { return StringPlus(left, right); }
KEOString operator+(const KEOString& left, const unsigned char* right) { return StringPlus(left, right); }
KEOString operator+(const KEOString& left, const unsigned short* right) { return StringPlus(left, right); }
KEOString operator+(const KEOString& left, const tevUInt32* right) { return StringPlus(left, right); }
KEOString operator+(const unsigned char* left, const KEOString& right) { return TextPlus(left, right); }
KEOString operator+(const unsigned short* left, const KEOString& right) { return TextPlus(left, right); }
KEOString operator+(const tevUInt32* left, const KEOString& right) { return TextPlus(left, right); }

// Character access and case.

void KEOString::GetCharacter(tevInt32 index, unsigned char* units, tevUInt32* count) const {
  KEO_THROW_IF_FAILED(Held(*this)->GetCharacterUTF8(index, units, count));
}

void KEOString::GetCharacter(tevInt32 index, unsigned short* units, tevUInt32* count) const {
  KEO_THROW_IF_FAILED(Held(*this)->GetCharacterUTF16(index, units, count));
}

// Takes no count, unlike the two forms above: one 32-bit unit holds a whole code point, while
// UTF-8 may need four units and UTF-16 two.
void KEOString::GetCharacter(tevInt32 index, tevUInt32* value) const {
  KEO_THROW_IF_FAILED(Held(*this)->GetCharacterUTF32(index, value));
}

void KEOString::SetCharacter(tevInt32 index, tevUInt32 value) {
  KEO_THROW_IF_FAILED(Held(*this)->SetCharacterUTF32(index, value));
}

void KEOString::SetCharacter(tevInt32 index, unsigned char* units, tevUInt32 count) {
  KEO_THROW_IF_FAILED(Held(*this)->SetCharacterUTF8(index, units, count));
}

void KEOString::SetCharacter(tevInt32 index, unsigned short* units, tevUInt32 count) {
  KEO_THROW_IF_FAILED(Held(*this)->SetCharacterUTF16(index, units, count));
}

// Changes the held object in place, so other holders of the same object see the change too.
void KEOString::ToLower() { KEO_THROW_IF_FAILED(Held(*this)->ToLower()); }

void KEOString::ToUpper() { KEO_THROW_IF_FAILED(Held(*this)->ToUpper()); }

// Host-object handling.

ITEVString* KEOString::InArg() const { return Held(*this); }

ITEVString** KEOString::OutArg() {
  // A borrowing wrapper holds no reference of its own, so it gives up none.
  if (mString != nullptr && mOwned != 0) mString->Release();
  // Cleared before the slot is handed out, so the destructor cannot release the old object a
  // second time if the callee stores nothing. Until the slot is filled, members that need an
  // object throw.
  mString = nullptr;
  return &mString;
}

// Passes false, so a host that reports success without an object gives the caller a null `*out`
// and no exception; the caller has to test for it.
void KEOString::CreateString(ITEVString** out) { CreateHostString(out, false); }

// A wrapper without an object counts as empty and does not throw.
tevInt32 KEOString::IsEmpty() const { return mString == nullptr ? 1 : mString->IsEmpty(); }

void KEOString::Clear() {
  // Without an object there is nothing to clear and no error. Otherwise the object stays held, so
  // appending still works afterwards.
  if (mString != nullptr) mString->Clear();
}

void KEOString::SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer, tevUInt32 size) {
  // Like Assign, this creates a missing object first, so a buffer can be attached to a
  // default-constructed wrapper.
  ITEVString* held = HeldOrCreated(*this);
  KEO_THROW_IF_FAILED(held->SetExternalBuffer(type, buffer, size));
}

void KEOString::RemoveExternalBuffer(unsigned char** buffer) {
  // Creates nothing, unlike SetExternalBuffer: without a held object it throws
  // KEO_E_NOT_INITIALIZED and `*buffer` is not touched.
  KEO_THROW_IF_FAILED(Held(*this)->RemoveExternalBuffer(buffer));
}

}  // namespace KEO
