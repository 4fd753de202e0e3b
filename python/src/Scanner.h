// keoutil.scan's threads: each with a volume of its own at the top of the
// walk lists folders and examines their entries (Listing.h), several folders
// at once, as keoutil scan's jobs do. The consumer takes the folders in walk
// order (a folder, then the walk of each of its sub-folders in listing
// order), each once all its entries are examined, so that the entries come
// in the order keoutil scan prints them.
//
// The folders still to be listed wait in walk order; while too many entries
// wait for the consumer, only the folder it waits for is listed, so memory
// follows the widest folders, not the tree, and a consumer that stops taking
// stops the walk.
//
//   Scanner scanner("/mnt/card/", true, false, 8);
//   ScannedFolder folder;
//   while (scanner.Next(&folder)) ...
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "Listing.h"

namespace KEO::Python {

// What the consumer takes of one folder: its entries, or why it could not be
// listed, and the loops met below it.
struct ScannedFolder {
  std::vector<EntryRecord> entries;
  std::vector<Problem> problems;
};

class Scanner {
 public:
  // `top`: native, absolute, ending in its separator. Throws tevInt32 when
  // the library cannot make the first job's volume; the other jobs make
  // theirs on their own threads, and one that cannot leaves the work to the
  // others.
  Scanner(std::string top, bool recursive, bool follow, unsigned jobs);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  const VolumeInfo& Volume() const { return mVolume; }
  // Waits for the next folder in walk order; false at the end or once
  // stopped. One consumer at a time.
  bool Next(ScannedFolder* folder);
  // Ends the walk: the threads finish the entry in hand and are joined.
  // Any thread may call it, more than once.
  void Stop();
  // Stops every scan of the process, before the library shuts down.
  static void StopAll();

  // For tests: entries listed by every scan of the process, and the threads
  // of scans now running.
  static std::uint64_t ListedEntries();
  static unsigned RunningThreads();

 private:
  struct Folder;
  struct Batch {
    Folder* folder;
    std::size_t first, count;
  };
  struct LaterInWalk {
    bool operator()(const Folder* a, const Folder* b) const;
  };

  void Work(std::size_t job);
  bool CanList() const;
  bool Finished() const;
  // Each with the lock held on entry and exit, released while working.
  void ListFirst(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume, std::uint64_t* entered);
  void ExamineBatch(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                    std::uint64_t* entered);
  static std::vector<Batch> Batches(Folder* folder);

  const std::string mTop;
  const std::vector<unsigned short> mTopText;
  const bool mRecursive, mFollow;
  VolumeInfo mVolume;
  std::vector<std::unique_ptr<KEO::KEOVolume>> mVolumes;  // a job's own
  std::vector<std::thread> mWorkers;

  std::mutex mConsumer;  // one Next at a time
  std::mutex mStopping;  // one Stop at a time
  std::mutex mMutex;
  std::condition_variable mWake;     // work to take, room to list, or the end
  std::condition_variable mChanged;  // a folder listed or examined
  // Folders not taken yet, the next to take last; each owns its sub-folders
  // until they come here in turn.
  std::vector<std::unique_ptr<Folder>> mToTake;
  std::priority_queue<Folder*, std::vector<Folder*>, LaterInWalk> mToList;
  std::deque<Batch> mToExamine;
  const Folder* mAwaited = nullptr;
  std::uint64_t mLastSerial = 0;
  std::size_t mListing = 0;         // folders being listed
  std::size_t mWaitingEntries = 0;  // listed and not taken
  std::size_t mRunning = 0;         // jobs not ended
  std::atomic<bool> mStopped{false};
};

}  // namespace KEO::Python
