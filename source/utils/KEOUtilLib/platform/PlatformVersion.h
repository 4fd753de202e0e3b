// Version data of files: the executable's own path, the version resource of a
// file and the values in it, shaped as the Windows version API is.
//
//   unsigned short path[260];
//   if (GetExecutableFilePath(path, 260) != 0) {
//     const tevUInt32 size = ReadVersionDataSize(path);
//     MovableBlock block(size);
//     void* data = block.Lock();
//     if (data != nullptr && ReadVersionData(path, size, data)) ...
//   }
//
// On Windows these are the system's own calls. Elsewhere the data is the raw
// version resource of a PE file, or of an ELF file's ".keo_version" section,
// read by the portable reader of VersionResource.h.
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {

// The path of the process's executable file, zero-terminated UTF-16, into
// `buffer` of `capacity` units. Returns the units written without the
// terminator; 0 when the path is unknown or does not fit (a path cut short
// could name another file).
tevUInt32 GetExecutableFilePath(unsigned short* buffer, tevUInt32 capacity);

// Bytes of version data in the file `fileName` (zero-terminated UTF-16, in
// Windows form); 0 when the file cannot be read or has no readable version
// resource.
tevUInt32 ReadVersionDataSize(const unsigned short* fileName);

// The version data of `fileName` into `data` of `size` bytes (the size asked
// for before). False when it cannot be read.
bool ReadVersionData(const unsigned short* fileName, tevUInt32 size, void* data);

// The value of the root "\" of version data of `size` bytes (the fixed
// version record): `*record` points into `data`, `*bytes` is its length.
// False when it is absent or the data is corrupt.
bool QueryVersionRecord(const void* data, tevUInt32 size, const void** record, tevUInt32* bytes);

// The text at `subBlock` ("\StringFileInfo\<table>\<key>") of version data
// of `size` bytes: `*text` points into `data` at `*units` UTF-16 units, which
// may or may not end in a zero. False when it is absent or the data is
// corrupt.
bool QueryVersionText(const void* data, tevUInt32 size, const unsigned short* subBlock, const void** text,
                      tevUInt32* units);

// A movable global memory block for version data (global memory on Windows,
// the heap elsewhere). Unlocks and frees itself at scope exit.
class MovableBlock {
 public:
  // Empty (Lock gives null) when `size` is 0 or memory is short.
  explicit MovableBlock(tevUInt32 size);
  ~MovableBlock();
  MovableBlock(const MovableBlock&) = delete;
  MovableBlock& operator=(const MovableBlock&) = delete;

  // The block's memory, until Unlock; null for an empty block.
  void* Lock();
  void Unlock();

 private:
  void* mHandle;
  void* mLocked;
};

}  // namespace platform
}  // namespace KEO
