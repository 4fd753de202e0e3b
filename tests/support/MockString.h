// A string host object whose every operation a test scripts with GoogleMock,
// for the host answers the reference host never gives (a comparison result
// of -5, a search that succeeds without writing a position).
//
//   keotest::MockString mock;
//   EXPECT_CALL(mock, CompareUTF8(_, 3, _, 0))
//       .WillOnce(DoAll(SetArgPointee<2>(-5), Return(S_OK)));
//   KEO::KEOString borrowed(&mock, 0);
//
// Wrap it only in borrowing wrappers (owned 0): its reference counting is
// scripted like everything else.
#pragma once

#include <gmock/gmock.h>

#include "KEOUtilLib/host/TEVInterfaces.h"

namespace keotest {

// clang-format off
class MockString : public ITEVString {
 public:
  // `iid` comes by reference and the object goes out through argument 1, so a script hands one
  // over with SetArgPointee<1>. Unscripted, the call returns 0 and leaves `*object` as the caller
  // set it.
  MOCK_METHOD(tevResult, QueryInterface, (const _tevUID& iid, void** object), (override));
  // Unscripted reference counting returns 0 and keeps no count. The mock's lifetime is that of the
  // test's own variable, whatever calls arrive here.
  MOCK_METHOD(tevUInt32, AddRef, (), (override));
  MOCK_METHOD(tevUInt32, Release, (), (override));
  MOCK_METHOD(tevResult, AssignString, (_tevUnicodeType type, ITEVString* source), (override));
  // A plain pointer given as the expected `units` matches by address, not by text. To check the
  // content, match with `_` and look at the units in an Invoke action, reading no more than
  // `count` of them.
  MOCK_METHOD(tevResult, AssignUTF8, (_tevUnicodeType type, const unsigned char* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, AssignUTF16, (_tevUnicodeType type, const unsigned short* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, AssignUTF32, (_tevUnicodeType type, const tevUInt32* units, tevUInt32 count), (override));
  // Takes the same argument types as AssignUTF16, so only the method name tells the two apart: an
  // expectation on one does not cover a call to the other. The same holds for the other UTF16 and
  // WCHAR pairs below.
  MOCK_METHOD(tevResult, AssignWCHAR, (_tevUnicodeType type, const unsigned short* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, ConvertTo, (_tevUnicodeType type), (override));
  MOCK_METHOD(tevResult, ToLower, (), (override));
  MOCK_METHOD(tevResult, ToUpper, (), (override));
  // The copy leaves through argument 1. A script that returns success without setting it models a
  // host that reports a copy but delivers none.
  MOCK_METHOD(tevResult, Duplicate, (_tevUnicodeType type, ITEVString** copy), (override));
  MOCK_METHOD(tevResult, AppendString, (ITEVString* other), (override));
  MOCK_METHOD(tevResult, AppendUTF8, (const unsigned char* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, AppendUTF16, (const unsigned short* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, AppendUTF32, (const tevUInt32* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, AppendWCHAR, (const unsigned short* units, tevUInt32 count), (override));
  // The text pointer leaves through argument 0, as in the three getters after it. The mock stores
  // no text, so a scripted buffer has to outlive whoever reads it.
  MOCK_METHOD(tevResult, GetUTF8String, (unsigned char** text), (override));
  MOCK_METHOD(tevResult, GetUTF16String, (unsigned short** text), (override));
  MOCK_METHOD(tevResult, GetUTF32String, (tevUInt32** text), (override));
  MOCK_METHOD(tevResult, GetWCHARString, (unsigned short** text), (override));
  // This and the two counts after it return the number directly, without a result code, so a
  // script has no separate way to report failure. Unscripted they give 0.
  MOCK_METHOD(tevUInt32, GetByteCount, (), (override));
  MOCK_METHOD(tevUInt32, GetCodePointCount, (), (override));
  MOCK_METHOD(tevUInt32, GetNumCharacters, (), (override));
  // The outcome is argument 1 here but argument 2 in the comparisons by units, which also take a
  // count. SetArgPointee indexes count from zero and must follow that shift.
  MOCK_METHOD(tevResult, CompareString, (ITEVString* other, tevInt32* result, tevInt32 flag), (override));
  MOCK_METHOD(tevResult, CompareUTF8, (const unsigned char* units, tevUInt32 count, tevInt32* result, tevInt32 flag), (override));
  MOCK_METHOD(tevResult, CompareUTF16, (const unsigned short* units, tevUInt32 count, tevInt32* result, tevInt32 flag), (override));
  MOCK_METHOD(tevResult, CompareUTF32, (const tevUInt32* units, tevUInt32 count, tevInt32* result, tevInt32 flag), (override));
  MOCK_METHOD(tevResult, CompareWCHAR, (const unsigned short* units, tevUInt32 count, tevInt32* result, tevInt32 flag), (override));
  // The position is argument 2 here and argument 3 in the searches by units. Returning S_OK
  // without SetArgPointee leaves the caller's variable untouched, which is how a success without a
  // position is played.
  MOCK_METHOD(tevResult, FindString, (ITEVString* needle, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF8, (const unsigned char* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF16, (const unsigned short* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF32, (const tevUInt32* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindWCHAR, (const unsigned short* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  // The reverse searches have the argument order of the forward ones but are separate methods, so
  // each direction needs its own expectation.
  MOCK_METHOD(tevResult, FindStringReverse, (ITEVString* needle, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF8Reverse, (const unsigned char* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF16Reverse, (const unsigned short* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindUTF32Reverse, (const tevUInt32* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  MOCK_METHOD(tevResult, FindWCHARReverse, (const unsigned short* units, tevUInt32 length, tevInt32 start, tevInt32* position), (override));
  // Two outputs: SetArrayArgument<1> copies a range into `units` and SetArgPointee<2> sets the
  // count. The range must fit the buffer the caller passed, since the mock checks no size.
  MOCK_METHOD(tevResult, GetCharacterUTF8, (tevInt32 index, unsigned char* units, tevUInt32* count), (override));
  MOCK_METHOD(tevResult, SetCharacterUTF8, (tevInt32 index, unsigned char* units, tevUInt32 count), (override));
  MOCK_METHOD(tevResult, GetCharacterUTF16, (tevInt32 index, unsigned short* units, tevUInt32* count), (override));
  MOCK_METHOD(tevResult, SetCharacterUTF16, (tevInt32 index, unsigned short* units, tevUInt32 count), (override));
  // One UTF-32 unit holds any code point, so there is no count and the value itself is argument 1.
  MOCK_METHOD(tevResult, GetCharacterUTF32, (tevInt32 index, tevUInt32* value), (override));
  MOCK_METHOD(tevResult, SetCharacterUTF32, (tevInt32 index, tevUInt32 value), (override));
  MOCK_METHOD(tevResult, Reserve, (tevUInt32 units), (override));
  MOCK_METHOD(tevResult, SetExternalBuffer, (_tevUnicodeType type, unsigned char* buffer, tevUInt32 size), (override));
  // The buffer pointer leaves through argument 0. The mock does not remember what
  // SetExternalBuffer was given, so a test that wants the same pointer back must script it.
  MOCK_METHOD(tevResult, RemoveExternalBuffer, (unsigned char** buffer), (override));
  MOCK_METHOD(_tevUnicodeType, GetUnicodeType, (), (override));
  MOCK_METHOD(tevInt32, IsEmpty, (), (override));
  MOCK_METHOD(tevResult, Clear, (), (override));
};
// clang-format on

}  // namespace keotest
