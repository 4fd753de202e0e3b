// keoutil scan: a folder walked as a plug-in walks it (Walk.h), printed in
// one of the forms of ScanOutput.h: the volume, then each folder with its
// entries' kinds, dates, identifiers and URLs.
//
// Three kinds of thread share the work. This one walks, since a volume is
// used from one thread; --jobs threads, each with a volume of its own
// entered into the folder at hand, read the dates, make the URLs and compute
// the identifiers of the folders the walk has handed over while it goes on;
// one thread prints the folders in walk order, each as soon as all its
// entries are ready, and flushes the output after each. The walk waits while too many entries are
// waiting to be printed, so memory follows the widest folder, not the tree.

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"
#include "NativeName.h"
#include "ScanOutput.h"
#include "Walk.h"

namespace keoutil {
namespace {

struct ScanOptions {
  std::string root;
  std::string directory;
  WalkOptions walk;
  bool json = false;
  bool null = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
};

// Entries handed to the jobs and not yet printed, past which the walk waits.
constexpr std::size_t kMaxWaitingEntries = 8192;
// Entries of one folder a job takes at once.
constexpr std::size_t kBatch = 8;

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

const char* VolumeKindName(KEO::_KEOVolumeType kind) {
  switch (kind) {
    case KEO::kKEOVolumeTypeFixed: return "fixed";
    case KEO::kKEOVolumeTypeRemovable: return "removable";
    case KEO::kKEOVolumeTypeRemote: return "remote";
    case KEO::kKEOVolumeTypeCDROM: return "cdrom";
    default: return "unknown";
  }
}

std::string NativeOf(ITEVString* string) {
  if (string == nullptr) return std::string();
  const KEO::KEOString held(string, 1);
  const KEO::KEOString wide(kTEVUnicodeTypeUTF16, string);
  return NativeBytes(wide.GetUTF16String(), wide.GetNumCharacters());
}

// `path` without empty and "." pieces, each ".." taking the piece before it
// away (never above the top), as a shell's `cd` reads it.
std::string Normalized(const std::string& path) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& piece : pieces) out += "/" + piece;
  return out.empty() ? "/" : out;
}

std::string WithSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The root as the library takes it, and the native folder it names (empty
// when the tool cannot reach it by itself).
struct Root {
  std::string library;
  std::string native;
};

Root ResolveRoot(const std::string& given) {
#if defined(_WIN32)
  return {given, std::string()};
#else
  const bool share = given.rfind("\\\\", 0) == 0 || given.rfind("//", 0) == 0;
  if (share) return {given, std::string()};
  const bool drive = given.size() >= 2 && given[1] == ':' &&
                     ((given[0] >= 'A' && given[0] <= 'Z') || (given[0] >= 'a' && given[0] <= 'z'));
  if (drive) {
    const char letter[2] = {static_cast<char>(given[0] & ~0x20), 0};
    const char* folder = std::getenv((std::string("KEO_DRIVE_") + letter).c_str());
    if (folder == nullptr || *folder == 0) return {given, std::string()};
    std::string rest = given.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return {given, Normalized(std::string(folder) + "/" + rest)};
  }
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
    path = std::string(cwd.data()) + "/" + path;
  }
  path = Normalized(path);
  return {path, path};
#endif
}

// The library's path of `volume`'s current directory, zero-terminated.
std::vector<unsigned short> TopPath(const KEO::KEOVolume& volume) {
  ITEVString* const full = volume.GetFullPath();
  if (full == nullptr) throw static_cast<tevInt32>(E_POINTER);
  const KEO::KEOString held(full, 1);
  const KEO::KEOString wide(kTEVUnicodeTypeUTF16, full);
  const unsigned short* const units = wide.GetUTF16String();
  std::vector<unsigned short> path(units, units + wide.GetNumCharacters());
  path.push_back(0);
  return path;
}

// One folder on its way from the walk to the output.
struct PendingFolder {
  WalkFolder folder;
  std::vector<std::string> umids;
  // Of each entry's identification: the result, and the system's reason for
  // a failure.
  std::vector<tevResult> results;
  std::vector<std::string> reasons;
  std::size_t remaining = 0;  // entries still being examined
};

// A progress line on standard error, only for a terminal and only once the
// work has taken more than a moment; cleared before anything else is written.
class Progress {
 public:
  Progress() : mShown(StandardErrorIsTerminal()), mStart(std::chrono::steady_clock::now()) {}
  ~Progress() { Clear(); }

  void Update(std::size_t folders, std::size_t identified) {
    if (!mShown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mStart < std::chrono::milliseconds(500) ||
        now - mLast < std::chrono::milliseconds(100))
      return;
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
  bool mDrawn = false;
  std::chrono::steady_clock::time_point mStart;
  std::chrono::steady_clock::time_point mLast;
};

class ScanPipeline {
 public:
  // `top`: the library's path of the top of the walk, zero-terminated.
  ScanPipeline(const ScanFormat& format, const VolumeInfo& volume,
               std::vector<unsigned short> top, unsigned jobs)
      : mFormat(format), mVolume(volume), mTop(std::move(top)) {
    for (unsigned i = 0; i < jobs; ++i) mWorkers.emplace_back([this]() { Work(); });
    mPrinter = std::thread([this]() { Print(); });
  }
  ~ScanPipeline() { Stop(false); }
  ScanPipeline(const ScanPipeline&) = delete;
  ScanPipeline& operator=(const ScanPipeline&) = delete;

  // Hands a folder of the walk over; false once the output has failed.
  bool Add(WalkFolder folder) {
    auto pending = std::make_unique<PendingFolder>();
    const std::size_t count = folder.entries.size();
    pending->folder = std::move(folder);
    pending->umids.resize(count);
    pending->results.resize(count, S_OK);
    pending->reasons.resize(count);
    std::unique_lock<std::mutex> lock(mMutex);
    mRoom.wait(lock, [&]() { return mWaitingEntries < kMaxWaitingEntries || mStopped; });
    if (mStopped) return false;
    for (std::size_t i = 0; i < count && mFormat.ShowsDetails(); ++i) {
      mWork.emplace_back(pending.get(), i);
      ++pending->remaining;
    }
    mWaitingEntries += count;
    mFolders.push_back(std::move(pending));
    // Only as many jobs woken as there are batches.
    if (count > kBatch) mWorkReady.notify_all();
    else mWorkReady.notify_one();
    mFolderDone.notify_one();
    return true;
  }

  // Waits for the rest to be printed: 0, or 1 when anything failed.
  int Finish() {
    Stop(true);
    return mFailed ? kExitFailure : 0;
  }

 private:
  void Stop(bool finish) {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mWalkDone = true;
      if (!finish) mStopped = true;
    }
    mWorkReady.notify_all();
    mFolderDone.notify_all();
    for (std::thread& worker : mWorkers)
      if (worker.joinable()) worker.join();
    if (mPrinter.joinable()) mPrinter.join();
  }

  // Takes a few entries of one folder at a time, so that small files do not
  // make the threads queue for the lock.
  void Work() {
    std::unique_ptr<KEO::KEOVolume> volume;
    try {
      volume = std::make_unique<KEO::KEOVolume>(KEO::KEOString(mTop.data()).InArg());
    } catch (tevInt32) {
      // Without a volume of its own this job reads no dates.
    }
    const PendingFolder* entered = nullptr;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWorkReady.wait(lock, [&]() { return !mWork.empty() || mWalkDone || mStopped; });
      if (mStopped || mWork.empty()) return;
      PendingFolder* const pending = mWork.front().first;
      const std::size_t first = mWork.front().second;
      std::size_t count = 0;
      while (count < kBatch && !mWork.empty() && mWork.front().first == pending) {
        mWork.pop_front();
        ++count;
      }
      lock.unlock();
      if (volume && pending != entered) entered = Enter(volume.get(), *pending) ? pending : nullptr;
      for (std::size_t i = first; i < first + count; ++i)
        Examine(entered == pending ? volume.get() : nullptr, pending, i);
      lock.lock();
      mIdentified += count;
      pending->remaining -= count;
      if (pending->remaining == 0) mFolderDone.notify_one();
    }
  }

  // Moves the job's `volume` into `pending`'s folder; false when it is gone.
  static bool Enter(KEO::KEOVolume* volume, const PendingFolder& pending) {
    try {
      volume->ChangeDir(nullptr);
      return pending.folder.below.size() == 1 ||
             volume->ChangeDir(KEO::KEOString(pending.folder.below.data()).InArg()) == S_OK;
    } catch (tevInt32) {
      return false;
    }
  }

  // The entry's date (read in `folder`, when there is one) and URL, and for
  // a file its identifier.
  static void Examine(const KEO::KEOVolume* folder, PendingFolder* pending, std::size_t index) {
    WalkEntry& entry = pending->folder.entries[index];
    _aafUID_t umid{};
    tevResult result = S_OK;
    int error = 0;
    try {
      const KEO::KEOString path = entry.LibraryPath();
      entry.AddDetails(folder, path);
      if (!entry.Identifiable()) return;
      errno = 0;
      result = KEO::GenerateUMIDFromFileContent(path.InArg(), &umid);
      error = errno;
    } catch (tevInt32 code) {
      result = code;
    }
    if (result >= 0) {
      pending->umids[index] = IdentifierText(umid);
    } else {
      pending->results[index] = result;
      pending->reasons[index] = error != 0 ? SystemReason(error) : "cannot be identified";
    }
  }

  bool FrontReady() const { return !mFolders.empty() && mFolders.front()->remaining == 0; }

  void Print() {
    Progress progress;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      while (!FrontReady() && !mStopped && !(mWalkDone && mFolders.empty())) {
        mFolderDone.wait_for(lock, std::chrono::milliseconds(100));
        progress.Update(mPrinted, mIdentified);
      }
      if (mStopped || mFolders.empty()) return;
      std::unique_ptr<PendingFolder> pending = std::move(mFolders.front());
      mFolders.pop_front();
      lock.unlock();
      progress.Clear();
      const bool written = Write(*pending);
      lock.lock();
      ++mPrinted;
      mWaitingEntries -= pending->folder.entries.size();
      if (!written) mStopped = true;
      mRoom.notify_one();
      if (mStopped) {
        mWorkReady.notify_all();
        return;
      }
    }
  }

  // The folder's text, then its problems on standard error; false when the
  // output failed.
  bool Write(const PendingFolder& pending) {
    std::string text;
    if (pending.folder.listed) {
      if (!mVolumeWritten) mFormat.Volume(mVolume, &text);
      mVolumeWritten = true;
      mFormat.Folder(pending.folder, pending.umids, &text);
    }
    if (!text.empty() &&
        (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)) {
      FailOnPath("scan", "standard output", SystemReason(errno), E_FAIL);
      mFailed = true;
      return false;
    }
    for (const WalkProblem& problem : pending.folder.problems) {
      FailOnPath("scan", problem.path, problem.reason, problem.code);
      mFailed = true;
    }
    for (std::size_t i = 0; i < pending.results.size(); ++i) {
      if (pending.results[i] >= 0) continue;
      const WalkEntry& entry = pending.folder.entries[i];
      FailOnPath("scan", pending.folder.path + entry.nativeName, pending.reasons[i],
                 pending.results[i]);
      mFailed = true;
    }
    return true;
  }

  const ScanFormat& mFormat;
  const VolumeInfo mVolume;
  const std::vector<unsigned short> mTop;
  std::vector<std::thread> mWorkers;
  std::thread mPrinter;

  std::mutex mMutex;
  std::condition_variable mWorkReady;   // work queued, or the end
  std::condition_variable mFolderDone;  // a folder queued or complete, or the end
  std::condition_variable mRoom;        // entries printed, or the output failed
  std::deque<std::unique_ptr<PendingFolder>> mFolders;
  std::deque<std::pair<PendingFolder*, std::size_t>> mWork;
  std::size_t mWaitingEntries = 0;
  std::size_t mIdentified = 0;
  std::size_t mPrinted = 0;
  bool mWalkDone = false;
  bool mStopped = false;
  // The printer's own.
  bool mVolumeWritten = false;
  bool mFailed = false;
};

// The C library reads the time zone again on every local-time conversion
// while TZ is unset (a stat of /etc/localtime per file); naming the same
// zone once keeps its first reading.
void SetTimeZoneOnce() {
#if !defined(_WIN32)
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
#endif
}

int Run(const ScanOptions& options) {
  SetTimeZoneOnce();
  StartedLibrary library;
  if (library.Result() < 0) return Fail("scan", "the library did not start", library.Result());
  const Root root = ResolveRoot(options.root);
  try {
    const std::vector<unsigned short> rootText = WideFromNative(root.library);
    const KEO::KEOString rootString(rootText.data());
    KEO::KEOVolume volume(rootString.InArg());
    VolumeInfo info;
    // The root as the system names it, where the tool knows that name.
    info.root = root.native.empty() ? NativeOf(volume.GetRoot()) : root.native;
    info.label = NativeOf(volume.GetVolumeLabel());
    info.serial = volume.GetVolumeSerialNumber();
    info.kind = VolumeKindName(volume.GetVolumeType());
    std::string top = root.native.empty() ? std::string() : WithSeparator(root.native);
    if (!options.directory.empty()) {
      const std::vector<unsigned short> directoryText = WideFromNative(options.directory);
      const KEO::KEOString directory(directoryText.data());
      const tevInt32 entered = volume.ChangeDir(directory.InArg());
      std::string where = top.empty() ? options.directory : top + options.directory;
      if (entered != S_OK)
        return FailOnPath("scan", where, "no such directory below the root", entered);
      if (!top.empty()) top = WithSeparator(Normalized(where));
    }
    const std::unique_ptr<ScanFormat> format = MakeScanFormat(
        options.null ? ScanForm::kNulRecords : options.json ? ScanForm::kJsonLines : ScanForm::kText);
    ScanPipeline pipeline(*format, info, TopPath(volume), options.jobs);
    FolderWalk(volume, top, options.walk).Run([&](WalkFolder folder) {
      return pipeline.Add(std::move(folder));
    });
    return pipeline.Finish();
  } catch (tevInt32 code) {
    return FailOnPath("scan", root.library, "cannot be walked", code);
  }
}

}  // namespace

void AddScanCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "scan", "List a folder as a plug-in does: the volume, then each entry's kind, date, UMID and URL");
  auto options = std::make_shared<ScanOptions>();
  command
      ->add_option("ROOT", options->root,
                   "The volume's root: a folder (relative to the current one, or absolute), "
                   "X:\\... (KEO_DRIVE_X) or \\\\server\\share")
      ->required();
  command->add_option("--dir", options->directory, "Start in this directory below the root");
  command->add_option("--pattern", options->walk.pattern,
                      "Entries to list, with * and ? (default *); folders are walked whatever their names");
  command->add_flag("-r,--recursive", options->walk.recursive, "Walk every directory below as well");
  command->add_flag("-L,--follow", options->walk.follow,
                    "Enter links to directories (a loop is reported and not entered)");
  command->add_flag("--json", options->json,
                    "JSON Lines: an object per volume, directory and entry");
  command->add_flag("-0,--null", options->null,
                    "Only the path of each entry that is not a directory, each ended by NUL (for xargs -0)");
  command
      ->add_option("-j,--jobs", options->jobs,
                   "Threads that compute identifiers (default: the number of CPUs)")
      ->check(CLI::Range(1u, 256u));
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
