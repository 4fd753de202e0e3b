// The threads of keoutil scan. --jobs threads, each with a volume of its own
// at the top of the walk (a volume is used from one thread), list folders
// (Walk.h) and examine their entries: dates, URLs and identifiers, several
// folders at once. The calling thread prints the folders in walk order (a
// folder, then the walk of each of its sub-folders in listing order), each as
// soon as all its entries are examined, and flushes the output after each.
//
// The folders still to be listed wait in walk order, and the threads list
// the first of them; while too many entries wait to be printed they list
// only the folder the output waits for, so memory follows the widest
// folders, not the tree.
//
//   ScanPipeline pipeline(format, volumeInfo, topPath, lister, FolderPlace::Top(native), jobs);
//   return pipeline.Run();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "ScanOutput.h"
#include "Walk.h"

namespace keoutil {

class ScanPipeline {
 public:
  // `top`: the library's path of the top of the walk, zero-terminated.
  // Throws the library's failure to make the first job's volume; the other
  // jobs make theirs at once on their own threads, and one that cannot
  // leaves the work to the others.
  ScanPipeline(const ScanFormat& format, const VolumeInfo& volume,
               const std::vector<unsigned short>& top, const FolderLister& lister,
               FolderPlace topPlace, unsigned jobs);
  ~ScanPipeline();
  ScanPipeline(const ScanPipeline&) = delete;
  ScanPipeline& operator=(const ScanPipeline&) = delete;

  // Walks, examines and prints everything: 0, or 1 when anything failed.
  int Run();

 private:
  struct Folder;
  // Entries of one folder that one job examines at once.
  struct Batch {
    Folder* folder;
    std::size_t first, count;
    std::size_t index;  // of the batch's text among the folder's
  };
  struct LaterInWalk {
    bool operator()(const Folder* a, const Folder* b) const;
  };

  void Work(std::size_t job);
  // The entries of `folder` shared out into batches.
  static std::vector<Batch> Batches(Folder* folder, const std::vector<WalkEntry>& entries);
  bool CanList() const;
  bool Finished() const;
  // Each with the lock held on entry and exit, released while working.
  void ListFirst(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                 std::uint64_t* entered);
  void ExamineBatch(std::unique_lock<std::mutex>& lock, KEO::KEOVolume* volume,
                    std::uint64_t* entered);
  // Examines the entry and appends its text to `text`.
  void Examine(const KEO::KEOVolume* volume, Folder* folder, std::size_t index,
               std::string* text) const;
  // The entry's text after `text`; a failure to make it is the entry's.
  void Format(Folder* folder, std::size_t index, const EntryDetails& details,
              const std::string& umid, std::string* text) const;
  // The folder's text, then its problems on standard error; false when the
  // output failed.
  bool Write(const Folder& folder);
  void Stop();

  const ScanFormat& mFormat;
  const VolumeInfo mVolume;
  const FolderLister& mLister;
  const std::vector<unsigned short> mTop;
  std::vector<std::unique_ptr<KEO::KEOVolume>> mVolumes;  // a job's own
  std::vector<std::thread> mWorkers;

  std::mutex mMutex;
  std::condition_variable mWake;     // work to take, room to list, or the end
  std::condition_variable mChanged;  // a folder listed or examined, for the output
  // Folders not printed yet, the next to print last; each owns its
  // sub-folders until they come here in turn.
  std::vector<std::unique_ptr<Folder>> mToPrint;
  std::priority_queue<Folder*, std::vector<Folder*>, LaterInWalk> mToList;
  std::deque<Batch> mToExamine;
  const Folder* mAwaited = nullptr;  // what the output waits for
  std::uint64_t mLastSerial = 0;
  std::size_t mListing = 0;          // folders being listed
  std::size_t mWaitingEntries = 0;   // listed and not printed
  std::size_t mIdentified = 0;
  std::size_t mPrinted = 0;
  bool mStopped = false;
  // The output's own.
  bool mVolumeWritten = false;
  bool mFailed = false;
};

}  // namespace keoutil
