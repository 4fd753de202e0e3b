#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ runtime may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

#include "TEVLogFile.h"
#include "TEVUnicode.h"

namespace tev {

// Through the UTF-16 form: the narrow runtime functions would read the path
// in the ANSI code page. A reparse point at the path is opened itself, not
// followed, and then refused with anything else that is not a plain file;
// others may read the log while it is open.
std::FILE* OpenLogForAppend(const std::string& path) {
  const std::u16string wide =
      unicode::FromUTF8(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()),
                                    FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & notPlain) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "ab");
  if (file == nullptr) _close(descriptor);
  return file;
}

}  // namespace tev
