// Windows only: the one header of the library that includes <windows.h>,
// and the scoped holders of the handles the platform layer opens.
//
//   #include "KEOUtilLib/platform/win32/Win32.h"  // first, before any other
//   ...
//   KEO::platform::win32::FindHandle search(FindFirstFileW(pattern, &data));
//   if (!search) return GetLastError();            // closed at scope exit
//
// It must come before the library's other headers: those declare
// LARGE_INTEGER themselves when <windows.h> has not been seen.
#pragma once

#if defined(TEV_DECLARED_LARGE_INTEGER)
#error "include KEOUtilLib/platform/win32/Win32.h before the other KEOUtilLib headers"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <winerror.h> gives these the Windows values; the interface has its own
// (E_OUTOFMEMORY is 0x80000002 there), which TEVTypes.h defines below.
#undef S_OK
#undef S_FALSE
#undef E_OUTOFMEMORY
#undef E_INVALIDARG
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_FAIL
#undef E_ACCESSDENIED
#undef E_UNEXPECTED
#undef TYPE_E_BUFFERTOOSMALL
#undef CLASS_E_CLASSNOTAVAILABLE
#undef CLASS_E_NOAGGREGATION

#include <utility>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {
namespace win32 {

// Owns one OS handle of the kind `Traits` describes (its type, its invalid
// value, how to close it). Moves, never copies; closes at scope exit.
template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  // Takes ownership of `handle` (which may be the invalid value).
  explicit UniqueHandle(Handle handle) noexcept : mHandle(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : mHandle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  explicit operator bool() const noexcept { return mHandle != Traits::Invalid(); }
  // The handle, still owned.
  Handle get() const noexcept { return mHandle; }
  // Closes the held handle, if any, and takes `handle`.
  void reset(Handle handle = Traits::Invalid()) noexcept {
    if (mHandle != Traits::Invalid()) Traits::Close(mHandle);
    mHandle = handle;
  }
  // Gives the handle up without closing it.
  Handle release() noexcept { return std::exchange(mHandle, Traits::Invalid()); }

 private:
  Handle mHandle = Traits::Invalid();
};

// A FindFirstFileW search, closed with FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept { FindClose(handle); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// A file or device opened with CreateFileW, closed with CloseHandle.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept { CloseHandle(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

// A movable global memory block (GlobalAlloc), freed with GlobalFree.
struct GlobalMemoryTraits {
  using Handle = HGLOBAL;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { GlobalFree(handle); }
};
using GlobalMemory = UniqueHandle<GlobalMemoryTraits>;

// Holds a movable global block locked for a scope; null when it cannot.
class GlobalBlockLock {
 public:
  explicit GlobalBlockLock(HGLOBAL block) noexcept
      : mBlock(block), mData(block != nullptr ? ::GlobalLock(block) : nullptr) {}
  ~GlobalBlockLock() {
    if (mData != nullptr) ::GlobalUnlock(mBlock);
  }
  GlobalBlockLock(const GlobalBlockLock&) = delete;
  GlobalBlockLock& operator=(const GlobalBlockLock&) = delete;

  void* Data() const noexcept { return mData; }

 private:
  HGLOBAL mBlock;
  void* mData;
};

// The library's 16-bit text as the API's wide characters: both are UTF-16
// units of two bytes on Windows.
static_assert(sizeof(wchar_t) == sizeof(unsigned short), "wide characters are 16-bit");
inline const wchar_t* Wide(const unsigned short* text) noexcept {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* Wide(unsigned short* text) noexcept { return reinterpret_cast<wchar_t*>(text); }

}  // namespace win32
}  // namespace platform
}  // namespace KEO
