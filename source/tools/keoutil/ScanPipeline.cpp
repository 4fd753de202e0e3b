/*
 * Walks a folder tree on several worker threads while the thread that calls Run prints the results
 * in walk order. A Folder is listed from mToList, has its entries examined in batches from
 * mToExamine, and goes to Write once Ready says both are done. mMutex guards these queues and
 * their counters and is released for the slow work of listing, examining and writing. mWake tells
 * workers there may be something to do, and mChanged tells Run that a folder may be ready. Each
 * Folder is owned by mToPrint or by its parent, so the queues hold plain pointers.
 */
#include "ScanPipeline.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "ScanWork.h"

namespace keoutil {
namespace {

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

// A progress line on standard error, only for a terminal and only once the
// work has taken more than a moment; cleared before anything else is written.
class Progress {
 public:
  Progress() : mShown(StandardErrorIsTerminal()), mStart(std::chrono::steady_clock::now()) {}
  ~Progress() { Clear(); }

  // Draws nothing in the first 500 ms, then at most once every 100 ms, however often Run calls it.
  void Update(std::size_t folders, std::size_t identified) {
    if (!mShown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mStart < std::chrono::milliseconds(500) ||
        now - mLast < std::chrono::milliseconds(100))
      return;
    // The line ends without a newline, so the next draw can return to its start and erase it.
    std::fprintf(stderr, "\r\033[Kscan: %zu folders, %zu files identified", folders, identified);
    std::fflush(stderr);
    mDrawn = true;
    mLast = now;
  }
  void Clear() {
    if (!mDrawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    mDrawn = false;
  }

 private:
  bool mShown;
  // Keeps Clear from sending escape codes when no line was drawn, as when standard error is a
  // file.
  bool mDrawn = false;
  std::chrono::steady_clock::time_point mStart;
  std::chrono::steady_clock::time_point mLast;
};

}  // namespace

// One folder from the moment its parent lists it to the moment it is printed.
struct ScanPipeline::Folder {
  // Which folder a job's volume is in, never reused (an address may be).
  std::uint64_t serial = 0;
  // The index of each folder on the way from the top among its siblings:
  // in that order, folders come in walk order.
  std::vector<std::uint32_t> order;
  FolderPlace place;
  bool listed = false;  // listed, or given up with its problems
  WalkFolder walked;
  std::vector<std::unique_ptr<Folder>> subfolders;
  // The entries' text in the output's form, a block for each batch, made by
  // whoever examined it.
  std::vector<std::string> texts;
  // Of each entry's identification: the result, and the system's reason for
  // a failure.
  std::vector<tevResult> results;
  std::vector<std::string> reasons;
  std::size_t remaining = 0;  // batches still being examined

  // Both tests are needed: remaining is 0 before the listing as well as after the last batch. Read
  // it with the lock held.
  bool Ready() const { return listed && remaining == 0; }
};

// The priority queue puts its greatest element on top, so "later" has to compare as less for the
// earliest folder to come first. Vectors compare element by element and a prefix precedes what
// extends it: {0} comes before {0, 2}, which comes before {1}, so a parent precedes its
// sub-folders.
bool ScanPipeline::LaterInWalk::operator()(const Folder* a, const Folder* b) const {
  return a->order > b->order;
}

// Needs at least one job, since the first volume is made here, before any thread exists, so that
// its failure reaches the caller. The format and the lister are held by reference and must outlive
// the pipeline. The top folder keeps an empty order, which sorts before every other.
ScanPipeline::ScanPipeline(const ScanFormat& format, const VolumeInfo& volume,
                           const std::vector<unsigned short>& top, const FolderLister& lister,
                           FolderPlace topPlace, unsigned jobs)
    : mFormat(format), mVolume(volume), mLister(lister), mTop(top), mVolumes(jobs) {
  mVolumes[0] = std::make_unique<KEO::KEOVolume>(KEO::KEOString(mTop.data()).InArg());
  auto first = std::make_unique<Folder>();
  first->serial = ++mLastSerial;
  first->place = std::move(topPlace);
  mToList.push(first.get());
  mToPrint.push_back(std::move(first));
}

ScanPipeline::~ScanPipeline() { Stop(); }

// Runs at the end of Run and again in the destructor; joinable() makes the second call harmless.
// The workers must be joined before the folders and volumes they use are destroyed.
void ScanPipeline::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
  }
  mWake.notify_all();
  for (std::thread& worker : mWorkers)
    if (worker.joinable()) worker.join();
}

// The exception for mAwaited prevents a deadlock: with the limit reached, entries leave the count
// only by being printed, and printing may be waiting for this very folder to be listed. Call with
// the lock held.
bool ScanPipeline::CanList() const {
  return !mToList.empty() &&
         (mWaitingEntries < kMaxWaitingEntries || mToList.top() == mAwaited);
}

// A listing under way may still add folders and batches, so mListing must be 0 too. A batch being
// examined adds no work, so idle workers need not wait for it.
bool ScanPipeline::Finished() const {
  return mToList.empty() && mListing == 0 && mToExamine.empty();
}

void ScanPipeline::Work(std::size_t job) {
  if (!mVolumes[job]) {
    try {
      mVolumes[job] = std::make_unique<KEO::KEOVolume>(KEO::KEOString(mTop.data()).InArg());
    } catch (tevInt32) {
      return;
    }
  }
  KEO::KEOVolume* const volume = mVolumes[job].get();
  // The folder the volume is in, 0 for none known.
  std::uint64_t entered = 0;
  // With 4 jobs this is 8: a worker lists while fewer than 8 batches wait, and otherwise examines.
  const std::size_t examineAhead = kExamineAheadPerJob * mVolumes.size();
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWake.wait(lock, [&]() { return mStopped || CanList() || !mToExamine.empty() || Finished(); });
    if (mStopped || Finished()) return;
    // Woken with work, so a job that cannot list has a batch to examine.
    if (CanList() && mToExamine.size() < examineAhead)
      ListFirst(lock, volume, &entered);
    else
      ExamineBatch(lock, volume, &entered);
  }
}

// Between unlock and lock this job alone touches the folder: it has left mToList, its batches are
// not queued yet, and Run leaves it alone until listed is set.
void ScanPipeline::ListFirst(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                             std::uint64_t* entered) {
  Folder* const folder = mToList.top();
  mToList.pop();
  ++mListing;
  lock.unlock();
  std::vector<FolderPlace> inner;
  WalkFolder walked = mLister.List(*volume, folder->place, &inner);
  *entered = walked.listed ? folder->serial : 0;
  const std::size_t count = walked.entries.size();
  std::vector<std::unique_ptr<Folder>> subfolders;
  subfolders.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    auto sub = std::make_unique<Folder>();
    // The third sub-folder of a folder with order {0} gets {0, 2}.
    sub->order = folder->order;
    sub->order.push_back(static_cast<std::uint32_t>(i));
    sub->place = std::move(inner[i]);
    subfolders.push_back(std::move(sub));
  }
  const bool examined = mFormat.ShowsDetails();
  std::vector<Batch> batches;
  if (examined) batches = Batches(folder, walked.entries);
  // Sized before any batch is queued, because jobs later write to their own elements without the
  // lock and a reallocation would move them. Without details there is one block, filled below, and
  // no batch, so the folder is ready as soon as it is listed.
  folder->texts.resize(examined ? batches.size() : 1);
  folder->results.resize(count, S_OK);
  folder->reasons.resize(count);
  folder->walked = std::move(walked);
  if (!examined)
    for (std::size_t i = 0; i < count; ++i)
      Format(folder, i, EntryDetails(), std::string(), &folder->texts[0]);
  lock.lock();
  for (std::unique_ptr<Folder>& sub : subfolders) {
    sub->serial = ++mLastSerial;
    mToList.push(sub.get());
  }
  folder->subfolders = std::move(subfolders);
  mToExamine.insert(mToExamine.end(), batches.begin(), batches.end());
  // Set under the same lock that queues the batches, so no job can count down before the full
  // number is in place.
  folder->remaining = batches.size();
  mWaitingEntries += count;
  folder->listed = true;
  --mListing;
  // Only as many jobs woken as there is new work for.
  if (batches.size() + folder->subfolders.size() > 1) mWake.notify_all();
  else mWake.notify_one();
  mChanged.notify_one();
}

std::vector<ScanPipeline::Batch> ScanPipeline::Batches(Folder* folder,
                                                       const std::vector<WalkEntry>& entries) {
  std::vector<Batch> batches;
  for (const EntryBatch& cut : CutIntoBatches(entries))
    batches.push_back({folder, cut.first, cut.count, batches.size()});
  return batches;
}

void ScanPipeline::ExamineBatch(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                                std::uint64_t* entered) {
  const Batch batch = mToExamine.front();
  mToExamine.pop_front();
  Folder* const folder = batch.folder;
  lock.unlock();
  // Entering is skipped when this job's volume is already in the folder, from listing it or from
  // an earlier batch. Serials are compared because a printed folder's address may be reused.
  if (*entered != folder->serial) {
    try {
      *entered = EnterFolder(*volume, folder->place.below) ? folder->serial : 0;
    } catch (tevInt32) {
      *entered = 0;  // no dates then
    }
  }
  std::string& text = folder->texts[batch.index];
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i)
    Examine(*entered == folder->serial ? volume : nullptr, folder, i, &text);
  lock.lock();
  mIdentified += batch.count;
  // The last use of the folder: once the lock is released, Run may print and free it.
  if (--folder->remaining == 0) mChanged.notify_one();
}

// The entry's date (read in `volume`, when there is one) and URL, and for a
// file its identifier.
void ScanPipeline::Examine(const KEO::KEOVolume* volume, Folder* folder, std::size_t index,
                           std::string* text) const {
  const WalkEntry& entry = folder->walked.entries[index];
  EntryDetails details;
  _aafUID_t umid{};
  tevResult result = S_OK;
  int error = 0;
  bool identified = false;
  try {
    const KEO::KEOString path = folder->walked.LibraryPath(entry);
    details = folder->walked.Details(entry, volume, path);
    if (entry.Identifiable()) {
      // Cleared so that an old error is not taken for this file's. When an exception ends the
      // block instead, error stays 0 and the general reason is given.
      errno = 0;
      result = KEO::GenerateUMIDFromFileContent(path.InArg(), &umid);
      error = errno;
      identified = result >= 0;
    }
  } catch (tevInt32 code) {
    result = code;
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  if (result < 0) {
    folder->results[index] = result;
    folder->reasons[index] = error != 0 ? SystemReason(error) : "cannot be identified";
  }
  // An entry that failed is still written, with whatever details were found and no identifier.
  Format(folder, index, details, identified ? IdentifierText(umid) : std::string(), text);
}

void ScanPipeline::Format(Folder* folder, std::size_t index, const EntryDetails& details,
                          const std::string& umid, std::string* text) const {
  const std::size_t before = text->size();
  try {
    mFormat.Entry(folder->walked, folder->walked.entries[index], details, umid, text);
  } catch (tevInt32 code) {
    text->resize(before);  // no line begun and left unfinished
    folder->results[index] = code;
    folder->reasons[index] = "cannot be written";
  }
}

int ScanPipeline::Run() {
  for (std::size_t job = 0; job < mVolumes.size(); ++job)
    mWorkers.emplace_back([this, job]() { Work(job); });
  Progress progress;
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mToPrint.empty() && !mStopped) {
    // The awaited folder may be listed past the entry limit, so workers held back by that limit
    // must look again.
    mAwaited = mToPrint.back().get();
    mWake.notify_all();
    while (!mToPrint.back()->Ready()) {
      // The time limit lets the progress line move on even when no folder changes; the loop tests
      // Ready again either way.
      mChanged.wait_for(lock, std::chrono::milliseconds(100));
      progress.Update(mPrinted, mIdentified);
    }
    std::unique_ptr<Folder> folder = std::move(mToPrint.back());
    mToPrint.pop_back();
    // Pushed in reverse so that the first sub-folder ends up at the back and is taken next. For A
    // holding B and C, C goes in before B, and B's own sub-folders then land above C.
    for (auto sub = folder->subfolders.rbegin(); sub != folder->subfolders.rend(); ++sub)
      mToPrint.push_back(std::move(*sub));
    // Workers go on while the output is written; the folder is ready, so none of them touches it
    // any more.
    lock.unlock();
    progress.Clear();
    const bool written = Write(*folder);
    lock.lock();
    ++mPrinted;
    mWaitingEntries -= folder->walked.entries.size();
    if (!written) mStopped = true;
    mWake.notify_all();
  }
  mAwaited = nullptr;
  lock.unlock();
  Stop();
  return mFailed ? kExitFailure : 0;
}

bool ScanPipeline::Write(const Folder& folder) {
  const WalkFolder& walked = folder.walked;
  std::string text;
  if (walked.listed) {
    // The volume goes out with the first folder that was listed, so a walk whose top cannot be
    // listed prints no volume either.
    if (!mVolumeWritten) mFormat.Volume(mVolume, &text);
    mVolumeWritten = true;
    mFormat.FolderStart(walked, &text);
    for (const std::string& block : folder.texts) text += block;
  }
  bool written = true;
  if (!text.empty())
    written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
              std::fflush(stdout) == 0;
  if (!written) {
    FailOnPath("scan", "standard output", SystemReason(errno), S_OK);
    mFailed = true;
    return false;
  }
  // Problems follow the flushed text of their folder and do not stop the scan; only a failed
  // output returns false.
  for (const WalkProblem& problem : walked.problems) {
    FailOnPath("scan", problem.path, problem.reason, problem.code);
    mFailed = true;
  }
  for (std::size_t i = 0; i < folder.results.size(); ++i) {
    if (folder.results[i] >= 0) continue;
    FailOnPath("scan", walked.path + walked.entries[i].nativeName, folder.reasons[i],
               folder.results[i]);
    mFailed = true;
  }
  return true;
}

}  // namespace keoutil
