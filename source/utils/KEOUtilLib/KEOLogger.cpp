// KEOLogger: the logger formats nothing itself; the format, its arguments and
// the name go to the logging service in the caller's encoding.

#include "KEOUtilLib/KEOLogger.h"

#include <cstdarg>
#include <cstring>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"

namespace KEO {
namespace {

// A zero-terminated copy of at most `count` bytes of `text`, terminator
// included. The count comes from the host: the copy stops at the text's own
// terminator, so a count larger than the text never reads past it.
unsigned char* CopyBytes(const unsigned char* text, tevUInt32 count) {
  std::size_t length = 0;
  if (text != nullptr)
    while (length + 1 < count && text[length] != 0) ++length;
  unsigned char* copy = new unsigned char[length + 1];
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// The UTF-8 form of a host string as GetByteCount counts it.
unsigned char* CopyName(ITEVString* name) {
  const KEOString utf8(kTEVUnicodeTypeUTF8, name);
  return CopyBytes(utf8.GetUTF8String(), utf8.GetByteCount());
}

unsigned char* CopyName(const unsigned char* name) {
  if (name == nullptr) return nullptr;
  return CopyBytes(name, static_cast<tevUInt32>(std::strlen(reinterpret_cast<const char*>(name)) + 1));
}

}  // namespace

KEOLogger::KEOLogger(ITEVString* name) : mName(nullptr) {
  if (name != nullptr) mName = CopyName(name);
}

KEOLogger::~KEOLogger() { delete[] mName; }

KEOLogger::KEOLogger(const KEOLogger& other) : mName(CopyName(other.mName)) {}

KEOLogger& KEOLogger::operator=(const KEOLogger& other) {
  if (this != &other) {
    unsigned char* copy = CopyName(other.mName);
    delete[] mName;
    mName = copy;
  }
  return *this;
}

void KEOLogger::SetName(ITEVString* name) {
  delete[] mName;
  mName = nullptr;
  mName = CopyName(name);
}

// Without a started library there is no service: level 0, writes dropped.
tevUInt32 KEOLogger::GetLogLevel() {
  ITEVLogService* service = detail::gLogService;
  return service == nullptr ? 0 : service->GetLevel();
}

void KEOLogger::SetLogLevel(tevUInt32 level) {
  ITEVLogService* service = detail::gLogService;
  if (service == nullptr) throw KEO_E_NOT_INITIALIZED;
  KEO_THROW_IF_FAILED(service->SetLevel(level));
}

void KEOLogger::Write(_tevDebugLevel level, const unsigned char* format, ...) {
  ITEVLogService* service = detail::gLogService;
  if (service == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  service->WriteFormatUTF8(level, mName, format, arguments);
  va_end(arguments);
}

void KEOLogger::Write(_tevDebugLevel level, const unsigned short* format, ...) {
  ITEVLogService* service = detail::gLogService;
  if (service == nullptr) return;
  KEOString name(mName);
  name.ConvertTo(kTEVUnicodeTypeUTF16);
  const unsigned short* name16 = name.GetUTF16String();
  va_list arguments;
  va_start(arguments, format);
  service->WriteFormatUTF16(level, name16, format, arguments);
  va_end(arguments);
}

void KEOLogger::Write(_tevDebugLevel level, const tevUInt32* format, ...) {
  ITEVLogService* service = detail::gLogService;
  if (service == nullptr) return;
  KEOString name(mName);
  name.ConvertTo(kTEVUnicodeTypeUTF32);
  const tevUInt32* name32 = name.GetUTF32String();
  va_list arguments;
  va_start(arguments, format);
  service->WriteFormatUTF32(level, name32, format, arguments);
  va_end(arguments);
}

}  // namespace KEO
