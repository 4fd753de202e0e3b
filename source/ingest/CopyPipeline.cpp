#include "ingest/CopyPipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace KEO::Ingest::detail {

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

int FolderCache::Open(std::string_view path) {
  if (path.empty()) return mRoot;
  for (auto kept = mOpen.begin(); kept != mOpen.end(); ++kept) {
    if (kept->first != path) continue;
    std::pair<std::string, FileHandle> found = std::move(*kept);
    mOpen.erase(kept);
    mOpen.push_back(std::move(found));
    return mOpen.back().second.Get();
  }
  FileHandle folder;
  int at = mRoot;
  for (std::size_t begin = 0; begin <= path.size();) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string name(path.substr(begin, end - begin));
    FileHandle next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    folder = std::move(next);
    at = folder.Get();
    begin = end + 1;
  }
  if (mOpen.size() == kKept) mOpen.pop_front();
  mOpen.emplace_back(std::string(path), std::move(folder));
  return at;
}

HashFormat ProofFormat(HashFormatSet chosen) {
  const HashFormat fastest = chosen.Empty() ? HashFormat::kXxh3 : chosen.Fastest();
  const bool xxHash = fastest == HashFormat::kXxh3 || fastest == HashFormat::kXxh128 ||
                      fastest == HashFormat::kXxh64;
  return xxHash ? fastest : HashFormat::kXxh3;
}

Fault Fault::FromEnvironment() {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"corrupt:", Kind::kCorrupt},
      {"fail-read:", Kind::kFailRead},
      {"fail-write:", Kind::kFailWrite},
      {"exit-after:", Kind::kExitAfter},
  };
  Fault fault;
  const char* setting = std::getenv("KEOUTIL_OFFLOAD_FAULT");
  if (setting == nullptr) return fault;
  const std::string_view text(setting);
  for (const auto& [prefix, kind] : kKinds) {
    if (text.substr(0, prefix.size()) != prefix) continue;
    fault.kind = kind;
    fault.path = std::string(text.substr(prefix.size()));
    if (kind == Kind::kExitAfter) fault.count = std::strtoull(fault.path.c_str(), nullptr, 10);
  }
  return fault;
}

void EventQueue::Push(OffloadEvent event) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(std::move(event));
  }
  mChanged.notify_one();
}

void EventQueue::PushAll(std::vector<OffloadEvent>* events) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (OffloadEvent& event : *events) mEvents.push_back(std::move(event));
  }
  events->clear();
  mChanged.notify_one();
}

void EventQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mWoken = true;
  }
  mChanged.notify_one();
}

std::vector<OffloadEvent> EventQueue::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  mChanged.wait_for(lock, timeout, [this] { return mWoken || !mEvents.empty(); });
  mWoken = false;
  return std::exchange(mEvents, {});
}

namespace {

std::string Reason() { return std::strerror(errno); }

std::string TempName(std::size_t file) { return ".keoutil-" + std::to_string(file) + ".part"; }

std::string InFolder(const std::string& root, std::string_view path) {
  return path.empty() ? root : root + "/" + std::string(path);
}

bool WriteAt(int fd, const std::byte* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t wrote = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    data += wrote;
    length -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

// Reads the first `size` bytes of an open file (fewer at its end) through
// `format`; false with errno on a read error. The caller knows the file's
// size, so no read is spent on finding its end.
bool HashFile(int fd, std::uint64_t size, HashFormat format, std::byte* buffer,
              std::size_t capacity, std::string* hash, std::uint64_t* bytes) {
  MultiHasher hasher(HashFormatSet{format});
  *bytes = 0;
  while (*bytes < size) {
    const ssize_t got = ::read(
        fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - *bytes)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    hasher.Update(buffer, static_cast<std::size_t>(got));
    *bytes += static_cast<std::uint64_t>(got);
  }
  *hash = hasher.Finish()[format];
  return true;
}

// Renames within one folder, never replacing a file. renameat2 says EINVAL
// where the file system cannot promise that (network file systems); a hard
// link then does it atomically, and where links are not allowed either (FAT,
// exFAT) the name is checked just before an ordinary rename.
int RenameWithoutReplacing(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  if (::linkat(folder, from, folder, to, 0) == 0) return ::unlinkat(folder, from, 0);
  if (errno == EEXIST) return -1;
  struct stat status {};
  if (::fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(folder, from, folder, to);
}

class BufferPool {
 public:
  struct Buffer {
    AlignedBlock bytes;
    std::atomic<unsigned> references{0};
  };

  // A free buffer (made on first need), with one reference: the caller's.
  Buffer* Acquire() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mFree.empty() && mAll.size() < kBufferCount) {
      mAll.push_back(std::make_unique<Buffer>());
      mAll.back()->bytes = AllocateAligned(kBufferBytes);
      mFree.push_back(mAll.back().get());
    }
    mReturned.wait(lock, [this] { return !mFree.empty(); });
    Buffer* buffer = mFree.back();
    mFree.pop_back();
    buffer->references.store(1, std::memory_order_relaxed);
    return buffer;
  }

  static void Share(Buffer* buffer, unsigned more) {
    buffer->references.fetch_add(more, std::memory_order_relaxed);
  }

  void Release(Buffer* buffer) {
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFree.push_back(buffer);
    }
    mReturned.notify_one();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mReturned;
  std::vector<std::unique_ptr<BufferPool::Buffer>> mAll;
  std::vector<Buffer*> mFree;
};

// One counted reference to a pool buffer, given back at scope exit.
class BufferRef {
 public:
  BufferRef() = default;
  BufferRef(BufferPool* pool, BufferPool::Buffer* buffer) : mPool(pool), mBuffer(buffer) {}
  BufferRef(BufferRef&& other) noexcept
      : mPool(other.mPool), mBuffer(std::exchange(other.mBuffer, nullptr)) {}
  BufferRef& operator=(BufferRef&& other) noexcept {
    if (this != &other) {
      Reset();
      mPool = other.mPool;
      mBuffer = std::exchange(other.mBuffer, nullptr);
    }
    return *this;
  }
  ~BufferRef() { Reset(); }
  bool Valid() const { return mBuffer != nullptr; }
  void Reset() {
    if (mBuffer != nullptr) mPool->Release(std::exchange(mBuffer, nullptr));
  }

 private:
  BufferPool* mPool = nullptr;
  BufferPool::Buffer* mBuffer = nullptr;
};

// A stretch of one file's bytes, or (`end`) the end of the file.
struct Block {
  std::size_t file = 0;
  BufferRef buffer;
  const std::byte* data = nullptr;
  std::size_t length = 0;
  std::uint64_t offset = 0;
  bool end = false;
};

// A file a writer has finished: to prove (a temporary), or to compare (the
// final name was there before).
struct Job {
  std::size_t file = 0;
  bool compare = false;
};

// Items go through in bulk, a lock and at most one wake-up per bunch: for
// small files, waking threads per item would cost more than the copy.
template <typename Item>
class Channel {
 public:
  // Moves every item of *items into the channel.
  void PushAll(std::vector<Item>* items) {
    if (items->empty()) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (Item& item : *items) mItems.push_back(std::move(item));
    }
    items->clear();
    mReady.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mClosed = true;
    }
    mReady.notify_one();
  }
  // Waits for items and takes all there are into the empty *items; false
  // once the channel is closed and empty.
  bool PopAll(std::deque<Item>* items) {
    std::unique_lock<std::mutex> lock(mMutex);
    mReady.wait(lock, [this] { return mClosed || !mItems.empty(); });
    std::swap(*items, mItems);
    return !items->empty();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mReady;
  std::deque<Item> mItems;
  bool mClosed = false;
};

// What the reader and the hashers learnt of one source file.
struct SourceOutcome {
  bool failed = false;  // by the reader, before the file's end is sent
  struct timespec accessed {
  }, modified{};
  // By the hashers, under the pipeline's hash lock: the file's formats, and
  // the proof's.
  HashValues hashes;
  std::string proof;
  std::size_t hashersLeft = 0;
};

}  // namespace

struct CopyPipeline::Impl {
  struct Lane {
    Channel<Block> blocks;
    Channel<Job> jobs;
  };

  Impl(const std::string& sourceRoot, int sourceFd, const std::vector<PlannedFile>& files,
       const std::vector<DestinationState*>& destinations, HashFormat proofFormat,
       const Fault& fault, EventQueue* events)
      : mSourceRoot(sourceRoot),
        mSourceFd(sourceFd),
        mFiles(files),
        mDestinations(destinations),
        mProofFormat(proofFormat),
        mFault(fault),
        mEvents(events),
        mOutcomes(files.size()) {
    for (std::size_t lane = 0; lane < destinations.size(); ++lane)
      mLanes.push_back(std::make_unique<Lane>());
    HashFormatSet formats;
    for (std::size_t file = 0; file < files.size(); ++file) {
      if (!files[file].read) continue;
      HashFormatSet hashed = files[file].formats;
      hashed.Add(mProofFormat);
      hashed.ForEach([&](HashFormat format) { formats.Add(format); });
      mOutcomes[file].hashersLeft = hashed.Size();
    }
    formats.ForEach([&](HashFormat format) {
      mHashFormats.push_back(format);
      mHasherBlocks.push_back(std::make_unique<Channel<Block>>());
    });
  }

  void Event(OffloadEvent::Kind kind, std::size_t file, int destination, std::string message) {
    OffloadEvent event;
    event.kind = kind;
    event.path = mFiles[file].path;
    event.destination = destination;
    event.message = std::move(message);
    event.size = mFiles[file].size;
    mEvents->Push(std::move(event));
  }

  // The destination's first failure stops it; later ones say nothing new.
  void Fail(std::size_t lane, std::string message) {
    DestinationState& destination = *mDestinations[lane];
    bool expected = false;
    if (!destination.failed.compare_exchange_strong(expected, true)) return;
    destination.failure = message;
    OffloadEvent event;
    event.kind = OffloadEvent::Kind::kDestinationFailed;
    event.destination = static_cast<int>(lane);
    event.message = std::move(message);
    mEvents->Push(std::move(event));
  }

  void Conclude(std::size_t lane, std::size_t file) {
    DestinationState& destination = *mDestinations[lane];
    destination.filesConcluded.fetch_add(1, std::memory_order_relaxed);
    destination.bytesConcluded.fetch_add(mFiles[file].size, std::memory_order_relaxed);
  }

  std::string TargetPath(std::size_t lane, std::string_view path) const {
    return InFolder(mDestinations[lane]->target, path);
  }

  const SourceOutcome& WaitForHashes(std::size_t file) {
    std::unique_lock<std::mutex> lock(mHashMutex);
    mHashed.wait(lock, [&] { return mOutcomes[file].hashersLeft == 0; });
    return mOutcomes[file];
  }

  void Hash(std::size_t hasher);

  const std::string& mSourceRoot;
  const int mSourceFd;
  const std::vector<PlannedFile>& mFiles;
  const std::vector<DestinationState*> mDestinations;
  const HashFormat mProofFormat;
  const Fault mFault;
  EventQueue* const mEvents;

  std::vector<SourceOutcome> mOutcomes;
  std::mutex mHashMutex;
  std::condition_variable mHashed;
  BufferPool mPool;
  // One hasher per format, so that several formats cost the time of the slowest.
  std::vector<HashFormat> mHashFormats;
  std::vector<std::unique_ptr<Channel<Block>>> mHasherBlocks;
  std::vector<std::unique_ptr<Lane>> mLanes;
};

namespace {

using Impl = CopyPipeline::Impl;

// Reads every file to be read once, into the pool's buffers, and hands each
// stretch to the file's hashers and to every destination that copies it.
class SourceReader {
 public:
  explicit SourceReader(Impl& pipeline)
      : mPipeline(pipeline),
        mFolders(pipeline.mSourceFd),
        mToHashers(pipeline.mHashFormats.size()),
        mToLanes(pipeline.mLanes.size()) {}

  void Run() {
    for (std::size_t file = 0; file < mPipeline.mFiles.size(); ++file)
      if (mPipeline.mFiles[file].read) ReadFile(file);
    Send();
    mCurrent = BufferRef();
    for (auto& hasher : mPipeline.mHasherBlocks) hasher->Close();
    for (auto& lane : mPipeline.mLanes) lane->blocks.Close();
  }

 private:
  void ReadFile(std::size_t file) {
    ChooseLanes(file);
    SourceOutcome& outcome = mPipeline.mOutcomes[file];
    std::string reason;
    try {
      if (!Copy(file, &reason)) outcome.failed = true;
    } catch (const std::exception& problem) {
      outcome.failed = true;
      reason = problem.what();
    }
    if (outcome.failed)
      mPipeline.Event(OffloadEvent::Kind::kSourceFailed, file, -1,
                      InFolder(mPipeline.mSourceRoot, mPipeline.mFiles[file].path) + ": " + reason);
    SendEnd(file);
    // The next file starts on a fresh page of the buffer.
    mUsed = std::min(kBufferBytes, (mUsed + 4095) & ~std::size_t{4095});
  }

  void ChooseLanes(std::size_t file) {
    mHashers.clear();
    for (std::size_t hasher = 0; hasher < mPipeline.mHashFormats.size(); ++hasher)
      if (mPipeline.mFiles[file].formats.Contains(mPipeline.mHashFormats[hasher]) ||
          mPipeline.mHashFormats[hasher] == mPipeline.mProofFormat)
        mHashers.push_back(hasher);
    mBlockLanes.clear();
    mEndLanes.clear();
    for (std::size_t lane = 0; lane < mPipeline.mDestinations.size(); ++lane) {
      const DestinationState& destination = *mPipeline.mDestinations[lane];
      const FileAction action = destination.actions[file];
      if (action == FileAction::kNone || destination.failed.load()) continue;
      mEndLanes.push_back(lane);
      if (action == FileAction::kCopy) mBlockLanes.push_back(lane);
    }
  }

  // False with *reason when the file cannot be read or changed meanwhile.
  bool Copy(std::size_t file, std::string* reason) {
    const PlannedFile& planned = mPipeline.mFiles[file];
    SourceOutcome& outcome = mPipeline.mOutcomes[file];
    const FileHandle source = Open(planned.path);
    struct stat before {};
    struct stat after {};
    if (!source || ::fstat(source.Get(), &before) != 0) {
      *reason = Reason();
      return false;
    }
    static const std::string kChanged = "changed while copying";
    if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) != planned.size ||
        Nanoseconds(before.st_mtim) != planned.modified) {
      *reason = kChanged;
      return false;
    }
    outcome.accessed = before.st_atim;
    outcome.modified = before.st_mtim;
    // Read ahead further; a file that fits in one read gains nothing.
    if (planned.size > kBufferBytes) ::posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t done = 0;
    if (!ReadBlocks(file, source.Get(), planned.size, &done) ||
        ::fstat(source.Get(), &after) != 0) {
      *reason = Reason();
      return false;
    }
    if (done != planned.size || after.st_size != before.st_size ||
        Nanoseconds(after.st_mtim) != Nanoseconds(before.st_mtim) ||
        Nanoseconds(after.st_ctim) != Nanoseconds(before.st_ctim)) {
      *reason = kChanged;
      return false;
    }
    return true;
  }

  // The source is only ever read, and its access times are left alone where
  // the system lets us (O_NOATIME needs its owner, or privilege).
  FileHandle Open(const std::string& path) {
    const int folder = mFolders.Open(ParentOf(path));
    if (folder < 0) return FileHandle();
    const std::string name(NameOf(path));
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    if (mNoAccessTime) {
      FileHandle file(::openat(folder, name.c_str(), flags | O_NOATIME));
      if (file || errno != EPERM) return file;
      mNoAccessTime = false;
    }
    return FileHandle(::openat(folder, name.c_str(), flags));
  }

  // Reads to the end of the file, one byte more than its size asked for, so
  // that a file that grew is seen; a short read at the size is its end.
  bool ReadBlocks(std::size_t file, int fd, std::uint64_t size, std::uint64_t* done) {
    const bool failRead = mPipeline.mFault.Is(Fault::Kind::kFailRead, mPipeline.mFiles[file].path);
    for (;;) {
      if (!mCurrent.Valid() || mUsed == kBufferBytes) NextBuffer();
      std::byte* into = mCurrentBuffer->bytes.get() + mUsed;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes - mUsed, size - *done + 1));
      const ssize_t got = failRead ? (errno = EIO, -1) : ::read(fd, into, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      Publish(file, into, static_cast<std::size_t>(got), *done);
      *done += static_cast<std::uint64_t>(got);
      if (*done > size) return true;
      if (static_cast<std::size_t>(got) < want && *done == size) return true;
    }
  }

  void NextBuffer() {
    Send();
    mCurrent = BufferRef();
    mCurrentBuffer = mPipeline.mPool.Acquire();
    mCurrent = BufferRef(&mPipeline.mPool, mCurrentBuffer);
    mUsed = 0;
  }

  void Publish(std::size_t file, const std::byte* data, std::size_t length, std::uint64_t offset) {
    mLive.clear();
    for (std::size_t lane : mBlockLanes)
      if (!mPipeline.mDestinations[lane]->failed.load()) mLive.push_back(lane);
    BufferPool::Share(mCurrentBuffer, static_cast<unsigned>(mHashers.size() + mLive.size()));
    auto block = [&] {
      Block item;
      item.file = file;
      item.buffer = BufferRef(&mPipeline.mPool, mCurrentBuffer);
      item.data = data;
      item.length = length;
      item.offset = offset;
      return item;
    };
    for (std::size_t hasher : mHashers) mToHashers[hasher].push_back(block());
    for (std::size_t lane : mLive) mToLanes[lane].push_back(block());
    mUsed += length;
  }

  void SendEnd(std::size_t file) {
    auto end = [file] {
      Block item;
      item.file = file;
      item.end = true;
      return item;
    };
    for (std::size_t hasher : mHashers) mToHashers[hasher].push_back(end());
    for (std::size_t lane : mEndLanes) mToLanes[lane].push_back(end());
  }

  // Hands out what was read since the last time: when a buffer is full and
  // before waiting for the next, and at the end.
  void Send() {
    for (std::size_t hasher = 0; hasher < mToHashers.size(); ++hasher)
      mPipeline.mHasherBlocks[hasher]->PushAll(&mToHashers[hasher]);
    for (std::size_t lane = 0; lane < mToLanes.size(); ++lane)
      mPipeline.mLanes[lane]->blocks.PushAll(&mToLanes[lane]);
  }

  Impl& mPipeline;
  FolderCache mFolders;
  bool mNoAccessTime = true;
  BufferRef mCurrent;
  BufferPool::Buffer* mCurrentBuffer = nullptr;
  std::size_t mUsed = 0;
  std::vector<std::size_t> mHashers, mBlockLanes, mEndLanes, mLive;
  std::vector<std::vector<Block>> mToHashers, mToLanes;  // not sent yet
};

}  // namespace

// One format of every file that has it, while the reader reads on.
void CopyPipeline::Impl::Hash(std::size_t hasher) {
  const HashFormat format = mHashFormats[hasher];
  std::optional<MultiHasher> state;
  std::size_t current = mFiles.size();
  std::deque<Block> blocks;
  for (; mHasherBlocks[hasher]->PopAll(&blocks); blocks.clear()) {
    for (Block& block : blocks) {
      const std::size_t file = block.file;
      if (current != file) {
        state.emplace(HashFormatSet{format});
        current = file;
      }
      if (!block.end) {
        state->Update(block.data, block.length);
        block.buffer.Reset();
        continue;
      }
      std::string value = state->Finish()[format];
      current = mFiles.size();
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(mHashMutex);
        SourceOutcome& outcome = mOutcomes[file];
        if (!outcome.failed && format == mProofFormat) outcome.proof = value;
        if (!outcome.failed && mFiles[file].formats.Contains(format))
          outcome.hashes[format] = std::move(value);
        last = --outcome.hashersLeft == 0;
      }
      if (last) mHashed.notify_all();
    }
  }
}

namespace {

// Writes one destination's copies under temporary names and hands each
// finished file to the verifier.
class DestinationWriter {
 public:
  DestinationWriter(Impl& pipeline, std::size_t lane)
      : mPipeline(pipeline),
        mLane(lane),
        mDestination(*pipeline.mDestinations[lane]),
        mFolders(mDestination.targetFd.Get()) {}

  void Run() {
    Channel<Block>& channel = mPipeline.mLanes[mLane]->blocks;
    std::deque<Block> blocks;
    for (;;) {
      try {
        for (; channel.PopAll(&blocks); blocks.clear()) {
          for (Block& block : blocks) {
            if (!mDestination.failed.load()) block.end ? Finish(block.file) : Write(block);
            block.buffer.Reset();
            if (mDestination.failed.load() && mTempFile != kNoFile) DropTemp();
          }
          mPipeline.mLanes[mLane]->jobs.PushAll(&mJobs);
        }
        break;
      } catch (const std::exception& problem) {
        blocks.clear();
        mPipeline.Fail(mLane, mDestination.target + ": " + problem.what());
      }
    }
    mPipeline.mLanes[mLane]->jobs.PushAll(&mJobs);
    mPipeline.mLanes[mLane]->jobs.Close();
  }

 private:
  static constexpr std::size_t kNoFile = ~std::size_t{0};

  void Write(const Block& block) {
    if (mTempFile != block.file && !OpenTemp(block.file)) return;
    const std::string& path = mPipeline.mFiles[block.file].path;
    const bool failWrite = mLane == 0 && mPipeline.mFault.Is(Fault::Kind::kFailWrite, path);
    if (failWrite) errno = EIO;
    if (failWrite || !WriteAt(mTemp.Get(), block.data, block.length, block.offset)) {
      FailOnTemp();
      return;
    }
    if (mLane == 0 && block.offset == 0 && block.length > 0 &&
        mPipeline.mFault.Is(Fault::Kind::kCorrupt, path)) {
      const std::byte flipped = block.data[0] ^ std::byte{0xFF};
      if (!WriteAt(mTemp.Get(), &flipped, 1, 0)) FailOnTemp();
    }
  }

  void Finish(std::size_t file) {
    const SourceOutcome& outcome = mPipeline.mOutcomes[file];
    if (outcome.failed) {
      if (mTempFile == file) DropTemp();
      mPipeline.Conclude(mLane, file);
      return;
    }
    if (mDestination.actions[file] == FileAction::kCompare) {
      mJobs.push_back(Job{file, true});
      return;
    }
    if (mTempFile != file && !OpenTemp(file)) return;
    const struct timespec times[2] = {outcome.accessed, outcome.modified};
    if (::futimens(mTemp.Get(), times) != 0 || mTemp.Close() != 0) {
      FailOnTemp();
      return;
    }
    mJobs.push_back(Job{file, false});
    mTempFile = kNoFile;
  }

  bool OpenTemp(std::size_t file) {
    const PlannedFile& planned = mPipeline.mFiles[file];
    const int folder = mFolders.Open(ParentOf(planned.path));
    if (folder < 0) {
      mPipeline.Fail(mLane, mPipeline.TargetPath(mLane, ParentOf(planned.path)) + ": " + Reason());
      return false;
    }
    mTempFile = file;
    mTemp.Reset(::openat(folder, TempName(file).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!mTemp) {
      mTempFile = kNoFile;
      mPipeline.Fail(mLane, CopyPath() + ": " + Reason());
      return false;
    }
    // Space asked for at once keeps a large copy in one piece and says
    // ENOSPC before the first write; file systems without it just write.
    constexpr std::uint64_t kReserveFrom = std::uint64_t{1} << 20;
    if (planned.size >= kReserveFrom &&
        ::fallocate(mTemp.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(planned.size)) != 0 &&
        errno == ENOSPC) {
      FailOnTemp();
      return false;
    }
    return true;
  }

  // Failures name the copy by its final name: the temporary one is ours.
  std::string CopyPath() const {
    return mPipeline.TargetPath(mLane, mPipeline.mFiles[mTempFile].path);
  }

  void FailOnTemp() {
    mPipeline.Fail(mLane, CopyPath() + ": " + Reason());
    DropTemp();
  }

  void DropTemp() {
    mTemp.Reset();
    const int folder = mFolders.Open(ParentOf(mPipeline.mFiles[mTempFile].path));
    if (folder >= 0) ::unlinkat(folder, TempName(mTempFile).c_str(), 0);
    mTempFile = kNoFile;
  }

  Impl& mPipeline;
  const std::size_t mLane;
  DestinationState& mDestination;
  FolderCache mFolders;
  FileHandle mTemp;
  std::size_t mTempFile = kNoFile;
  std::vector<Job> mJobs;  // for the verifier, sent after each bunch of blocks
};

// Proves one destination's copies in batches: durable, read back from the
// medium, compared, renamed, the folders synced, the journal appended.
class DestinationVerifier {
 public:
  DestinationVerifier(Impl& pipeline, std::size_t lane)
      : mPipeline(pipeline),
        mLane(lane),
        mDestination(*pipeline.mDestinations[lane]),
        mFolders(mDestination.targetFd.Get()),
        mBuffer(AllocateAligned(kReadBackBytes)) {}

  void Run() {
    Channel<Job>& channel = mPipeline.mLanes[mLane]->jobs;
    std::deque<Job> jobs;
    for (;;) {
      try {
        for (; channel.PopAll(&jobs); jobs.clear())
          for (const Job& job : jobs) Take(job);
        Flush();
        Record(false);
        break;
      } catch (const std::exception& problem) {
        jobs.clear();
        Stop(mDestination.target + ": " + problem.what());
      }
    }
  }

 private:
  // A copy opened for its proof, its pages on their way from the medium.
  struct Staged {
    std::size_t file = 0;
    FileHandle copy;
    struct stat status {};
  };

  void Take(const Job& job) {
    if (mStopped) {
      if (!job.compare) RemoveTemp(job.file);
      return;
    }
    if (job.compare) {
      Compare(job.file);
      return;
    }
    const std::uint64_t size = mPipeline.mFiles[job.file].size;
    if (size >= kLargeFileBytes) {
      Flush();
      mBatch.push_back(job.file);
      Flush();
      return;
    }
    mBatch.push_back(job.file);
    mBatchBytes += size;
    if (mBatch.size() >= kBatchFiles || mBatchBytes >= kBatchBytes) Flush();
  }

  // Makes the batch durable, proves and renames it. One file is synced by
  // itself; more with one syncfs, which makes the renames of the batch before
  // durable too, so that they are recorded then. fsync, not fdatasync: the
  // copy's time must last too, the journal relies on it.
  void Flush() {
    const std::vector<std::size_t> batch = std::exchange(mBatch, {});
    mBatchBytes = 0;
    if (batch.empty() || mStopped) {
      for (std::size_t file : batch) RemoveTemp(file);
      return;
    }
    const bool single = batch.size() == 1;
    if (single) {
      Record(false);
    } else if (::syncfs(mDestination.targetFd.Get()) != 0) {
      Stop(mDestination.target + ": " + Reason());
    } else {
      Record(true);
    }
    // A few copies are asked from the medium ahead of the one being read,
    // so that small files are not read back one seek at a time.
    std::deque<Staged> window;
    std::size_t next = 0;
    while (next < batch.size() || !window.empty()) {
      while (next < batch.size() && window.size() < kReadAhead && !mStopped)
        window.push_back(Stage(batch[next++], single));
      if (mStopped) break;
      Prove(window.front());
      window.pop_front();
    }
    for (const Staged& staged : window) RemoveTemp(staged.file);
    for (; next < batch.size(); ++next) RemoveTemp(batch[next]);
  }

  // Makes the renames not yet recorded durable, unless `synced` says they
  // are (their folder synced, or the file system when they are in several),
  // then says so in the journal, then tells the caller. Renamed before the
  // destination failed, they are proven all the same.
  void Record(bool synced) {
    const auto clear = [this] {
      mLines.clear();
      mProven.clear();
      mTouched.clear();
    };
    if (mLines.empty()) return clear();
    if (!synced && mTouched.size() > 1 && ::syncfs(mDestination.targetFd.Get()) != 0) {
      Stop(mDestination.target + ": " + Reason());
      return clear();
    }
    if (!synced && mTouched.size() == 1) {
      const std::string& folder = *mTouched.begin();
      const int fd = mFolders.Open(folder);
      if (fd < 0 || ::fsync(fd) != 0) {
        Stop(mPipeline.TargetPath(mLane, folder) + ": " + Reason());
        return clear();
      }
    }
    std::string error;
    if (!mDestination.journal.Append(mLines, &error)) {
      Stop(error);
      return clear();
    }
    mPipeline.mEvents->PushAll(&mProven);
    clear();
  }

  // Opens a copy and drops its pages, so that it is read from the medium;
  // on tmpfs the pages are the medium: nothing is dropped and nothing need
  // be. Then asks for them again, to be read meanwhile.
  Staged Stage(std::size_t file, bool single) {
    Staged staged;
    staged.file = file;
    const PlannedFile& planned = mPipeline.mFiles[file];
    const int folder = mFolders.Open(ParentOf(planned.path));
    staged.copy.Reset(
        folder < 0 ? -1
                   : ::openat(folder, TempName(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!staged.copy || (single && ::fsync(staged.copy.Get()) != 0) ||
        ::fstat(staged.copy.Get(), &staged.status) != 0) {
      Stop(mPipeline.TargetPath(mLane, planned.path) + ": " + Reason());
      return staged;
    }
    ::posix_fadvise(staged.copy.Get(), 0, 0, POSIX_FADV_DONTNEED);
    if (!single) ::posix_fadvise(staged.copy.Get(), 0, 0, POSIX_FADV_WILLNEED);
    return staged;
  }

  void Prove(const Staged& staged) {
    const std::size_t file = staged.file;
    const PlannedFile& planned = mPipeline.mFiles[file];
    const std::string temp = TempName(file);
    const std::string copyPath = mPipeline.TargetPath(mLane, planned.path);
    const std::uint64_t size = static_cast<std::uint64_t>(staged.status.st_size);
    std::string hash;
    std::uint64_t bytes = 0;
    if (size == planned.size && !ReadBack(staged.copy.Get(), size, &hash, &bytes)) {
      Stop(copyPath + ": " + Reason());
      return;
    }
    const int folder = mFolders.Open(ParentOf(planned.path));
    const SourceOutcome& source = mPipeline.WaitForHashes(file);
    if (size != planned.size || bytes != size || hash != source.proof) {
      const std::string difference =
          size != planned.size ? std::to_string(size) + " bytes vs " + std::to_string(planned.size)
                               : std::string(HashFormatName(mPipeline.mProofFormat)) + " " + hash +
                                     " vs " + source.proof;
      FileFailed(file, copyPath + ": copy does not match the source (" + difference + ")");
      ::unlinkat(folder, temp.c_str(), 0);
      return;
    }
    const std::string name(NameOf(planned.path));
    if (folder < 0 || RenameWithoutReplacing(folder, temp.c_str(), name.c_str()) != 0) {
      if (folder < 0 || errno != EEXIST) {
        Stop(copyPath + ": " + Reason());
        return;
      }
      FileFailed(file, planned.path + ": a file took its name in " + mDestination.target +
                           " during the copy; not overwritten");
      ::unlinkat(folder, temp.c_str(), 0);
      return;
    }
    mTouched.insert(std::string(ParentOf(planned.path)));
    Accept(file, staged.status, source.hashes, OffloadEvent::Kind::kFileProven, "");
    if (mLane == 0 && mPipeline.mFault.kind == Fault::Kind::kExitAfter &&
        ++mRenames == mPipeline.mFault.count)
      ::kill(::getpid(), SIGKILL);
  }

  // A file under its final name before the copy: proven when its bytes,
  // read from the medium, are the source's; never touched otherwise.
  void Compare(std::size_t file) {
    const PlannedFile& planned = mPipeline.mFiles[file];
    const std::string path = mPipeline.TargetPath(mLane, planned.path);
    const int folder = mFolders.Open(ParentOf(planned.path));
    const std::string name(NameOf(planned.path));
    const FileHandle copy(
        folder < 0 ? -1 : ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!copy || ::fstat(copy.Get(), &status) != 0) {
      Stop(path + ": " + Reason());
      return;
    }
    std::string hash;
    std::uint64_t bytes = 0;
    const bool sameSize =
        S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == planned.size;
    // Synced first: a copy left by a killed run may still be only in memory;
    // then read from the medium, as a new copy is.
    if (sameSize) {
      const bool synced = ::fsync(copy.Get()) == 0;
      if (synced) ::posix_fadvise(copy.Get(), 0, 0, POSIX_FADV_DONTNEED);
      if (!synced || !ReadBack(copy.Get(), planned.size, &hash, &bytes)) {
        Stop(path + ": " + Reason());
        return;
      }
    }
    const SourceOutcome& source = mPipeline.WaitForHashes(file);
    if (!sameSize || bytes != planned.size || hash != source.proof) {
      FileFailed(file, planned.path + ": exists in " + mDestination.target +
                           " and differs from the source; not overwritten");
      return;
    }
    Accept(file, status, source.hashes, OffloadEvent::Kind::kFileAlreadyProven,
           planned.path + ": found in " + mDestination.target + ", proven equal to the source");
  }

  bool ReadBack(int fd, std::uint64_t size, std::string* hash, std::uint64_t* bytes) {
    return HashFile(fd, size, mPipeline.mProofFormat, mBuffer.get(), kReadBackBytes, hash, bytes);
  }

  void Accept(std::size_t file, const struct stat& status, const HashValues& hashes,
              OffloadEvent::Kind kind, std::string message) {
    const PlannedFile& planned = mPipeline.mFiles[file];
    mDestination.proven[file] = 1;
    mDestination.bytesProven.fetch_add(planned.size, std::memory_order_relaxed);
    mPipeline.Conclude(mLane, file);
    JournalEntry entry;
    entry.size = planned.size;
    entry.sourceModified = planned.modified;
    entry.copyModified = Nanoseconds(status.st_mtim);
    entry.hashes = hashes;
    mLines.emplace_back(planned.path, std::move(entry));
    OffloadEvent event;
    event.kind = kind;
    event.path = planned.path;
    event.destination = static_cast<int>(mLane);
    event.message = std::move(message);
    event.size = planned.size;
    event.hashes = hashes;
    mProven.push_back(std::move(event));
  }

  void FileFailed(std::size_t file, std::string message) {
    mDestination.fileFailures.fetch_add(1, std::memory_order_relaxed);
    mPipeline.Conclude(mLane, file);
    mPipeline.Event(OffloadEvent::Kind::kFileFailed, file, static_cast<int>(mLane),
                    std::move(message));
  }

  // The verifier's own failure stops it; the writer's leaves it the copies
  // it was handed whole, to prove, so that a destination that gives up keeps them.
  void Stop(std::string message) {
    mStopped = true;
    mPipeline.Fail(mLane, std::move(message));
  }

  void RemoveTemp(std::size_t file) {
    const int folder = mFolders.Open(ParentOf(mPipeline.mFiles[file].path));
    if (folder >= 0) ::unlinkat(folder, TempName(file).c_str(), 0);
  }

  Impl& mPipeline;
  const std::size_t mLane;
  DestinationState& mDestination;
  FolderCache mFolders;
  AlignedBlock mBuffer;
  std::vector<std::size_t> mBatch;
  std::uint64_t mBatchBytes = 0;
  std::uint64_t mRenames = 0;
  bool mStopped = false;
  std::vector<std::pair<std::string, JournalEntry>> mLines;
  std::vector<OffloadEvent> mProven;
  std::set<std::string> mTouched;
};

}  // namespace

CopyPipeline::CopyPipeline(const std::string& sourceRoot, int sourceFd,
                           const std::vector<PlannedFile>& files,
                           const std::vector<DestinationState*>& destinations,
                           HashFormat proofFormat, const Fault& fault, EventQueue* events)
    : mImpl(std::make_unique<Impl>(sourceRoot, sourceFd, files, destinations, proofFormat, fault,
                                   events)) {}

CopyPipeline::~CopyPipeline() = default;

void CopyPipeline::Run(const std::function<void()>& poll) {
  Impl& impl = *mImpl;
  std::atomic<std::size_t> running{0};
  std::vector<std::thread> threads;
  // Named, so that top -H and a debugger tell them apart.
  auto start = [&](std::string name, auto body) {
    running.fetch_add(1);
    threads.emplace_back([&impl, &running, name, body]() mutable {
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      body();
      if (running.fetch_sub(1) == 1) impl.mEvents->Wake();
    });
  };
  start("keo-read", [&impl] { SourceReader(impl).Run(); });
  for (std::size_t hasher = 0; hasher < impl.mHashFormats.size(); ++hasher)
    start("keo-" + std::string(HashFormatName(impl.mHashFormats[hasher])),
          [&impl, hasher] { impl.Hash(hasher); });
  for (std::size_t lane = 0; lane < impl.mLanes.size(); ++lane) {
    start("keo-write-" + std::to_string(lane),
          [&impl, lane] { DestinationWriter(impl, lane).Run(); });
    start("keo-prove-" + std::to_string(lane),
          [&impl, lane] { DestinationVerifier(impl, lane).Run(); });
  }
  // A callback that throws does not leave the threads behind: the copy
  // finishes, then the exception goes on.
  std::exception_ptr thrown;
  while (running.load() > 0) {
    if (thrown) {
      impl.mEvents->Take(std::chrono::milliseconds(100));
      continue;
    }
    try {
      poll();
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (thrown) std::rethrow_exception(thrown);
}

bool CopyPipeline::SourceFailed(std::size_t file) const { return mImpl->mOutcomes[file].failed; }

const HashValues& CopyPipeline::SourceHashes(std::size_t file) const {
  return mImpl->mOutcomes[file].hashes;
}

}  // namespace KEO::Ingest::detail
