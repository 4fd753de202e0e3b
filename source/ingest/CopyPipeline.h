// The offload's copy: one reader, a hasher per hash format, and per
// destination a writer and a verifier, joined by a pool of large buffers.
// Internal to the ingest component; Offload.cpp plans the work and writes the
// manifests.
//
//   reader  ── blocks ──> hasher[format]
//           ── blocks ──> writer[d] ── files ──> verifier[d]
//
// The reader reads each source file once into the pool's buffers, several
// small files to a buffer; every writer writes from the same buffers (pwrite)
// to a temporary name in the file's final folder, and the hashers hash them
// meanwhile (in threads of their own: the reader hashing would wait for the
// slowest format between reads). A buffer goes back to the pool when its last consumer is done
// with it, so memory is the pool's whatever the file sizes, and a destination
// that failed only drains its queue, so it never holds the reader up (its
// verifier still proves the copies it was handed whole, unless the failure
// was its own). A
// verifier takes finished files in batches (see kBatchFiles), makes them
// durable, reads them back from the medium, compares, renames and records
// them in the destination's journal, while the reader is already on the next
// files.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ingest/FileHandle.h"
#include "ingest/HashFormat.h"
#include "ingest/Offload.h"
#include "ingest/OffloadJournal.h"

namespace KEO::Ingest::detail {

// Reads of 8 MiB keep system calls few; 8 of them let the reader run ahead
// of a destination's hiccup. With a read-back buffer per destination, memory
// stays near 64 MiB + 8 MiB per destination.
inline constexpr std::size_t kBufferBytes = std::size_t{8} << 20;
inline constexpr std::size_t kBufferCount = 8;
inline constexpr std::size_t kReadBackBytes = std::size_t{8} << 20;
// Small files are made durable together, with one syncfs per batch instead
// of an fsync each (10,000 fsyncs would cost more than the copy). A large
// file is synced and proven by itself as soon as it is written, so that its
// read-back overlaps the writing of the next. A batch is kept to a few
// seconds of a slow disk's writing: what a kill can lose before the renames.
inline constexpr std::size_t kBatchFiles = 2048;
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kLargeFileBytes = std::uint64_t{32} << 20;
// Copies of a batch asked from the medium ahead of the one being read back.
inline constexpr std::size_t kReadAhead = 16;

// The format copies are read back and compared in: the fastest chosen one
// when it is of the xxHash family; else xxh3, computed on the source beside
// the chosen formats (and not recorded), so that an offload in md5 alone
// does not read every copy back through md5. For a copy's accidental faults
// any format proves as much.
HashFormat ProofFormat(HashFormatSet chosen);

// Test-only fault switches, from KEOUTIL_OFFLOAD_FAULT (read once per
// offload), so that tests can show what the engine does when a medium lies
// or fails; nothing else sets them:
//   corrupt:<path>     one byte of the first block written to destination 0 is flipped
//   fail-read:<path>   reading the source file fails with EIO
//   fail-write:<path>  writing the file to destination 0 fails with EIO
//   exit-after:<n>     the process is killed (SIGKILL) right after its n-th
//                      rename on destination 0, before the journal records it
struct Fault {
  enum class Kind { kNone, kCorrupt, kFailRead, kFailWrite, kExitAfter };
  Kind kind = Kind::kNone;
  std::string path;
  std::uint64_t count = 0;

  static Fault FromEnvironment();
  bool Is(Kind what, std::string_view file) const { return kind == what && path == file; }
};

// Folders below a root, opened one name at a time without following links
// (so a link planted in a tree never redirects the copy, at any depth), the
// last few kept open.
class FolderCache {
 public:
  explicit FolderCache(int rootFd) : mRoot(rootFd) {}
  // The folder at `path` ("" is the root itself); -1 with errno set when it
  // cannot be opened. Valid until the next few Opens.
  int Open(std::string_view path);

 private:
  static constexpr std::size_t kKept = 8;
  int mRoot;
  std::deque<std::pair<std::string, FileHandle>> mOpen;  // most recent last
};

// "CLIPS" of "CLIPS/A001.MXF", "" of "A001.MXF"; and "A001.MXF".
std::string_view ParentOf(std::string_view path);
std::string_view NameOf(std::string_view path);
std::int64_t Nanoseconds(const struct timespec& time);

struct PlannedFile {
  std::string path;  // relative, "/" separated, the name's own bytes
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970, as listed
  HashFormatSet formats;      // hashed while reading
  bool read = false;          // some destination needs its bytes or its hash
};

enum class FileAction : std::uint8_t {
  kNone,     // nothing to do here: proven by an earlier run, or failed before the copy
  kCopy,     // written, proven, renamed
  kCompare,  // already under its final name: hashed and compared with the source
};

// One destination: set up by Offload before the copy, its results read after.
// While the copy runs only its own writer and verifier touch it, except the
// atomics, which report progress.
struct DestinationState {
  std::string target;  // DEST/<name>, as the messages name it
  FileHandle targetFd;
  OffloadJournal journal;
  std::vector<FileAction> actions;   // per planned file
  std::vector<std::uint8_t> proven;  // per planned file

  std::atomic<bool> failed{false};
  std::string failure;  // set once, with `failed`
  std::atomic<std::uint64_t> fileFailures{0};
  std::atomic<std::uint64_t> filesConcluded{0}, bytesConcluded{0}, bytesProven{0};
};

// Events from the copy's threads, delivered by the calling thread.
class EventQueue {
 public:
  void Push(OffloadEvent event);
  // Moves every event of *events into the queue.
  void PushAll(std::vector<OffloadEvent>* events);
  // Wakes a waiting Take, events or not.
  void Wake();
  // Waits up to `timeout` for events or a wake-up and hands out what came.
  std::vector<OffloadEvent> Take(std::chrono::milliseconds timeout);

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<OffloadEvent> mEvents;
  bool mWoken = false;
};

class CopyPipeline {
 public:
  // `sourceRoot` names the source in messages; `sourceFd` is it, open.
  CopyPipeline(const std::string& sourceRoot, int sourceFd, const std::vector<PlannedFile>& files,
               const std::vector<DestinationState*>& destinations, HashFormat proofFormat,
               const Fault& fault, EventQueue* events);
  ~CopyPipeline();
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // Copies every file that is to be read; `poll` is called on the calling
  // thread over and over until the copy is done, and should wait on the
  // event queue (which is woken at the end).
  void Run(const std::function<void()>& poll);

  // After Run: whether the source file failed, and its hashes when it did not.
  bool SourceFailed(std::size_t file) const;
  const HashValues& SourceHashes(std::size_t file) const;

  // The threads' shared state, known only to CopyPipeline.cpp.
  struct Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace KEO::Ingest::detail
