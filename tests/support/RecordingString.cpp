// The recording wrapper of host string objects.
//
// String objects handed in as arguments (AssignString, CompareString, ...)
// go to the real object as they are, wrappers included: the reference host
// uses a foreign string only through its interface.

#include "support/RecordingWrapper.h"

namespace keotest {
namespace detail {
namespace {

using Unit8 = unsigned char;
using Unit16 = unsigned short;
using Unit32 = tevUInt32;

// Every operation has the same shape: its name, a lambda that makes the real call, then the
// arguments to record in the order of the interface. The lambda lets an injected failure skip the
// real object. The name must match an entry for ITEVString in the operation list of the host, or
// each call is reported as unlisted.
class StringWrapper final : public Wrapper<ITEVString> {
 public:
  // The interface name becomes the prefix of every recorded operation, as in
  // "ITEVString::ToLower".
  StringWrapper(State& state, ITEVString* real) : Wrapper(state, real, "ITEVString", kTEVStringIID) {}

  // The caller gets its own reference and must release it, as TextOfString does. It is called
  // there with the state's lock held, so it must not go through Run, which would need that lock to
  // record. Null means that the wrapper has already given up its real object.
  ITEVString* RealString() override {
    ITEVString* real = Real();
    if (real != nullptr) real->AddRef();
    return real;
  }

  // With a wrapper holding "abc" as source, the record has the encoding as its one number, one
  // null flag and the text "abc". The calls the real object then makes on that wrapper are
  // recorded separately, after this one.
  tevResult TEV_CALL AssignString(_tevUnicodeType type, ITEVString* source) override {
    return Run<tevResult>("AssignString", [&] { return Real()->AssignString(type, source); }, type,
                          StringArg(source));
  }
  // Passing "abcd" with a count of 3 records the numbers {type, 3} and the text "abc". The real
  // object gets the pointer and count unchanged, whatever the record makes of them.
  tevResult TEV_CALL AssignUTF8(_tevUnicodeType type, const Unit8* units, tevUInt32 count) override {
    return Run<tevResult>("AssignUTF8", [&] { return Real()->AssignUTF8(type, units, count); },
                          type, Text(units, count));
  }
  // The units are converted to UTF-8 for the record alone, so a test can compare the text the same
  // way for all encodings.
  tevResult TEV_CALL AssignUTF16(_tevUnicodeType type, const Unit16* units,
                                 tevUInt32 count) override {
    return Run<tevResult>("AssignUTF16", [&] { return Real()->AssignUTF16(type, units, count); },
                          type, Text(units, count));
  }
  tevResult TEV_CALL AssignUTF32(_tevUnicodeType type, const Unit32* units,
                                 tevUInt32 count) override {
    return Run<tevResult>("AssignUTF32", [&] { return Real()->AssignUTF32(type, units, count); },
                          type, Text(units, count));
  }
  // A WCHAR here is a 16-bit unit on every platform, whatever the size of wchar_t, so the text is
  // read as UTF-16. The separate name lets a test tell which entry point the library chose.
  tevResult TEV_CALL AssignWCHAR(_tevUnicodeType type, const Unit16* units,
                                 tevUInt32 count) override {
    return Run<tevResult>("AssignWCHAR", [&] { return Real()->AssignWCHAR(type, units, count); },
                          type, Text(units, count));
  }
  // Changes the encoding of the real object in place; the wrapper keeps no copy of it that could
  // go stale.
  tevResult TEV_CALL ConvertTo(_tevUnicodeType type) override {
    return Run<tevResult>("ConvertTo", [&] { return Real()->ConvertTo(type); }, type);
  }
  // Without arguments the record holds just the name and the result code; the changed text has to
  // be read from the string.
  tevResult TEV_CALL ToLower() override {
    return Run<tevResult>("ToLower", [&] { return Real()->ToLower(); });
  }
  tevResult TEV_CALL ToUpper() override {
    return Run<tevResult>("ToUpper", [&] { return Real()->ToUpper(); });
  }
  // The copy must go out as a wrapper too, or calls on it would be missing from the record and its
  // reference from the count.
  tevResult TEV_CALL Duplicate(_tevUnicodeType type, ITEVString** copy) override {
    auto forward = [&] {
      // The real object writes to the address that Making supplies, not straight to `copy`, so
      // that the bare pointer does not reach the library.
      return Making(copy, [&](ITEVString** made) { return Real()->Duplicate(type, made); });
    };
    // Out marks `copy` as an address to be set to null when a failure is injected.
    return Run<tevResult>("Duplicate", forward, type, Out(copy));
  }
  // No encoding is passed, so a record of this call has no numbers, only the null flag and the
  // text.
  tevResult TEV_CALL AppendString(ITEVString* other) override {
    return Run<tevResult>("AppendString", [&] { return Real()->AppendString(other); },
                          StringArg(other));
  }
  // The count is the first number here, while in the Assign operations it follows the encoding. A
  // test that reads numbers by position must allow for that.
  tevResult TEV_CALL AppendUTF8(const Unit8* units, tevUInt32 count) override {
    return Run<tevResult>("AppendUTF8", [&] { return Real()->AppendUTF8(units, count); },
                          Text(units, count));
  }
  tevResult TEV_CALL AppendUTF16(const Unit16* units, tevUInt32 count) override {
    return Run<tevResult>("AppendUTF16", [&] { return Real()->AppendUTF16(units, count); },
                          Text(units, count));
  }
  // A value that is no code point, such as 0x110000, shows as U+FFFD in the record but reaches the
  // real object unchanged.
  tevResult TEV_CALL AppendUTF32(const Unit32* units, tevUInt32 count) override {
    return Run<tevResult>("AppendUTF32", [&] { return Real()->AppendUTF32(units, count); },
                          Text(units, count));
  }
  tevResult TEV_CALL AppendWCHAR(const Unit16* units, tevUInt32 count) override {
    return Run<tevResult>("AppendWCHAR", [&] { return Real()->AppendWCHAR(units, count); },
                          Text(units, count));
  }
  // What comes back is a pointer to text, not an object, so it needs no wrapper and adds nothing
  // to the reference count. Out still applies: an injected failure leaves null there instead of an
  // old pointer.
  tevResult TEV_CALL GetUTF8String(Unit8** text) override {
    return Run<tevResult>("GetUTF8String", [&] { return Real()->GetUTF8String(text); }, Out(text));
  }
  tevResult TEV_CALL GetUTF16String(Unit16** text) override {
    return Run<tevResult>("GetUTF16String", [&] { return Real()->GetUTF16String(text); },
                          Out(text));
  }
  tevResult TEV_CALL GetUTF32String(Unit32** text) override {
    return Run<tevResult>("GetUTF32String", [&] { return Real()->GetUTF32String(text); },
                          Out(text));
  }
  // Hands out 16-bit units like GetUTF16String, but is counted and failed under its own name.
  tevResult TEV_CALL GetWCHARString(Unit16** text) override {
    return Run<tevResult>("GetWCHARString", [&] { return Real()->GetWCHARString(text); },
                          Out(text));
  }
  // Returns a count, not a result code, so an injected code arrives as the count itself: 5 makes
  // it return 5, and S_OK makes it return 0. The same holds for the two counts that follow.
  tevUInt32 TEV_CALL GetByteCount() override {
    return Run<tevUInt32>("GetByteCount", [&] { return Real()->GetByteCount(); });
  }
  tevUInt32 TEV_CALL GetCodePointCount() override {
    return Run<tevUInt32>("GetCodePointCount", [&] { return Real()->GetCodePointCount(); });
  }
  tevUInt32 TEV_CALL GetNumCharacters() override {
    return Run<tevUInt32>("GetNumCharacters", [&] { return Real()->GetNumCharacters(); });
  }
  // `result` is passed without Out: the record notes only whether it is null, and an injected
  // failure leaves the caller's value as it was. The outcome of the comparison is therefore not in
  // the record, whose own result is the returned code.
  tevResult TEV_CALL CompareString(ITEVString* other, tevInt32* result, tevInt32 flag) override {
    return Run<tevResult>("CompareString",
                          [&] { return Real()->CompareString(other, result, flag); },
                          StringArg(other), result, flag);
  }
  // Comparing with "abc", count 3 and flag 1 records the numbers {3, 1}, the text "abc" and two
  // null flags, first for the units and then for `result`.
  tevResult TEV_CALL CompareUTF8(const Unit8* units, tevUInt32 count, tevInt32* result,
                                 tevInt32 flag) override {
    return Run<tevResult>("CompareUTF8",
                          [&] { return Real()->CompareUTF8(units, count, result, flag); },
                          Text(units, count), result, flag);
  }
  tevResult TEV_CALL CompareUTF16(const Unit16* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Run<tevResult>("CompareUTF16",
                          [&] { return Real()->CompareUTF16(units, count, result, flag); },
                          Text(units, count), result, flag);
  }
  tevResult TEV_CALL CompareUTF32(const Unit32* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Run<tevResult>("CompareUTF32",
                          [&] { return Real()->CompareUTF32(units, count, result, flag); },
                          Text(units, count), result, flag);
  }
  // Recorded like CompareUTF16, since both take 16-bit units.
  tevResult TEV_CALL CompareWCHAR(const Unit16* units, tevUInt32 count, tevInt32* result,
                                  tevInt32 flag) override {
    return Run<tevResult>("CompareWCHAR",
                          [&] { return Real()->CompareWCHAR(units, count, result, flag); },
                          Text(units, count), result, flag);
  }
  // The start is signed and widened as such, so -1 is recorded as -1. The position found is not
  // recorded, only whether its address was null.
  tevResult TEV_CALL FindString(ITEVString* needle, tevInt32 start, tevInt32* position) override {
    return Run<tevResult>("FindString", [&] { return Real()->FindString(needle, start, position); },
                          StringArg(needle), start, position);
  }
  // The numbers are {length, start}: looking for a text of 2 units from index 4 gives {2, 4}.
  tevResult TEV_CALL FindUTF8(const Unit8* units, tevUInt32 length, tevInt32 start,
                              tevInt32* position) override {
    return Run<tevResult>("FindUTF8",
                          [&] { return Real()->FindUTF8(units, length, start, position); },
                          Text(units, length), start, position);
  }
  tevResult TEV_CALL FindUTF16(const Unit16* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Run<tevResult>("FindUTF16",
                          [&] { return Real()->FindUTF16(units, length, start, position); },
                          Text(units, length), start, position);
  }
  tevResult TEV_CALL FindUTF32(const Unit32* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Run<tevResult>("FindUTF32",
                          [&] { return Real()->FindUTF32(units, length, start, position); },
                          Text(units, length), start, position);
  }
  tevResult TEV_CALL FindWCHAR(const Unit16* units, tevUInt32 length, tevInt32 start,
                               tevInt32* position) override {
    return Run<tevResult>("FindWCHAR",
                          [&] { return Real()->FindWCHAR(units, length, start, position); },
                          Text(units, length), start, position);
  }
  // A name of its own keeps the directions apart: operations are matched whole, so a failure set
  // on "ITEVString::FindString" does not touch this one.
  tevResult TEV_CALL FindStringReverse(ITEVString* needle, tevInt32 start,
                                       tevInt32* position) override {
    return Run<tevResult>("FindStringReverse",
                          [&] { return Real()->FindStringReverse(needle, start, position); },
                          StringArg(needle), start, position);
  }
  // The arguments are recorded in the same order as for FindUTF8, so a test can check both
  // directions alike.
  tevResult TEV_CALL FindUTF8Reverse(const Unit8* units, tevUInt32 length, tevInt32 start,
                                     tevInt32* position) override {
    return Run<tevResult>("FindUTF8Reverse",
                          [&] { return Real()->FindUTF8Reverse(units, length, start, position); },
                          Text(units, length), start, position);
  }
  tevResult TEV_CALL FindUTF16Reverse(const Unit16* units, tevUInt32 length, tevInt32 start,
                                      tevInt32* position) override {
    return Run<tevResult>("FindUTF16Reverse",
                          [&] { return Real()->FindUTF16Reverse(units, length, start, position); },
                          Text(units, length), start, position);
  }
  tevResult TEV_CALL FindUTF32Reverse(const Unit32* units, tevUInt32 length, tevInt32 start,
                                      tevInt32* position) override {
    return Run<tevResult>("FindUTF32Reverse",
                          [&] { return Real()->FindUTF32Reverse(units, length, start, position); },
                          Text(units, length), start, position);
  }
  // As in the forward search, the 16-bit units are taken as UTF-16 for the record.
  tevResult TEV_CALL FindWCHARReverse(const Unit16* units, tevUInt32 length, tevInt32 start,
                                      tevInt32* position) override {
    return Run<tevResult>("FindWCHARReverse",
                          [&] { return Real()->FindWCHARReverse(units, length, start, position); },
                          Text(units, length), start, position);
  }
  // The units of the Get operations are the caller's output buffer: never read.
  tevResult TEV_CALL GetCharacterUTF8(tevInt32 index, Unit8* units, tevUInt32* count) override {
    // The buffer may hold nothing yet, so reading it as text would record garbage. `count` is
    // likewise noted only as null or not; the one number is the index.
    return Run<tevResult>("GetCharacterUTF8",
                          [&] { return Real()->GetCharacterUTF8(index, units, count); }, index,
                          units, count);
  }
  tevResult TEV_CALL SetCharacterUTF8(tevInt32 index, Unit8* units, tevUInt32 count) override {
    // The units are input although the parameter is not const, which is why they are recorded as
    // text, unlike in the Get operation above.
    return Run<tevResult>("SetCharacterUTF8",
                          [&] { return Real()->SetCharacterUTF8(index, units, count); }, index,
                          Text(units, count));
  }
  tevResult TEV_CALL GetCharacterUTF16(tevInt32 index, Unit16* units, tevUInt32* count) override {
    return Run<tevResult>("GetCharacterUTF16",
                          [&] { return Real()->GetCharacterUTF16(index, units, count); }, index,
                          units, count);
  }
  // A surrogate pair is one character in two units: D83D DE00 with count 2 records the numbers
  // {index, 2} and the UTF-8 bytes F0 9F 98 80.
  tevResult TEV_CALL SetCharacterUTF16(tevInt32 index, Unit16* units, tevUInt32 count) override {
    return Run<tevResult>("SetCharacterUTF16",
                          [&] { return Real()->SetCharacterUTF16(index, units, count); }, index,
                          Text(units, count));
  }
  // `value` is an address to write to, so only its being null is noted; the character read is not
  // in the record.
  tevResult TEV_CALL GetCharacterUTF32(tevInt32 index, tevUInt32* value) override {
    return Run<tevResult>("GetCharacterUTF32",
                          [&] { return Real()->GetCharacterUTF32(index, value); }, index, value);
  }
  // CodePoint makes the value count as text as well as a number. For 0xE9 the numbers are {index,
  // 233} and the text is C3 A9, so a test can check it as it does the other Set operations.
  tevResult TEV_CALL SetCharacterUTF32(tevInt32 index, tevUInt32 value) override {
    return Run<tevResult>("SetCharacterUTF32",
                          [&] { return Real()->SetCharacterUTF32(index, value); }, index,
                          CodePoint{value});
  }
  tevResult TEV_CALL Reserve(tevUInt32 units) override {
    return Run<tevResult>("Reserve", [&] { return Real()->Reserve(units); }, units);
  }
  // The buffer is storage handed over, not text: never read.
  tevResult TEV_CALL SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer,
                                       tevUInt32 size) override {
    // The numbers are {type, size}. The bare pointer gives a null flag only; wrapping it in Text
    // would read storage that may not be filled.
    return Run<tevResult>("SetExternalBuffer",
                          [&] { return Real()->SetExternalBuffer(type, buffer, size); }, type,
                          buffer, size);
  }
  // An injected failure does not reach the real object, which therefore keeps its buffer while the
  // caller receives null.
  tevResult TEV_CALL RemoveExternalBuffer(unsigned char** buffer) override {
    return Run<tevResult>("RemoveExternalBuffer",
                          [&] { return Real()->RemoveExternalBuffer(buffer); }, Out(buffer));
  }
  // An injected code comes back converted to the enumeration and may match none of its values.
  _tevUnicodeType TEV_CALL GetUnicodeType() override {
    return Run<_tevUnicodeType>("GetUnicodeType", [&] { return Real()->GetUnicodeType(); });
  }
  // The return value is the answer, not a result code: an injected S_OK reads as 0 and an error
  // code as nonzero.
  tevInt32 TEV_CALL IsEmpty() override {
    return Run<tevInt32>("IsEmpty", [&] { return Real()->IsEmpty(); });
  }
  // ITEVValue has an operation of the same name; the interface prefix keeps the two apart in the
  // record and in FailOn.
  tevResult TEV_CALL Clear() override {
    return Run<tevResult>("Clear", [&] { return Real()->Clear(); });
  }
};

}  // namespace

// Used both for strings that the library obtains and for those a test passes to Wrap. The wrapper
// takes over the caller's reference on `real`, and null gives null.
ITEVString* WrapString(State& state, ITEVString* real) { return Adopt<StringWrapper>(state, real); }

}  // namespace detail
}  // namespace keotest
