// Windows only: binary file reading and the 32-bit file size through the C
// runtime's wide-character and low-level calls.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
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

// The runtime's read takes an unsigned int count and answers an int.
constexpr std::size_t kMostPerRead = 1u << 30;

}  // namespace

tevUInt32 ReadOnlyFile::Open(const unsigned short* path) {
  Close();
  if (path == nullptr) return kErrorInvalidParameter;
  ClearErrors();
  const int descriptor = _wopen(Wide(path), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) return LastSystemError();
  // The size field as the 32-bit status query fills it, on the open file.
  struct _stat64i32 status;
  if (_fstat64i32(descriptor, &status) != 0) {
    const tevUInt32 error = LastSystemError();
    _close(descriptor);
    return error;
  }
  mSize = status.st_size;
  mDescriptor = descriptor;
  return kErrorSuccess;
}

tevUInt32 ReadOnlyFile::Size32(tevInt32* size) const {
  if (mDescriptor < 0 || size == nullptr) return kErrorInvalidHandle;
  *size = static_cast<tevInt32>(mSize);
  return kErrorSuccess;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t count) {
  if (mDescriptor < 0 || buffer == nullptr) return 0;
  char* const bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    const unsigned int want =
        static_cast<unsigned int>(std::min<std::size_t>(count - got, kMostPerRead));
    const int step = _read(mDescriptor, bytes + got, want);
    if (step <= 0) break;
    got += static_cast<std::size_t>(step);
  }
  return got;
}

bool ReadOnlyFile::Seek(tevInt64 offset, SeekOrigin origin) {
  if (mDescriptor < 0) return false;
  return _lseeki64(mDescriptor, offset, origin == SeekOrigin::kEnd ? SEEK_END : SEEK_SET) >= 0;
}

void ReadOnlyFile::Close() noexcept {
  if (mDescriptor >= 0) {
    _close(mDescriptor);
    mDescriptor = -1;
  }
}

// Windows reads ahead on its own along sequential reads and takes no hint
// for a range of a handle opened through the runtime; an overlapped read
// would need a buffer of its own. So the hint is not passed on.
void ReadOnlyFile::WillRead(tevInt64, SeekOrigin, std::size_t) noexcept {}

}  // namespace platform
}  // namespace KEO
