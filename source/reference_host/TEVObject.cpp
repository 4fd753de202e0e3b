// What each thread keeps for the reference host's objects: its tally of the
// live object count, and the memory of the last object it released.
//
// A tally is written by its thread alone, so a plain load and store update
// it; the count is the sum of all tallies, which may each go below zero, as
// an object made on one thread may be released on another. A thread's tally
// goes back to a pool when the thread ends and serves the next thread that
// starts counting. Counts where no tally of its own is to be had (in the
// thread's last destructors, after its tally went back, or when memory ran
// out) go to a tally shared by all, with a locked add.
//
// The memory kept serves the thread's next object of the same size: making
// and releasing short strings is the host's commonest work. The sanitizers
// see every allocation instead.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "TEVObject.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TEV_SANITIZED 1
#endif
#endif
#if !defined(TEV_SANITIZED)
#define TEV_SANITIZED 0
#endif

namespace tev {
namespace {

// Windows builds count on the shared tally alone: thread_local objects
// with destructors in a DLL are not dependable there.
#if defined(__ELF__)
constexpr bool kThreadRecords = true;
#else
constexpr bool kThreadRecords = false;
#endif
constexpr bool kKeepsMemory = kThreadRecords && !TEV_SANITIZED;

struct alignas(64) Tally {  // a cache line each: threads do not share lines
  std::atomic<std::int64_t> count{0};
};

Tally gShared;

class Tallies {
 public:
  Tally* Take() noexcept {
    const std::lock_guard<std::mutex> hold(mMutex);
    if (!mFree.empty()) {
      Tally* tally = mFree.back();
      mFree.pop_back();
      return tally;
    }
    try {
      // Room first, so that neither keeping the new tally nor giving it
      // back later can fail.
      mAll.reserve(mAll.size() + 1);
      mFree.reserve(mAll.size() + 1);
      mAll.push_back(new Tally());
      return mAll.back();
    } catch (const std::bad_alloc&) {
      return &gShared;
    }
  }
  void Give(Tally* tally) noexcept {
    if (tally == &gShared) return;
    const std::lock_guard<std::mutex> hold(mMutex);
    mFree.push_back(tally);
  }
  std::int64_t Sum() {
    const std::lock_guard<std::mutex> hold(mMutex);
    std::int64_t sum = gShared.count.load(std::memory_order_relaxed);
    for (const Tally* tally : mAll) sum += tally->count.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  std::mutex mMutex;
  std::vector<Tally*> mAll;   // never freed: a tally outlives its threads
  std::vector<Tally*> mFree;  // of ended threads
};

// Never destroyed: objects may be released during the process's exit.
Tallies& AllTallies() {
  static Tallies* const tallies = new Tallies();
  return *tallies;
}

// Plain data, so that reaching it costs no check of its construction. A
// thread that has not yet counted has no tally; one that has ended has the
// shared tally. Only a thread with a tally of its own keeps memory: its
// lease frees it.
struct ThreadRecord {
  Tally* tally;
  void* spare;
  std::size_t spareSize;
};
// The record is reached straight from the thread pointer, not through the
// dynamic linker's lookup, which costs as much as the count itself: it
// takes a few bytes of the static TLS that the dynamic linker keeps for
// libraries loaded later.
#if defined(__ELF__)
#define TEV_TLS_DIRECT [[gnu::tls_model("initial-exec")]]
#else
#define TEV_TLS_DIRECT
#endif
TEV_TLS_DIRECT thread_local ThreadRecord tRecord = {nullptr, nullptr, 0};

bool HasOwnTally(const ThreadRecord& record) {
  return record.tally != nullptr && record.tally != &gShared;
}

// Ends the thread's record when the thread ends.
struct Lease {
  ~Lease() {
    AllTallies().Give(tRecord.tally);
    std::free(tRecord.spare);
    tRecord = {&gShared, nullptr, 0};
  }
};

void AddToShared(int change) { gShared.count.fetch_add(change, std::memory_order_relaxed); }

// Only the tally's own thread writes it.
void AddToOwn(Tally& tally, int change) {
  tally.count.store(tally.count.load(std::memory_order_relaxed) + change,
                    std::memory_order_relaxed);
}

// The first count of a thread, and those after its record ended.
[[gnu::noinline]] void CountElsewhere(int change) {
  if (tRecord.tally == nullptr) {
    thread_local Lease lease;
    tRecord.tally = AllTallies().Take();
  }
  if (HasOwnTally(tRecord)) return AddToOwn(*tRecord.tally, change);
  AddToShared(change);
}

}  // namespace

void CountObjects(int change) {
  if constexpr (!kThreadRecords) return AddToShared(change);
  if (!HasOwnTally(tRecord)) return CountElsewhere(change);
  AddToOwn(*tRecord.tally, change);
}

tevUInt32 LiveObjectCount() { return static_cast<tevUInt32>(AllTallies().Sum()); }

void* ObjectMemory(std::size_t size) noexcept {
  if constexpr (kKeepsMemory) {
    ThreadRecord& record = tRecord;
    if (record.spare != nullptr && record.spareSize == size) {
      void* block = record.spare;
      record.spare = nullptr;
      return block;
    }
  }
  return std::malloc(size);
}

void FreeObjectMemory(void* block, [[maybe_unused]] std::size_t size) noexcept {
  if constexpr (kKeepsMemory) {
    ThreadRecord& record = tRecord;
    if (record.spare == nullptr && HasOwnTally(record)) {
      record.spare = block;
      record.spareSize = size;
      return;
    }
  }
  std::free(block);
}

}  // namespace tev
