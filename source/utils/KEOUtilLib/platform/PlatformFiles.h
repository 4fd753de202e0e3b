// Reading a file in binary mode with seeks, and its size as the 32-bit
// file-status query gives it. Paths are 16-bit text in Windows form; on
// POSIX they are converted to UTF-8 and both `\` and `/` separate folders.
//
//   KEO::platform::ReadOnlyFile file;
//   if (file.Open(path) != KEO::platform::kErrorSuccess) return E_ACCESSDENIED;
//   tevInt32 size = 0;
//   file.Size32(&size);
//   const std::size_t got = file.Read(buffer, 4194304);
//   file.Seek(-4194304, KEO::platform::SeekOrigin::kEnd);
#pragma once

#include <cstddef>

#include "KEOUtilLib/host/TEVTypes.h"
#include "KEOUtilLib/platform/PlatformErrors.h"

namespace KEO {
namespace platform {

enum class SeekOrigin { kBegin, kEnd };

// A file open for reading in binary mode, closed when the holder goes out of
// scope. Move-only; a default-made or moved-from holder holds no file.
class ReadOnlyFile {
 public:
  ReadOnlyFile() noexcept = default;
  ~ReadOnlyFile() { Close(); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept { Take(other); }
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
      Close();
      Take(other);
    }
    return *this;
  }

  // Opens `path` (zero-terminated 16-bit text), closing any file held
  // before. Regular files only, and never waiting: a folder, FIFO, socket
  // or device is refused at once. Returns kErrorSuccess, or a Windows error
  // number (2 no such file, 3 no such folder, 5 access denied or not a
  // regular file, 87 a null path) with no file held.
  tevUInt32 Open(const unsigned short* path);
  bool IsOpen() const { return mDescriptor >= 0; }
  // The size of the open file as the signed 32-bit size field of the
  // file-status query holds it, taken when the file was opened. For 2 GiB
  // and more that field cannot hold the size: POSIX gives its low 32 bits,
  // Windows what its runtime's query answers. Returns kErrorSuccess, or 6
  // without a file, with `*size` untouched.
  tevUInt32 Size32(tevInt32* size) const;
  // Reads up to `count` bytes at the current position into `buffer`;
  // returns the number read, short at the end of the file, 0 on an error or
  // without a file.
  std::size_t Read(void* buffer, std::size_t count);
  // Moves the position to `offset` bytes from `origin`; false when the
  // system refuses (a position before the start) or no file is held.
  bool Seek(tevInt64 offset, SeekOrigin origin);
  // Asks the system to start reading the `count` bytes at `offset` from
  // `origin` (counted as Seek counts) in the background, so that a later
  // Read of them waits less. A hint only: it moves no position, reads
  // nothing into the program and never fails; without a file, or where the
  // system takes no such hint, it does nothing.
  void WillRead(tevInt64 offset, SeekOrigin origin, std::size_t count) noexcept;
  // Closes the file if one is held. Never fails.
  void Close() noexcept;

 private:
  void Take(ReadOnlyFile& other) noexcept {
    mDescriptor = other.mDescriptor;
    mSize = other.mSize;
    mPosition = other.mPosition;
    other.mDescriptor = -1;
  }

  // The runtime's low-level descriptor, unbuffered: every read of a block
  // goes straight into the caller's buffer.
  int mDescriptor = -1;
  // The size at opening. On POSIX, whose reads name their place, also the
  // position as reads and seeks leave it, so that a read that reaches the
  // end needs no further call to learn it; Windows keeps the runtime's.
  tevInt64 mSize = 0;
  tevInt64 mPosition = 0;
};

}  // namespace platform
}  // namespace KEO
