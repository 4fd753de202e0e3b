// Windows only: binary file reading and the 32-bit file size through the C
// runtime's wide-character calls.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

#include "KEOUtilLib/platform/PlatformFiles.h"

namespace KEO {
namespace platform {
namespace {

// 16-bit text is the platform's wide text here.
const wchar_t* Wide(const unsigned short* path) { return reinterpret_cast<const wchar_t*>(path); }

// The system's own error number behind the runtime's failure: _doserrno
// (not _get_doserrno, which the system msvcrt.dll of mingw-w64 programs
// lacks), or, where the runtime left it unset (some stat implementations),
// the error of the system call that failed beneath it.
tevUInt32 LastSystemError() {
  unsigned long error = _doserrno;
  if (error == 0) error = ::GetLastError();
  if (error == 0) return kErrorAccessDenied;
  return static_cast<tevUInt32>(error);
}

// Clears both error sources before a runtime call.
void ClearErrors() {
  _doserrno = 0;
  ::SetLastError(0);
}

std::FILE* File(void* handle) { return static_cast<std::FILE*>(handle); }

}  // namespace

tevUInt32 ReadOnlyFile::Open(const unsigned short* path) {
  Close();
  if (path == nullptr) return kErrorInvalidParameter;
  ClearErrors();
  std::FILE* file = _wfopen(Wide(path), L"rbN");
  if (file == nullptr) return LastSystemError();
  mHandle = file;
  return kErrorSuccess;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t count) {
  if (mHandle == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, 1, count, File(mHandle));
}

bool ReadOnlyFile::Seek(tevInt64 offset, SeekOrigin origin) {
  if (mHandle == nullptr) return false;
  return _fseeki64(File(mHandle), offset, origin == SeekOrigin::kEnd ? SEEK_END : SEEK_SET) == 0;
}

void ReadOnlyFile::Close() noexcept {
  if (mHandle != nullptr) {
    std::fclose(File(mHandle));
    mHandle = nullptr;
  }
}

tevUInt32 QueryFileSize32(const unsigned short* path, tevInt32* size) {
  if (path == nullptr || size == nullptr) return kErrorInvalidParameter;
  struct _stat64i32 status;
  ClearErrors();
  if (_wstat64i32(Wide(path), &status) != 0) return LastSystemError();
  *size = status.st_size;
  return kErrorSuccess;
}

// Windows reads ahead on its own along sequential reads and takes no hint
// for a range of a handle opened through the runtime; an overlapped read
// would need a buffer of its own. So the hint is not passed on.
void ReadOnlyFile::WillRead(tevInt64, SeekOrigin, std::size_t) noexcept {}

}  // namespace platform
}  // namespace KEO
