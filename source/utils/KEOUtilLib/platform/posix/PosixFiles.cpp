// POSIX only: binary file reading and the 32-bit file size.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "KEOUtilLib/platform/PlatformFiles.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"

namespace KEO {
namespace platform {
namespace {

// Drives, shares, separators and the names of listings go through the
// layer's one path mapping; empty when the drive or share is not mapped.
std::string NativePath(const unsigned short* path) {
  std::string native;
  return posix::ToNativePath(path, &native) == kErrorSuccess ? native : std::string();
}

// Opening answers 2 or 3 for what is missing, as Windows does; every other
// refusal is access denied.
tevUInt32 OpenErrorFromErrno(int error, const std::string& native) {
  const tevUInt32 number = posix::ErrorFromErrno(error, native);
  switch (number) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorNotEnoughMemory:
    case kErrorFilenameTooLong:
      return number;
    default:
      return kErrorAccessDenied;
  }
}

std::FILE* File(void* handle) { return static_cast<std::FILE*>(handle); }

}  // namespace

tevUInt32 ReadOnlyFile::Open(const unsigned short* path) {
  Close();
  if (path == nullptr) return kErrorInvalidParameter;
  const std::string native = NativePath(path);
  if (native.empty()) return kErrorPathNotFound;
  // Regular files only: without O_NONBLOCK a FIFO would wait in open(2)
  // for a writer, and fstat(2) on the open descriptor leaves no moment in
  // which the name could change to something else. O_NONBLOCK does nothing
  // to reads of a regular file.
  posix::UniqueDescriptor descriptor;
  const int failure = posix::OpenNativePath(native, O_RDONLY | O_NONBLOCK, &descriptor);
  if (failure != 0) return OpenErrorFromErrno(failure, native);
  struct stat status;
  if (::fstat(descriptor.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return kErrorAccessDenied;
  std::FILE* file = ::fdopen(descriptor.Get(), "rb");
  if (file == nullptr) return kErrorNotEnoughMemory;
  descriptor.Release();  // the stream owns it now
  mHandle = file;
  return kErrorSuccess;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t count) {
  if (mHandle == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, 1, count, File(mHandle));
}

bool ReadOnlyFile::Seek(tevInt64 offset, SeekOrigin origin) {
  if (mHandle == nullptr) return false;
  return ::fseeko(File(mHandle), static_cast<off_t>(offset),
                  origin == SeekOrigin::kEnd ? SEEK_END : SEEK_SET) == 0;
}

void ReadOnlyFile::Close() noexcept {
  if (mHandle != nullptr) {
    std::fclose(File(mHandle));
    mHandle = nullptr;
  }
}

tevUInt32 QueryFileSize32(const unsigned short* path, tevInt32* size) {
  if (path == nullptr || size == nullptr) return kErrorInvalidParameter;
  const std::string native = NativePath(path);
  struct stat status;
  if (native.empty()) return kErrorPathNotFound;
  if (const int failure = posix::StatNativePath(native, &status))
    return OpenErrorFromErrno(failure, native);
  *size = static_cast<tevInt32>(static_cast<tevUInt32>(static_cast<tevUInt64>(status.st_size)));
  return kErrorSuccess;
}

void ReadOnlyFile::WillRead(tevInt64 offset, SeekOrigin origin, std::size_t count) noexcept {
#if defined(POSIX_FADV_WILLNEED)
  // A count of 0 would mean "to the end of the file".
  if (mHandle == nullptr || count == 0) return;
  const int descriptor = fileno(File(mHandle));
  if (origin == SeekOrigin::kEnd) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return;
    offset += status.st_size;
  }
  if (offset < 0) return;
  ::posix_fadvise(descriptor, static_cast<off_t>(offset), static_cast<off_t>(count),
                  POSIX_FADV_WILLNEED);
#else
  static_cast<void>(offset);
  static_cast<void>(origin);
  static_cast<void>(count);
#endif
}

}  // namespace platform
}  // namespace KEO
