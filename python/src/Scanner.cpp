#include "Scanner.h"

#include <algorithm>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "KEOUtilLib/KEOString.h"
#include "Library.h"
#include "ScanWork.h"

namespace KEO::Python {
namespace {

std::atomic<std::uint64_t> gListedEntries{0};
std::atomic<unsigned> gRunningThreads{0};

// The scans alive, for StopAll.
std::mutex gScansLock;
std::set<Scanner*>& Scans() {
  static std::set<Scanner*>* const scans = new std::set<Scanner*>();
  return *scans;
}

}  // namespace

struct Scanner::Folder {
  // Which folder a job's volume is in, never reused (an address may be).
  std::uint64_t serial = 0;
  // The index of each folder on the way from the top among its siblings:
  // in that order, folders come in walk order.
  std::vector<std::uint32_t> order;
  // The library's path below the top, each name followed by the separator,
  // zero-terminated; the native path with its separator; the folders above.
  std::vector<unsigned short> below = {0};
  std::string native;
  Ancestors ancestors;

  bool listed = false;  // listed, or given up with its problem
  FolderListing listing;
  ScannedFolder taken;
  std::vector<std::unique_ptr<Folder>> subfolders;
  std::size_t remaining = 0;  // batches still being examined

  bool Ready() const { return listed && remaining == 0; }
};

bool Scanner::LaterInWalk::operator()(const Folder* a, const Folder* b) const {
  return a->order > b->order;
}

Scanner::Scanner(std::string top, bool recursive, bool follow, unsigned jobs)
    : mTop(std::move(top)),
      mTopText(LibraryText(mTop)),
      mRecursive(recursive),
      mFollow(follow),
      mVolumes(std::max(1u, jobs)) {
  {
    const LibraryUse use;
    mVolumes[0] = std::make_unique<KEO::KEOVolume>(KEO::KEOString(mTopText.data()).InArg());
    mVolume = ReadVolumeInfo(*mVolumes[0], mTop.size() > 1 ? mTop.substr(0, mTop.size() - 1) : mTop);
  }
  auto first = std::make_unique<Folder>();
  first->serial = ++mLastSerial;
  first->native = mTop;
  mToList.push(first.get());
  mToTake.push_back(std::move(first));
  {
    const std::lock_guard<std::mutex> lock(gScansLock);
    Scans().insert(this);
  }
  mRunning = mVolumes.size();
  // A job counts as running from here to its end, started or not.
  gRunningThreads += static_cast<unsigned>(mVolumes.size());
  try {
    for (std::size_t job = 0; job < mVolumes.size(); ++job)
      mWorkers.emplace_back([this, job]() { Work(job); });
  } catch (const std::system_error&) {
    // No thread for the rest: they never run, and the started ones stop.
    gRunningThreads -= static_cast<unsigned>(mVolumes.size() - mWorkers.size());
    Stop();
    const std::lock_guard<std::mutex> lock(gScansLock);
    Scans().erase(this);
    throw static_cast<tevInt32>(E_OUTOFMEMORY);
  }
}

Scanner::~Scanner() {
  Stop();
  const std::lock_guard<std::mutex> lock(gScansLock);
  Scans().erase(this);
}

void Scanner::StopAll() {
  const std::lock_guard<std::mutex> lock(gScansLock);
  for (Scanner* scanner : Scans()) scanner->Stop();
}

void Scanner::Stop() {
  const std::lock_guard<std::mutex> stopping(mStopping);
  {
    const std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
  }
  mWake.notify_all();
  mChanged.notify_all();
  for (std::thread& worker : mWorkers)
    if (worker.joinable()) worker.join();
  // The volumes go while the library is up.
  try {
    const LibraryUse use(LibraryUse::Kind::kRelease);
    mVolumes.clear();
  } catch (tevInt32) {
    // Shut down already: KEOTerminate released what they held of the host.
    for (auto& volume : mVolumes) static_cast<void>(volume.release());
  }
}

std::uint64_t Scanner::ListedEntries() { return gListedEntries.load(); }
unsigned Scanner::RunningThreads() { return gRunningThreads.load(); }

bool Scanner::CanList() const {
  return !mToList.empty() && (mWaitingEntries < keoutil::kMaxWaitingEntries || mToList.top() == mAwaited);
}

bool Scanner::Finished() const { return mToList.empty() && mListing == 0 && mToExamine.empty(); }

void Scanner::Work(std::size_t job) {
  struct Leaving {
    ~Leaving() { --gRunningThreads; }
  } leaving;
  try {
    // Held while the job runs: the library's shut-down waits for it.
    const LibraryUse use;
    if (!mVolumes[job])
      mVolumes[job] = std::make_unique<KEO::KEOVolume>(KEO::KEOString(mTopText.data()).InArg());
    KEO::KEOVolume* const volume = mVolumes[job].get();
    std::uint64_t entered = 0;  // the folder the volume is in, 0 for none known
    const std::size_t examineAhead = keoutil::kExamineAheadPerJob * mVolumes.size();
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [&]() { return mStopped || CanList() || !mToExamine.empty() || Finished(); });
      if (mStopped || Finished()) break;
      // Woken with work, so a job that cannot list has a batch to examine.
      if (CanList() && mToExamine.size() < examineAhead)
        ListFirst(lock, volume, &entered);
      else
        ExamineBatch(lock, volume, &entered);
    }
  } catch (tevInt32) {
    // No volume of its own, or the library shut down: the others go on.
  } catch (const std::bad_alloc&) {
  }
  const std::lock_guard<std::mutex> lock(mMutex);
  --mRunning;
  mChanged.notify_all();
}

void Scanner::ListFirst(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                        std::uint64_t* entered) {
  Folder* const folder = mToList.top();
  mToList.pop();
  ++mListing;
  lock.unlock();
  *entered = 0;
  try {
    if (!EnterFolder(*volume, folder->below))
      throw Problem{ENOENT, S_OK, "cannot be entered", folder->native};
    folder->listing = ListFolder(*volume, folder->native, mRecursive, mFollow, folder->ancestors);
    *entered = folder->serial;
  } catch (const Problem& problem) {
    folder->taken.problems.push_back(problem);
  } catch (tevInt32 code) {
    folder->taken.problems.push_back({0, code, "cannot be listed", folder->native});
  } catch (const std::bad_alloc&) {
    folder->taken.problems.push_back({ENOMEM, S_OK, "out of memory", folder->native});
  }
  const FolderListing& listing = folder->listing;
  for (const Problem& loop : listing.loops) folder->taken.problems.push_back(loop);
  std::vector<std::unique_ptr<Folder>> subfolders;
  subfolders.reserve(listing.subfolders.size());
  for (std::size_t i = 0; i < listing.subfolders.size(); ++i) {
    const ListedEntry& entry = listing.entries[listing.subfolders[i]];
    auto sub = std::make_unique<Folder>();
    sub->order = folder->order;
    sub->order.push_back(static_cast<std::uint32_t>(i));
    sub->below.assign(folder->below.begin(), folder->below.end() - 1);
    sub->below.insert(sub->below.end(), entry.name.begin(), entry.name.end() - 1);
    sub->below.push_back(listing.libraryPath.back());
    sub->below.push_back(0);
    sub->native = folder->native + entry.nativeName + "/";
    sub->ancestors = folder->ancestors;
    sub->ancestors.emplace_back(listing.id, folder->native.size());
    subfolders.push_back(std::move(sub));
  }
  const std::size_t count = listing.entries.size();
  folder->taken.entries.resize(count);
  std::vector<Batch> batches = Batches(folder);
  gListedEntries += count;
  lock.lock();
  for (std::unique_ptr<Folder>& sub : subfolders) {
    sub->serial = ++mLastSerial;
    mToList.push(sub.get());
  }
  folder->subfolders = std::move(subfolders);
  mToExamine.insert(mToExamine.end(), batches.begin(), batches.end());
  folder->remaining = batches.size();
  mWaitingEntries += count;
  folder->listed = true;
  --mListing;
  if (batches.size() + folder->subfolders.size() > 1)
    mWake.notify_all();
  else
    mWake.notify_one();
  mChanged.notify_all();
}

std::vector<Scanner::Batch> Scanner::Batches(Folder* folder) {
  std::vector<Batch> batches;
  for (const keoutil::EntryBatch& cut : keoutil::CutIntoBatches(folder->listing.entries))
    batches.push_back({folder, cut.first, cut.count});
  return batches;
}

void Scanner::ExamineBatch(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                           std::uint64_t* entered) {
  const Batch batch = mToExamine.front();
  mToExamine.pop_front();
  Folder* const folder = batch.folder;
  lock.unlock();
  if (*entered != folder->serial) {
    try {
      *entered = EnterFolder(*volume, folder->below) ? folder->serial : 0;
    } catch (tevInt32) {
      *entered = 0;  // no dates then
    }
  }
  const KEO::KEOVolume* const inFolder = *entered == folder->serial ? volume : nullptr;
  for (std::size_t i = batch.first; i < batch.first + batch.count && !mStopped; ++i)
    folder->taken.entries[i] =
        Examine(inFolder, folder->listing.libraryPath, folder->native, folder->listing.entries[i]);
  lock.lock();
  if (--folder->remaining == 0) mChanged.notify_all();
}

bool Scanner::Next(ScannedFolder* taken) {
  const std::lock_guard<std::mutex> consumer(mConsumer);
  std::unique_lock<std::mutex> lock(mMutex);
  if (mToTake.empty() || mStopped) return false;
  mAwaited = mToTake.back().get();
  mWake.notify_all();
  // No job left (the library shut down under it) ends the walk too.
  mChanged.wait(lock, [&]() { return mStopped || mToTake.back()->Ready() || mRunning == 0; });
  if (!mToTake.back()->Ready()) return false;
  std::unique_ptr<Folder> folder = std::move(mToTake.back());
  mToTake.pop_back();
  for (auto sub = folder->subfolders.rbegin(); sub != folder->subfolders.rend(); ++sub)
    mToTake.push_back(std::move(*sub));
  mWaitingEntries -= folder->listing.entries.size();
  mAwaited = nullptr;
  mWake.notify_all();
  lock.unlock();
  *taken = std::move(folder->taken);
  return true;
}

}  // namespace KEO::Python
