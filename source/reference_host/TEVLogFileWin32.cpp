// The log file on Windows: opened through its UTF-16 path (the narrow
// runtime functions would read it in the ANSI code page). A reparse point at
// the path is opened itself, not followed, and then refused. Reading the
// attributes back needs the right to.

#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ runtime may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <utility>

#include "TEVLogFile.h"
#include "TEVUnicode.h"

namespace tev {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Owns a runtime descriptor until a stream takes it over.
class Descriptor {
 public:
  explicit Descriptor(int value) : mValue(value) {}
  ~Descriptor() {
    if (mValue >= 0) _close(mValue);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return mValue; }
  LogFile Stream() {
    LogFile file(_fdopen(mValue, "ab"));
    if (file != nullptr) mValue = -1;
    return file;
  }

 private:
  int mValue;
};

bool IsPlainFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & notPlain) == 0 && information.nNumberOfLinks == 1;
}

// The reasons a user may meet, in the words the POSIX side uses.
std::string Failure(DWORD error) {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return "Permission denied";
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "No such file or directory";
  return "Windows error " + std::to_string(error);
}

}  // namespace

LogFile OpenLogForAppend(const std::string& path, std::string* refusal) {
  const auto refuse = [refusal](std::string why) {
    *refusal = std::move(why);
    return LogFile();
  };
  const std::u16string wide =
      unicode::FromUTF8(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  const HANDLE opened = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()),
                                    FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return refuse(Failure(GetLastError()));
  Handle handle(opened);
  if (!IsPlainFile(opened)) return refuse("not a regular file, or one with other hard links");
  Descriptor descriptor(
      _open_osfhandle(reinterpret_cast<intptr_t>(opened), _O_APPEND | _O_BINARY));
  if (descriptor.Get() < 0) return refuse("cannot be opened");
  handle.release();  // the descriptor closes it now
  LogFile file = descriptor.Stream();
  if (file == nullptr) return refuse("cannot be opened");
  return file;
}

}  // namespace tev
