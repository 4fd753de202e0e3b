// The logging service: one line per message, flushed, from any thread.
// Line layout: "YYYY-MM-DD hh:mm:ss.mmm<TAB>level<TAB>name<TAB>text<LF>",
// name and text escaped (see TEVReferenceHost.h).

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "TEVClasses.h"
#include "TEVFormat.h"
#include "TEVLogFile.h"
#include "TEVObject.h"
#include "TEVReferenceHost.h"
#include "TEVUnicode.h"

namespace tev {
namespace {

// Writes log messages as escaped, time-stamped lines to one file that can be opened, replaced and
// closed while threads are logging. Each write call turns its name and text into UTF-8, then meets
// in Line, which filters by level, builds the line and flushes it under the lock. Formatted
// messages are also filtered beforehand to spare the formatting. Exceptions from opening and
// writing become result codes, so none crosses the interface there. Until a file is open, messages
// are dropped with S_FALSE.
constexpr tevUInt32 kDefaultLevel = kTEVDebugLevelInfo;

std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is the part of the second: a count of 1700000000123 gives 123. The %03d below
  // keeps the width fixed, so 7 milliseconds read ".007".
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

// Text as it goes into a line: `\` and the control characters become
// escapes, so that no name or message can end its line or forge another.
std::string Escaped(const std::string& text) {
  // The backslash is escaped too, so a typed backslash and n (written as two backslashes and n)
  // stays distinct from a real line feed.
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
        // Compared as unsigned, since a plain char may be signed and bytes from 0x80 up would then
        // count as below 0x20. Those bytes pass unchanged, which keeps UTF-8 sequences whole. Byte
        // 0x1B has the digits 1 and B and becomes \x1B.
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
  // Works on a UTF-8 duplicate, which is released here after its text has been copied out. If the
  // duplicate yields null units, *text keeps what the caller put in it.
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
  tevResult TEV_CALL OpenLogFile(ITEVString* path) override {
    try {
      std::string text;
      const tevResult read = ReadUTF8(path, &text);
      if (read < 0) return read;
      const std::string native = NativePath(text);
      std::string refusal;
      // Opened before the lock is taken, so other threads go on logging to the current file
      // meanwhile.
      LogFile file = OpenLogForAppend(native, &refusal);
      std::lock_guard<std::mutex> hold(mLock);
      // A refusal is remembered with its path and a success clears the earlier one. On refusal the
      // previous file and path stay in use; on success the assignment to mFile closes the previous
      // file.
      mRefused = file == nullptr ? TEVLogRefusal{native, refusal} : TEVLogRefusal{};
      if (file == nullptr) return E_ACCESSDENIED;
      mFile = std::move(file);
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
    // The conversions run inside the lambda, so an allocation failure in them is caught by Guarded
    // as well.
    return Guarded([&] { return Line(level, Narrow(module), Narrow(message)); });
  }

  tevResult TEV_CALL WriteMessageUTF16(_tevDebugLevel level, const unsigned short* module,
                                       const unsigned short* message) override {
    return Guarded([&] { return Line(level, ToUTF8(module), ToUTF8(message)); });
  }

  tevResult TEV_CALL Flush() override {
    std::lock_guard<std::mutex> hold(mLock);
    if (mFile != nullptr) std::fflush(mFile.get());
    return S_OK;
  }

  tevResult TEV_CALL WriteFormatUTF8(_tevDebugLevel level, const unsigned char* name,
                                     const unsigned char* format, va_list arguments) override {
    // Returns before the variable arguments are touched. Line tests the level again, because it
    // may change between this test and the write.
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

  TEVLogRefusal Refused() {
    std::lock_guard<std::mutex> hold(mLock);
    return mRefused;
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

  // Takes mLock through GetLevel, so it must not be called with the lock held: std::mutex is not
  // recursive.
  bool Wanted(_tevDebugLevel level) { return static_cast<tevUInt32>(level) <= GetLevel(); }

  tevResult Line(_tevDebugLevel level, const std::string& name, const std::string& text) {
    // The time stamp is read under this lock too, so lines enter the file in the order their
    // stamps were taken.
    std::lock_guard<std::mutex> hold(mLock);
    // Higher numbers are dropped: with a limit of 2, level 2 is written and level 3 is not. The
    // comparison is unsigned, so -1 counts as the largest value, though the line prints the level
    // as signed.
    if (static_cast<tevUInt32>(level) > mLevel) return S_FALSE;
    if (mFile == nullptr) return S_FALSE;
    const std::string line = TimeStamp() + "\t" + std::to_string(static_cast<tevInt32>(level)) +
                             "\t" + Escaped(name) + "\t" + Escaped(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), mFile.get());
    return std::fflush(mFile.get()) == 0 ? S_OK : E_FAIL;
  }

  // The caller holds mLock. The level and the last refusal survive a close.
  void CloseLocked() {
    mFile.reset();
    mPath.clear();
  }

  // Guards the four members below; the public methods take it themselves, directly or through Line
  // and GetLevel.
  std::mutex mLock;
  LogFile mFile;
  std::string mPath;
  TEVLogRefusal mRefused;  // of the last open, when it was refused
  tevUInt32 mLevel = kDefaultLevel;
};

}  // namespace

tevResult CreateLogService(const _tevUID& iid, void** object) {
  return CreateObject<LogService>(iid, object);
}

std::string LogFilePath(ITEVLogService* service) {
  // Null for another implementation of the interface, which then reports an empty path.
  LogService* ours = dynamic_cast<LogService*>(service);
  return ours == nullptr ? std::string() : ours->Path();
}

TEVLogRefusal LogFileRefusal(ITEVLogService* service) {
  LogService* ours = dynamic_cast<LogService*>(service);
  return ours == nullptr ? TEVLogRefusal{} : ours->Refused();
}

}  // namespace tev
