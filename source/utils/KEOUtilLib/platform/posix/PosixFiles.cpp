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

// Drives, shares and separators go through the layer's one path mapping
// (lone U+DC80..U+DCFF units are the raw bytes of a listed name); empty when
// the drive or share is not mapped.
std::string NativePath(const unsigned short* path) {
  std::string native;
  return posix::ToNativePath(path, &native) == kErrorSuccess ? native : std::string();
}

// Windows tells a missing file (2) from a missing folder on the way (3).
bool FolderOfExists(const std::string& native) {
  const std::string::size_type slash = native.find_last_of('/');
  if (slash == std::string::npos) return true;
  struct stat status;
  const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

tevUInt32 ErrorFromErrno(int error, const std::string& native) {
  switch (error) {
    case ENOENT:
      return FolderOfExists(native) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ENOMEM:
      return kErrorNotEnoughMemory;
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
  std::FILE* file = std::fopen(native.c_str(), "rbe");
  if (file == nullptr) return ErrorFromErrno(errno, native);
  // A folder opens on POSIX but not on Windows.
  struct stat status;
  if (::fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
    std::fclose(file);
    return kErrorAccessDenied;
  }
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
  if (::stat(native.c_str(), &status) != 0) return ErrorFromErrno(errno, native);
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
