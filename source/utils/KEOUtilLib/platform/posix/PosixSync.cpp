// POSIX only: the recursive lock as a recursive pthread mutex.
#include <pthread.h>

#include <new>

#include "KEOUtilLib/platform/PlatformSync.h"

namespace KEO {
namespace platform {
namespace {

// Keeps a recursive pthread mutex in the lock object's own bytes: the thread that holds it may
// lock again, and must unlock as many times before another gets in.
static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

pthread_mutex_t* Mutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

}  // namespace

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  // Placement new starts the mutex's lifetime in the storage without allocating, so the destructor
  // destroys it but frees nothing.
  pthread_mutex_init(new (mStorage) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mutex(mStorage)); }

void RecursiveLock::Lock() { pthread_mutex_lock(Mutex(mStorage)); }

void RecursiveLock::Unlock() { pthread_mutex_unlock(Mutex(mStorage)); }

}  // namespace platform
}  // namespace KEO
