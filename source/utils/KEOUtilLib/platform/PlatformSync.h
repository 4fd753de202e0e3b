// A process-wide recursive lock (a critical section on Windows).
#pragma once

namespace KEO {
namespace platform {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock();
  void Unlock();

 private:
  // Storage for the OS object, sized for either platform.
  alignas(8) unsigned char mStorage[64];
};

// Holds a RecursiveLock for a scope.
class LockHolder {
 public:
  explicit LockHolder(RecursiveLock& lock) : mLock(lock) { mLock.Lock(); }
  ~LockHolder() { mLock.Unlock(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  RecursiveLock& mLock;
};

}  // namespace platform
}  // namespace KEO
