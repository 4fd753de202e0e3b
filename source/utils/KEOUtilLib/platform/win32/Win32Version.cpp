// Windows only: version data through the system's version API, the block in
// movable global memory. The system's resource loader trusts the file it is
// given (a corrupt resource directory can crash it), so a file reaches the
// API only once the portable reader has found a sound PE version resource
// in it.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <new>
#include <vector>

#include "KEOUtilLib/platform/PlatformVersion.h"
#include "KEOUtilLib/platform/VersionResource.h"

#if defined(_MSC_VER)
#pragma comment(lib, "version.lib")
#endif

namespace KEO {
namespace platform {

static_assert(sizeof(wchar_t) == sizeof(unsigned short), "16-bit wide characters");

namespace {

class FileSource final : public version::ByteSource {
 public:
  FileSource(HANDLE file, tevUInt64 size) : mFile(file), mSize(size) {}
  tevUInt64 Size() const override { return mSize; }
  bool Read(tevUInt64 offset, void* out, std::size_t count) const override {
    if (offset > mSize || count > mSize - offset) return false;
    unsigned char* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
      DWORD got = 0;
      if (!ReadFile(mFile, to, piece, &got, &at) || got == 0) return false;
      to += got;
      offset += got;
      count -= got;
    }
    return true;
  }

 private:
  HANDLE mFile;
  tevUInt64 mSize;
};

// Whether `fileName` is a regular file whose PE version resource the
// portable reader accepts (ELF files carry none for the system).
bool HasSoundResource(const unsigned short* fileName) {
  if (fileName == nullptr) return false;
  win32::FileHandle file(CreateFileW(win32::Wide(fileName), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 2) return false;
  const FileSource source(file.get(), static_cast<tevUInt64>(size.QuadPart));
  unsigned char magic[2];
  if (!source.Read(0, magic, 2) || magic[0] != 'M' || magic[1] != 'Z') return false;
  std::vector<unsigned char> resource;
  try {
    return version::ExtractVersionResource(source, &resource);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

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
  if (!HasSoundResource(fileName)) return 0;
  DWORD ignored = 0;
  return GetFileVersionInfoSizeW(reinterpret_cast<const wchar_t*>(fileName), &ignored);
}

bool ReadVersionData(const unsigned short* fileName, tevUInt32 size, void* data) {
  if (data == nullptr || !HasSoundResource(fileName)) return false;
  // The system cuts the data to a smaller buffer and still succeeds; the
  // data would then be incomplete.
  DWORD ignored = 0;
  if (size < GetFileVersionInfoSizeW(win32::Wide(fileName), &ignored)) return false;
  return GetFileVersionInfoW(reinterpret_cast<const wchar_t*>(fileName), 0, size, data) != FALSE;
}

namespace {

// The value at `subBlock` as the system finds it, taken only where the
// portable reader finds the same value: the system walks the blocks without
// checking their lengths against the data. `*checked` is the reader's view,
// which bounds the value's length.
bool Query(const void* data, tevUInt32 size, const unsigned short* subBlock,
           version::VersionValue* checked) {
  if (data == nullptr || subBlock == nullptr) return false;
  try {
    if (!version::QueryVersionValue(static_cast<const unsigned char*>(data), size, subBlock, checked))
      return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  void* found = nullptr;
  UINT count = 0;
  if (!VerQueryValueW(data, win32::Wide(subBlock), &found, &count)) return false;
  return found == checked->data;
}

}  // namespace

bool QueryVersionRecord(const void* data, tevUInt32 size, const void** record, tevUInt32* bytes) {
  static const unsigned short kRoot[] = {'\\', 0};
  version::VersionValue value;
  if (record == nullptr || bytes == nullptr || !Query(data, size, kRoot, &value) ||
      !version::FixedRecordBytes(value, bytes))
    return false;
  *record = value.data;
  return true;
}

bool QueryVersionText(const void* data, tevUInt32 size, const unsigned short* subBlock, const void** text,
                      tevUInt32* units) {
  version::VersionValue value;
  if (text == nullptr || units == nullptr || !Query(data, size, subBlock, &value)) return false;
  *text = value.data;
  *units = version::TextUnits(value);
  return true;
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
