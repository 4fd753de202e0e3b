// Windows only: the recursive lock as a critical section.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <new>

#include "KEOUtilLib/platform/PlatformSync.h"

namespace KEO {
namespace platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

CRITICAL_SECTION* Section(unsigned char* storage) {
  // The section was built inside a byte array, so std::launder is needed to get a valid pointer to
  // it from the bytes' address.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

// The section must stay at this address until it is deleted.
RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (mStorage) CRITICAL_SECTION); }

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(mStorage)); }

// The owning thread may enter again; each Lock needs its own Unlock.
void RecursiveLock::Lock() { EnterCriticalSection(Section(mStorage)); }

void RecursiveLock::Unlock() { LeaveCriticalSection(Section(mStorage)); }

}  // namespace platform
}  // namespace KEO
