// Material identifiers: 16-byte UMIDs computed by the host's digest object,
// from data handed over in pieces or from sampled blocks of a file, and
// 32-byte MobIDs read from their text of 64 hexadecimal digits.
//
//   void* handle = nullptr;
//   _aafUID_t umid;
//   if (KEO::GenerateUMIDFromData_Begin(&handle) >= 0) {
//     KEO::GenerateUMIDFromData_AddData(&handle, count, bytes);
//     KEO::GenerateUMIDFromData_Finish(&handle, &umid);   // frees the handle
//   }
//   KEO::GenerateUMIDFromFileContent(path, &umid);        // path: ITEVString*
//
// The identifier functions need a started library (KEOInitialize); they
// take no lock. A handle serves one caller at a time.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// Starts a digest: stores a new handle in `*handle` and begins the host
// digest in it. Returns BeginDigest's code; when that is a failure the
// handle stays in `*handle` and GenerateUMIDFromData_Finish frees it.
// E_INVALIDARG for a null `handle`, KEO_E_NOT_INITIALIZED when the library is
// not started, E_UNEXPECTED when the digest object cannot be made (or the
// handle not allocated); after these `*handle` is null and nothing is held.
KEO_API tevInt32 GenerateUMIDFromData_Begin(void** handle);

// Hands `count` bytes at `data` to the handle's digest; returns the digest's
// code. E_INVALIDARG for a null `handle` or `*handle`, a count of 0 or null
// data; E_UNEXPECTED for a handle without a digest object. The handle stays
// usable whatever the result.
KEO_API tevInt32 GenerateUMIDFromData_AddData(void** handle, unsigned int count,
                                               unsigned char* data);

// Writes the identifier of the data handed over into `*identifier`, releases
// the digest, frees the handle and sets `*handle` to null, also when the
// digest reports a failure; returns the digest's code. E_INVALIDARG for a
// null `handle`, `*handle` or `identifier`; E_UNEXPECTED, the handle left as
// it was, for a handle without a digest object.
KEO_API tevInt32 GenerateUMIDFromData_Finish(void** handle, _aafUID_t* identifier);

// The identifier of the file at `path`, from at most three 4 MiB blocks of
// it: the whole file up to 4 MiB; from 4 MiB + 1 byte the first and the last
// 4 MiB; from 8 MiB + 1 byte also 4 MiB from the middle, (size - 4 MiB) / 2.
// The path object is left holding its text as wide characters.
// E_INVALIDARG for a null or empty `path` or a null `identifier` (nothing
// written); E_OUTOFMEMORY without memory for the block buffer;
// KEO_E_NOT_INITIALIZED when the library is not started; E_UNEXPECTED when
// the digest object cannot be made or the path cannot be read;
// E_ACCESSDENIED when the file cannot be opened, with `*identifier` all
// zero; a failing digest operation's code unchanged (the identifier then
// zero or partly written).
KEO_API tevInt32 GenerateUMIDFromFileContent(ITEVString* path, _aafUID_t* identifier);

// Reads a MobID from `text`: 64 hexadecimal digits without separators, upper
// or lower case — 12 label bytes, the length byte, the three instance bytes
// high to low, the material identifier's 32-bit and two 16-bit fields as
// numbers, then its eight bytes. A character that is not a hexadecimal digit
// counts as 0. E_INVALIDARG for a null `mobID`, a null `text` or a text of
// fewer than 64 characters (no character past its end is read, `*mobID`
// untouched); otherwise S_OK.
KEO_API tevInt32 GetMobIDFromString(const char* text, _aafMobID_t* mobID);

}  // namespace KEO
