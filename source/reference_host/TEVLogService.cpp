// The logging service: one line per message, flushed, from any thread.
// Line layout: "YYYY-MM-DD hh:mm:ss.mmm<TAB>level<TAB>name<TAB>text<LF>",
// name and text escaped (see TEVReferenceHost.h).

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ runtime may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "TEVClasses.h"
#include "TEVFormat.h"
#include "TEVObject.h"
#include "TEVReferenceHost.h"
#include "TEVUnicode.h"

namespace tev {
namespace {

constexpr tevUInt32 kDefaultLevel = kTEVDebugLevelInfo;

std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[40];
  const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + used, sizeof text - used, ".%03d", static_cast<int>(millis));
  return text;
}

// A path as the library writes it: `\` separates folders on every platform.
std::string NativePath(std::string path) {
#if !defined(_WIN32)
  for (char& c : path)
    if (c == '\\') c = '/';
#endif
  return path;
}

#if defined(_WIN32)
// Opens `path` (UTF-8, through its UTF-16 form: the narrow runtime functions
// would read it in the ANSI code page) for appending. A reparse point at the
// path is opened itself, not followed, and then refused with anything else
// that is not a plain file; others may read the log while it is open.
std::FILE* OpenForAppend(const std::string& path) {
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
#else
// Opens `path` for appending, readable and writable by its owner only. A
// symbolic link at the path is refused, not followed, and so is anything
// that is not a regular file: in a shared folder another user could
// otherwise have the log appended to a file of their choosing. A FIFO
// without a reader fails at once instead of blocking.
std::FILE* OpenForAppend(const std::string& path) {
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      fcntl(descriptor, F_SETFL, O_APPEND) == 0)
    file = fdopen(descriptor, "a");
  if (file == nullptr) close(descriptor);
  return file;
}
#endif

// Text as it goes into a line: `\` and the control characters become
// escapes, so that no name or message can end its line or forge another.
std::string Escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const unsigned char unit = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        if (unit < 0x20 || unit == 0x7F) {
          line += "\\x";
          line += kHex[unit >> 4];
          line += kHex[unit & 0xF];
        } else {
          line += c;
        }
    }
  }
  return line;
}

// The UTF-8 text of a foreign string object, without changing it.
tevResult ReadUTF8(ITEVString* string, std::string* text) {
  if (string == nullptr) return E_POINTER;
  ITEVString* copy = nullptr;
  tevResult result = string->Duplicate(kTEVUnicodeTypeUTF8, &copy);
  if (result < 0) return result;
  if (copy == nullptr) return E_POINTER;
  unsigned char* units = nullptr;
  result = copy->GetUTF8String(&units);
  if (result >= 0 && units != nullptr) *text = reinterpret_cast<const char*>(units);
  copy->Release();
  return result < 0 ? result : S_OK;
}

class LogService final : public Object<ITEVLogService, kTEVLogServiceIID> {
 public:
  ~LogService() override { CloseLogFile(); }

  tevResult TEV_CALL OpenLogFile(ITEVString* path) override {
    try {
      std::string text;
      const tevResult read = ReadUTF8(path, &text);
      if (read < 0) return read;
      const std::string native = NativePath(text);
      std::FILE* file = OpenForAppend(native);
      if (file == nullptr) return E_ACCESSDENIED;
      std::lock_guard<std::mutex> hold(mLock);
      CloseLocked();
      mFile = file;
      mPath = native;
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  tevResult TEV_CALL CloseLogFile() override {
    std::lock_guard<std::mutex> hold(mLock);
    CloseLocked();
    return S_OK;
  }

  tevResult TEV_CALL SetLevel(tevUInt32 level) override {
    std::lock_guard<std::mutex> hold(mLock);
    mLevel = level;
    return S_OK;
  }

  tevUInt32 TEV_CALL GetLevel() override {
    std::lock_guard<std::mutex> hold(mLock);
    return mLevel;
  }

  tevResult TEV_CALL WriteMessage(_tevDebugLevel level, const unsigned char* module,
                                  const unsigned char* message) override {
    return Guarded([&] { return Line(level, Narrow(module), Narrow(message)); });
  }

  tevResult TEV_CALL WriteMessageUTF16(_tevDebugLevel level, const unsigned short* module,
                                       const unsigned short* message) override {
    return Guarded([&] { return Line(level, ToUTF8(module), ToUTF8(message)); });
  }

  tevResult TEV_CALL Flush() override {
    std::lock_guard<std::mutex> hold(mLock);
    if (mFile != nullptr) std::fflush(mFile);
    return S_OK;
  }

  tevResult TEV_CALL WriteFormatUTF8(_tevDebugLevel level, const unsigned char* name,
                                     const unsigned char* format, va_list arguments) override {
    if (!Wanted(level)) return S_FALSE;
    return Guarded([&] { return Line(level, Narrow(name), FormatUTF8(format, arguments)); });
  }

  tevResult TEV_CALL WriteFormatUTF16(_tevDebugLevel level, const unsigned short* name,
                                      const unsigned short* format, va_list arguments) override {
    if (!Wanted(level)) return S_FALSE;
    return Guarded([&] { return Line(level, ToUTF8(name), FormatUTF16(format, arguments)); });
  }

  tevResult TEV_CALL WriteFormatUTF32(_tevDebugLevel level, const tevUInt32* name,
                                      const tevUInt32* format, va_list arguments) override {
    if (!Wanted(level)) return S_FALSE;
    return Guarded([&] { return Line(level, ToUTF8(name), FormatUTF32(format, arguments)); });
  }

  std::string Path() {
    std::lock_guard<std::mutex> hold(mLock);
    return mPath;
  }

 private:
  static std::string Narrow(const unsigned char* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }

  template <class Write>
  static tevResult Guarded(Write write) {
    try {
      return write();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  bool Wanted(_tevDebugLevel level) { return static_cast<tevUInt32>(level) <= GetLevel(); }

  tevResult Line(_tevDebugLevel level, const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> hold(mLock);
    if (static_cast<tevUInt32>(level) > mLevel) return S_FALSE;
    if (mFile == nullptr) return S_FALSE;
    const std::string line = TimeStamp() + "\t" + std::to_string(static_cast<tevInt32>(level)) +
                             "\t" + Escaped(name) + "\t" + Escaped(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), mFile);
    return std::fflush(mFile) == 0 ? S_OK : E_FAIL;
  }

  void CloseLocked() {
    if (mFile != nullptr) std::fclose(mFile);
    mFile = nullptr;
    mPath.clear();
  }

  std::mutex mLock;
  std::FILE* mFile = nullptr;
  std::string mPath;
  tevUInt32 mLevel = kDefaultLevel;
};

}  // namespace

tevResult CreateLogService(const _tevUID& iid, void** object) {
  return CreateObject<LogService>(iid, object);
}

std::string LogFilePath(ITEVLogService* service) {
  LogService* ours = dynamic_cast<LogService*>(service);
  return ours == nullptr ? std::string() : ours->Path();
}

}  // namespace tev
