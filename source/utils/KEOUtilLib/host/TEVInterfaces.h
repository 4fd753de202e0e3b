// The host component framework's interfaces, as the library calls them.
//
// Every interface has COM layout: QueryInterface, AddRef and Release come
// first, there is no virtual destructor, and the operations follow in the
// host's order. Operations the library never calls are declared all the
// same so that every vtable slot sits where the host puts it.
#pragma once

#include <cstdarg>

#include "KEOUtilLib/host/TEVTypes.h"

class ITEVString;

class ITEVUnknown {
 public:
  virtual tevResult TEV_CALL QueryInterface(const _tevUID& iid, void** object) = 0;
  virtual tevUInt32 TEV_CALL AddRef() = 0;
  virtual tevUInt32 TEV_CALL Release() = 0;
};

// Makes host objects by class, hands out class factories and class records.
class ITEVComponentFactory : public ITEVUnknown {
 public:
  virtual tevResult TEV_CALL CreateInstance(const _tevUID& classId, ITEVUnknown* outer,
                                            const _tevUID& iid, void** object) = 0;
  // Not called by the library: the number of registered classes.
  virtual tevResult TEV_CALL GetClassCount(tevUInt32* count) = 0;
  virtual tevResult TEV_CALL GetInstanceFactory(const _tevUID& factoryId, const _tevUID& iid,
                                                void** factory) = 0;
  virtual tevResult TEV_CALL GetClassRecord(const _tevUID& classId, const _tevUID& iid,
                                            void** record) = 0;
};

// Describes one class: its identifier and typed attributes.
class ITEVClassRecord : public ITEVUnknown {
 public:
  // Not called by the library.
  virtual tevResult TEV_CALL GetClassID(_tevUID* classId) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL GetAttributeCount(tevUInt32* count) = 0;
  // Copies the attribute `attributeId`, whose value type must be `valueType`,
  // into `buffer` of `size` bytes.
  virtual tevResult TEV_CALL ReadAttribute(const _tevUID& attributeId, const _tevUID& valueType,
                                           void* buffer, tevUInt32 size) = 0;
};

// Makes instances of one class.
class ITEVInstanceFactory : public ITEVUnknown {
 public:
  virtual tevResult TEV_CALL CreateInstance(ITEVUnknown* host, ITEVUnknown* outer,
                                            const _tevUID& iid, void** object) = 0;
};

// The host's one logging service of the process.
class ITEVLogService : public ITEVUnknown {
 public:
  virtual tevResult TEV_CALL OpenLogFile(ITEVString* path) = 0;
  virtual tevResult TEV_CALL CloseLogFile() = 0;
  virtual tevResult TEV_CALL SetLevel(tevUInt32 level) = 0;
  virtual tevUInt32 TEV_CALL GetLevel() = 0;
  virtual tevResult TEV_CALL WriteMessage(_tevDebugLevel level, const unsigned char* module,
                                          const unsigned char* message) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL WriteMessageUTF16(_tevDebugLevel level, const unsigned short* module,
                                               const unsigned short* message) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL Flush() = 0;
  virtual tevResult TEV_CALL WriteFormatUTF8(_tevDebugLevel level, const unsigned char* name,
                                             const unsigned char* format, va_list arguments) = 0;
  virtual tevResult TEV_CALL WriteFormatUTF16(_tevDebugLevel level, const unsigned short* name,
                                              const unsigned short* format,
                                              va_list arguments) = 0;
  virtual tevResult TEV_CALL WriteFormatUTF32(_tevDebugLevel level, const tevUInt32* name,
                                              const tevUInt32* format, va_list arguments) = 0;
};

// Turns bytes into a 16-byte identifier.
class ITEVDigest : public ITEVUnknown {
 public:
  virtual tevResult TEV_CALL BeginDigest(tevUInt64* context) = 0;
  virtual tevResult TEV_CALL AddDigestData(tevUInt64 context, const unsigned char* data,
                                           tevUInt32 count) = 0;
  virtual tevResult TEV_CALL FinishDigest(_aafUID_t* identifier, tevUInt64* context) = 0;
};

// A typed value.
class ITEVValue : public ITEVUnknown {
 public:
  // Not called by the library.
  virtual tevResult TEV_CALL SetData(const _tevUID& type, const void* data, tevUInt32 size) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL IsType(const _tevUID& type, _tevBool* matches) = 0;
  virtual void* TEV_CALL GetDataPointer() = 0;
  virtual tevUInt32 TEV_CALL GetDataSize() = 0;
  virtual tevResult TEV_CALL CopyData(const _tevUID& type, void* destination, tevUInt32 size) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL Duplicate(ITEVValue** copy) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL Clear() = 0;
  virtual tevResult TEV_CALL GetTypeID(_tevUID* type) = 0;
};

// A text held in one of the host's encodings.
//
// Counts passed to the Assign, Append and Compare operations are in units of
// the input; the text ends at the count or at the first zero unit, whichever
// comes first. Positions and character counts are in UTF-16 units.
class ITEVString : public ITEVUnknown {
 public:
  virtual tevResult TEV_CALL AssignString(_tevUnicodeType type, ITEVString* source) = 0;
  virtual tevResult TEV_CALL AssignUTF8(_tevUnicodeType type, const unsigned char* units,
                                        tevUInt32 count) = 0;
  virtual tevResult TEV_CALL AssignUTF16(_tevUnicodeType type, const unsigned short* units,
                                         tevUInt32 count) = 0;
  virtual tevResult TEV_CALL AssignUTF32(_tevUnicodeType type, const tevUInt32* units,
                                         tevUInt32 count) = 0;
  virtual tevResult TEV_CALL AssignWCHAR(_tevUnicodeType type, const unsigned short* units,
                                         tevUInt32 count) = 0;
  virtual tevResult TEV_CALL ConvertTo(_tevUnicodeType type) = 0;
  virtual tevResult TEV_CALL ToLower() = 0;
  virtual tevResult TEV_CALL ToUpper() = 0;
  virtual tevResult TEV_CALL Duplicate(_tevUnicodeType type, ITEVString** copy) = 0;
  virtual tevResult TEV_CALL AppendString(ITEVString* other) = 0;
  virtual tevResult TEV_CALL AppendUTF8(const unsigned char* units, tevUInt32 count) = 0;
  virtual tevResult TEV_CALL AppendUTF16(const unsigned short* units, tevUInt32 count) = 0;
  virtual tevResult TEV_CALL AppendUTF32(const tevUInt32* units, tevUInt32 count) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL AppendWCHAR(const unsigned short* units, tevUInt32 count) = 0;
  // The getters hand out the object's own storage when it holds that encoding.
  virtual tevResult TEV_CALL GetUTF8String(unsigned char** text) = 0;
  virtual tevResult TEV_CALL GetUTF16String(unsigned short** text) = 0;
  virtual tevResult TEV_CALL GetUTF32String(tevUInt32** text) = 0;
  virtual tevResult TEV_CALL GetWCHARString(unsigned short** text) = 0;
  // Bytes of the text in its present encoding, terminating zero included.
  virtual tevUInt32 TEV_CALL GetByteCount() = 0;
  virtual tevUInt32 TEV_CALL GetCodePointCount() = 0;
  // UTF-16 units, terminator excluded.
  virtual tevUInt32 TEV_CALL GetNumCharacters() = 0;
  virtual tevResult TEV_CALL CompareString(ITEVString* other, tevInt32* result,
                                           tevInt32 flag) = 0;
  virtual tevResult TEV_CALL CompareUTF8(const unsigned char* units, tevUInt32 count,
                                         tevInt32* result, tevInt32 flag) = 0;
  virtual tevResult TEV_CALL CompareUTF16(const unsigned short* units, tevUInt32 count,
                                          tevInt32* result, tevInt32 flag) = 0;
  virtual tevResult TEV_CALL CompareUTF32(const tevUInt32* units, tevUInt32 count,
                                          tevInt32* result, tevInt32 flag) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL CompareWCHAR(const unsigned short* units, tevUInt32 count,
                                          tevInt32* result, tevInt32 flag) = 0;
  virtual tevResult TEV_CALL FindString(ITEVString* needle, tevInt32 start,
                                        tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF8(const unsigned char* units, tevUInt32 length,
                                      tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF16(const unsigned short* units, tevUInt32 length,
                                       tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF32(const tevUInt32* units, tevUInt32 length, tevInt32 start,
                                       tevInt32* position) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL FindWCHAR(const unsigned short* units, tevUInt32 length,
                                       tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindStringReverse(ITEVString* needle, tevInt32 start,
                                               tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF8Reverse(const unsigned char* units, tevUInt32 length,
                                             tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF16Reverse(const unsigned short* units, tevUInt32 length,
                                              tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL FindUTF32Reverse(const tevUInt32* units, tevUInt32 length,
                                              tevInt32 start, tevInt32* position) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL FindWCHARReverse(const unsigned short* units, tevUInt32 length,
                                              tevInt32 start, tevInt32* position) = 0;
  virtual tevResult TEV_CALL GetCharacterUTF8(tevInt32 index, unsigned char* units,
                                              tevUInt32* count) = 0;
  virtual tevResult TEV_CALL SetCharacterUTF8(tevInt32 index, unsigned char* units,
                                              tevUInt32 count) = 0;
  virtual tevResult TEV_CALL GetCharacterUTF16(tevInt32 index, unsigned short* units,
                                               tevUInt32* count) = 0;
  virtual tevResult TEV_CALL SetCharacterUTF16(tevInt32 index, unsigned short* units,
                                               tevUInt32 count) = 0;
  virtual tevResult TEV_CALL GetCharacterUTF32(tevInt32 index, tevUInt32* value) = 0;
  virtual tevResult TEV_CALL SetCharacterUTF32(tevInt32 index, tevUInt32 value) = 0;
  // Not called by the library.
  virtual tevResult TEV_CALL Reserve(tevUInt32 units) = 0;
  virtual tevResult TEV_CALL SetExternalBuffer(_tevUnicodeType type, unsigned char* buffer,
                                               tevUInt32 size) = 0;
  virtual tevResult TEV_CALL RemoveExternalBuffer(unsigned char** buffer) = 0;
  virtual _tevUnicodeType TEV_CALL GetUnicodeType() = 0;
  virtual tevInt32 TEV_CALL IsEmpty() = 0;
  virtual tevResult TEV_CALL Clear() = 0;
};
