// KEOString: the library's string value, a holder of one host string object.
//
// A KEOString stores no characters itself: it holds one ITEVString made by
// the host's string factory and hands its text out in any of the host's
// encodings. It owns or borrows that object as its flag says.
//
//   KEO::KEOString name = KEO::U8("A001.MXF");   // U8: KEOUtilLib/KEOText.h
//   const unsigned short* wide = name.GetUTF16String();
//
// Every member reports a failure by throwing its result code as a tevInt32:
// KEO_E_NOT_INITIALIZED when a needed host object is missing (the library is
// not started, or the wrapper holds no object), a host failure unchanged.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

class KEO_API KEOString {
 public:
  // Construction and destruction.
  KEOString();
  // Takes over (`owned` nonzero) or borrows (`owned` zero) `string`; no
  // reference is added either way.
  KEOString(ITEVString* string, tevInt32 owned);
  // A new host object with `other`'s text in `other`'s encoding.
  KEOString(const KEOString& other);
  // A new host object holding zero-terminated text. Not explicit: text of
  // any width passes wherever a KEOString is taken.
  KEOString(const unsigned char* text);
  KEOString(const unsigned short* text);
  KEOString(const tevUInt32* text);
  // Shares `string` (one more reference) when it already holds `type`,
  // otherwise holds a new object with its text converted to `type`.
  KEOString(_tevUnicodeType type, ITEVString* string);
  virtual ~KEOString();

  // Assignment changes the held object's text in place (creating an object
  // first if there is none), so a shared object changes for all its holders.
  KEOString& operator=(const KEOString& other);
  KEOString& operator=(ITEVString* string);
  KEOString& operator=(const unsigned char* text);
  KEOString& operator=(const unsigned short* text);
  KEOString& operator=(const tevUInt32* text);
  // `type` is the encoding the object holds afterwards; the overload gives
  // the encoding of the input. `count` reaches the host unchanged.
  KEOString& Assign(_tevUnicodeType type, ITEVString* string);
  KEOString& Assign(_tevUnicodeType type, const unsigned char* units, tevUInt32 count);
  KEOString& Assign(_tevUnicodeType type, const unsigned short* units, tevUInt32 count);
  KEOString& Assign(_tevUnicodeType type, const tevUInt32* units, tevUInt32 count);

  // Conversion and text access. The text belongs to the host object and
  // stays valid while the object exists and is not changed.
  void ConvertTo(_tevUnicodeType type);
  const unsigned char* GetUTF8String() const;
  const unsigned short* GetUTF16String() const;
  const tevUInt32* GetUTF32String() const;
  const unsigned short* GetWCHARString() const;
  // Bytes in the present encoding, terminating zero included.
  tevUInt32 GetByteCount() const;
  tevUInt32 GetCodePointCount() const;
  // Characters (UTF-16 units) without the terminator.
  tevUInt32 GetNumCharacters() const;
  _tevUnicodeType GetUnicodeType();

  // Comparison: 1 or 0, host comparison with flag 1.
  tevInt32 operator==(const KEOString& other) const;
  tevInt32 operator==(ITEVString* other) const;
  tevInt32 operator==(const unsigned char* text) const;
  tevInt32 operator==(const unsigned short* text) const;
  tevInt32 operator==(const tevUInt32* text) const;
  tevInt32 operator!=(const KEOString& other) const;
  tevInt32 operator!=(ITEVString* other) const;
  tevInt32 operator!=(const unsigned char* text) const;
  tevInt32 operator!=(const unsigned short* text) const;
  tevInt32 operator!=(const tevUInt32* text) const;
  tevInt32 operator<(const KEOString& other) const;
  tevInt32 operator<(ITEVString* other) const;
  tevInt32 operator<(const unsigned char* text) const;
  tevInt32 operator<(const unsigned short* text) const;
  tevInt32 operator<(const tevUInt32* text) const;
  tevInt32 operator>(const KEOString& other) const;
  tevInt32 operator>(ITEVString* other) const;
  tevInt32 operator>(const unsigned char* text) const;
  tevInt32 operator>(const unsigned short* text) const;
  tevInt32 operator>(const tevUInt32* text) const;
  // Three-way comparison: the host's result unchanged.
  tevInt32 Compare(ITEVString* other, tevInt32 flag) const;
  tevInt32 Compare(const unsigned char* units, tevUInt32 count, tevInt32 flag) const;
  tevInt32 Compare(const unsigned short* units, tevUInt32 count, tevInt32 flag) const;
  tevInt32 Compare(const tevUInt32* units, tevUInt32 count, tevInt32 flag) const;

  // Search: the position, or -1 when absent.
  tevInt32 FindString(ITEVString* needle, tevInt32 start) const;
  tevInt32 FindString(const unsigned char* text, tevInt32 start) const;
  tevInt32 FindString(const unsigned short* text, tevInt32 start) const;
  tevInt32 FindString(const tevUInt32* text, tevInt32 start) const;
  tevInt32 FindStringReverse(ITEVString* needle, tevInt32 start) const;
  tevInt32 FindStringReverse(const unsigned char* text, tevInt32 start) const;
  tevInt32 FindStringReverse(const unsigned short* text, tevInt32 start) const;
  tevInt32 FindStringReverse(const tevUInt32* text, tevInt32 start) const;

  // Concatenation in place.
  KEOString& operator+=(const KEOString& other);
  KEOString& operator+=(ITEVString* other);
  KEOString& operator+=(const unsigned char* text);
  KEOString& operator+=(const unsigned short* text);
  KEOString& operator+=(const tevUInt32* text);
  KEOString& Append(ITEVString* other);
  KEOString& Append(const unsigned char* units, tevUInt32 count);
  KEOString& Append(const unsigned short* units, tevUInt32 count);
  KEOString& Append(const tevUInt32* units, tevUInt32 count);

  // Character access and case; arguments reach the host unchanged.
  void GetCharacter(tevInt32 index, unsigned char* units, tevUInt32* count) const;
  void GetCharacter(tevInt32 index, unsigned short* units, tevUInt32* count) const;
  void GetCharacter(tevInt32 index, tevUInt32* value) const;
  void SetCharacter(tevInt32 index, tevUInt32 value);
  void SetCharacter(tevInt32 index, unsigned char* units, tevUInt32 count);
  void SetCharacter(tevInt32 index, unsigned short* units, tevUInt32 count);
  void ToLower();
  void ToUpper();

  // Host-object handling.
  // The held object, lent: no reference is added.
  ITEVString* InArg() const;
  // Releases the held object (if any) and returns the address for a callee
  // to write a new one into. Never throws.
  ITEVString** OutArg();
  // A new empty host string into `*out`; the caller owns the reference.
  static void CreateString(ITEVString** out);
  // 1 without an object, otherwise the host's answer. Never throws.
  tevInt32 IsEmpty() const;
  // Empties the held text; nothing without an object. Never throws.
  void Clear();
  void SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer, tevUInt32 size);
  void RemoveExternalBuffer(unsigned char** buffer);

  ITEVString* mString;
  tevInt32 mOwned;
};

// Concatenation into a new value in the left operand's encoding.
KEO_API KEOString operator+(const KEOString& left, const KEOString& right);
KEO_API KEOString operator+(const KEOString& left, const unsigned char* right);
KEO_API KEOString operator+(const KEOString& left, const unsigned short* right);
KEO_API KEOString operator+(const KEOString& left, const tevUInt32* right);
KEO_API KEOString operator+(const unsigned char* left, const KEOString& right);
KEO_API KEOString operator+(const unsigned short* left, const KEOString& right);
KEO_API KEOString operator+(const tevUInt32* left, const KEOString& right);

}  // namespace KEO
