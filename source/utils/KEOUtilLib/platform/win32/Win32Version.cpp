// Windows only: version data through the system's version API, the block in
// movable global memory.
#include <windows.h>

#include "KEOUtilLib/platform/PlatformVersion.h"

#if defined(_MSC_VER)
#pragma comment(lib, "version.lib")
#endif

namespace KEO {
namespace platform {

static_assert(sizeof(wchar_t) == sizeof(unsigned short), "16-bit wide characters");

tevUInt32 GetExecutableFilePath(unsigned short* buffer, tevUInt32 capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const DWORD written = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), capacity);
  // A path cut short comes back filling the whole buffer.
  if (written == 0 || written >= capacity) {
    buffer[0] = 0;
    return 0;
  }
  return written;
}

tevUInt32 ReadVersionDataSize(const unsigned short* fileName) {
  DWORD ignored = 0;
  return GetFileVersionInfoSizeW(reinterpret_cast<const wchar_t*>(fileName), &ignored);
}

bool ReadVersionData(const unsigned short* fileName, tevUInt32 size, void* data) {
  return GetFileVersionInfoW(reinterpret_cast<const wchar_t*>(fileName), 0, size, data) != FALSE;
}

namespace {

bool Query(const void* data, const unsigned short* subBlock, const void** value, tevUInt32* length) {
  void* found = nullptr;
  UINT count = 0;
  if (!VerQueryValueW(data, reinterpret_cast<const wchar_t*>(subBlock), &found, &count)) return false;
  *value = found;
  *length = count;
  return true;
}

}  // namespace

bool QueryVersionRecord(const void* data, tevUInt32, const void** record, tevUInt32* bytes) {
  static const unsigned short kRoot[] = {'\\', 0};
  return Query(data, kRoot, record, bytes);
}

// The system counts a text's length in characters.
bool QueryVersionText(const void* data, tevUInt32, const unsigned short* subBlock, const void** text,
                      tevUInt32* units) {
  return Query(data, subBlock, text, units);
}

MovableBlock::MovableBlock(tevUInt32 size)
    : mHandle(size == 0 ? nullptr : GlobalAlloc(GMEM_MOVEABLE, size)), mLocked(nullptr) {}

MovableBlock::~MovableBlock() {
  Unlock();
  if (mHandle != nullptr) GlobalFree(static_cast<HGLOBAL>(mHandle));
}

void* MovableBlock::Lock() {
  if (mHandle != nullptr && mLocked == nullptr) mLocked = GlobalLock(static_cast<HGLOBAL>(mHandle));
  return mLocked;
}

void MovableBlock::Unlock() {
  if (mLocked != nullptr) {
    GlobalUnlock(static_cast<HGLOBAL>(mHandle));
    mLocked = nullptr;
  }
}

}  // namespace platform
}  // namespace KEO
