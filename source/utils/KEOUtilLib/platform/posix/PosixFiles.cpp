// POSIX only: binary file reading and the 32-bit file size.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

tevUInt32 ReadOnlyFile::Open(const unsigned short* path) {
  Close();
  if (path == nullptr) return kErrorInvalidParameter;
  const std::string native = NativePath(path);
  if (native.empty()) return kErrorPathNotFound;
  // Regular files only: without O_NONBLOCK a FIFO would wait in open(2)
  // for a writer, and fstat(2) on the open descriptor leaves no moment in
  // which the name could change to something else. O_NONBLOCK does nothing
  // to reads of a regular file. The same fstat gives the size.
  posix::UniqueDescriptor descriptor;
  const int failure = posix::OpenNativePath(native, O_RDONLY | O_NONBLOCK, &descriptor);
  if (failure != 0) return OpenErrorFromErrno(failure, native);
  struct stat status;
  if (::fstat(descriptor.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return kErrorAccessDenied;
  mSize = static_cast<tevInt64>(status.st_size);
  mPosition = 0;
  mDescriptor = descriptor.Release();
  return kErrorSuccess;
}

tevUInt32 ReadOnlyFile::Size32(tevInt32* size) const {
  if (mDescriptor < 0 || size == nullptr) return kErrorInvalidHandle;
  *size = static_cast<tevInt32>(static_cast<tevUInt32>(static_cast<tevUInt64>(mSize)));
  return kErrorSuccess;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t count) {
  if (mDescriptor < 0 || buffer == nullptr) return 0;
  char* const bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t step =
        ::pread(mDescriptor, bytes + got, count - got, static_cast<off_t>(mPosition));
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    got += static_cast<std::size_t>(step);
    mPosition += step;
    // A short read up to the size the file had when opened is its end.
    if (got < count && mPosition >= mSize) break;
  }
  return got;
}

bool ReadOnlyFile::Seek(tevInt64 offset, SeekOrigin origin) {
  if (mDescriptor < 0) return false;
  if (origin == SeekOrigin::kBegin) {
    if (offset < 0) return false;
    mPosition = offset;
    return true;
  }
  // From the end as the file is now, as a stream's seek counts it.
  const off_t position = ::lseek(mDescriptor, static_cast<off_t>(offset), SEEK_END);
  if (position < 0) return false;
  mPosition = static_cast<tevInt64>(position);
  return true;
}

void ReadOnlyFile::Close() noexcept {
  if (mDescriptor >= 0) {
    ::close(mDescriptor);
    mDescriptor = -1;
  }
}

void ReadOnlyFile::WillRead(tevInt64 offset, SeekOrigin origin, std::size_t count) noexcept {
#if defined(POSIX_FADV_WILLNEED)
  // A count of 0 would mean "to the end of the file".
  if (mDescriptor < 0 || count == 0) return;
  if (origin == SeekOrigin::kEnd) offset += mSize;
  if (offset < 0) return;
  ::posix_fadvise(mDescriptor, static_cast<off_t>(offset), static_cast<off_t>(count),
                  POSIX_FADV_WILLNEED);
#else
  static_cast<void>(offset);
  static_cast<void>(origin);
  static_cast<void>(count);
#endif
}

}  // namespace platform
}  // namespace KEO
