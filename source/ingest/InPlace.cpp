/*
 * Hashes the files of a folder into an ASC MHL history or a separate manifest, and compares a
 * folder with what such records hold. Each run builds one Operation, whose Start resolves the
 * scope, loads the Records, lists the tree and opens the root. Only after Start succeeds is a
 * Creation or Comparison built, since both draw their manifest's patterns from it. They go through
 * the paths in sorted order, hash with FileHasher and pass each result to Emit. A failure of the
 * whole run goes into the report's failure text, one of a single file into that file's status.
 */
#include "ingest/InPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "ingest/DirectoryHash.h"
#include "ingest/History.h"
#include "ingest/IgnoreRules.h"
#include "ingest/Tree.h"
#include "ingest/FileHandle.h"

namespace KEO::Ingest {
namespace {

// 1 << 20 is 1,048,576 bytes (1 MiB) per read; FileHasher allocates one such block and reuses it
// from file to file.
constexpr std::size_t kReadBlockSize = 1u << 20;
constexpr std::string_view kUnsafeName =
    "a manifest cannot hold this name: it is not UTF-8 or holds a character XML does not allow";

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

using Descriptor = detail::FileHandle;

// ---- paths ----

std::string ParentOf(const std::string& path) {
  // Works on the text alone: "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".", so the
  // result can be opened as a folder in each case.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  // A trailing "/" leaves an empty name ("Clips/" gives ""), which is why Write resolves the
  // scope's path before asking for its name.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute path with links resolved; empty when it cannot be had.
std::string Resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Every folder above `path` ("a/b/c" -> "a/b", "a", ""): "" is the root.
template <typename Function>
void ForEachAncestor(const std::string& path, Function&& function) {
  // Goes from the nearest folder upwards, an order ProblemAt relies on. The loop must end at a "/"
  // in first position: slash - 1 would wrap round there and the search would start again from the
  // end.
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1))
    function(path.substr(0, slash));
  function(std::string());
}

// What the operations work on: the folder examined and, for a stand-alone
// manifest, the manifest and its place in that folder.
struct Scope {
  std::string root;
  // Empty when the target is a folder; Start and Records::Load tell the two kinds of target apart
  // by this.
  std::string manifestFile;
  std::string manifestInside;  // relative to root; empty when outside it
};

bool ResolveScope(const InPlaceOptions& options, Scope* scope, std::string* error) {
  struct stat info {};
  // stat follows links, so a link to a folder is taken as the folder and a link to a manifest as
  // the manifest.
  if (stat(options.target.c_str(), &info) != 0) {
    *error = options.target + ": " + Reason(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    if (!options.scope.empty()) {
      *error = options.target +
               ": a folder is its own scope; a scope is given only with a manifest file";
      return false;
    }
    scope->root = options.target;
    return true;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = options.target + ": neither a folder nor a manifest file";
    return false;
  }
  scope->manifestFile = options.target;
  const std::string manifest = Resolved(options.target);
  if (!options.scope.empty()) {
    scope->root = options.scope;
  } else {
    // Works from the resolved path, so a manifest reached through a link gets the folder where it
    // really lies. A manifest inside a history folder describes the folder above that one; any
    // other describes the folder it lies in.
    const std::string folder = ParentOf(manifest);
    scope->root = NameOf(folder) == kHistoryFolderName ? ParentOf(folder) : folder;
  }
  const std::string root = Resolved(scope->root);
  // Looks for the root at position 0 only, with "/" added so that "/m/Clips2/x.mhl" does not count
  // as inside "/m/Clips". For "/m/Clips/sub/x.mhl" the root has 8 characters, 9 are cut off and
  // "sub/x.mhl" remains, the form in which the listing names its entries.
  if (!root.empty() && manifest.rfind(root + "/", 0) == 0)
    scope->manifestInside = manifest.substr(root.size() + (root == "/" ? 0 : 1));
  return true;
}

// ---- what is recorded ----

// The files a history or a stand-alone manifest records, and the ignore
// patterns in force.
class Records {
 public:
  // Fills either mHistory or the manifest members, and the other methods choose between them by
  // whether mHistory is set. It has to run before them.
  bool Load(const Scope& scope, std::string* error) {
    if (scope.manifestFile.empty()) {
      mHistory = History::Load(scope.root, error);
      return mHistory.has_value();
    }
    Manifest manifest;
    if (!LoadManifestFile(scope.manifestFile, &manifest, error)) return false;
    for (const FileRecord& record : manifest.files) IndexManifestRecord(record);
    mManifestPatterns = manifest.ignorePatterns;
    return true;
  }

  bool StandAlone() const { return !mHistory.has_value(); }
  History* GetHistory() { return mHistory ? &*mHistory : nullptr; }
  bool Empty() const { return mHistory ? mHistory->Empty() : mManifestFiles.empty(); }

  // Null when the path is not recorded. For a stand-alone manifest the pointer leads into
  // mManifestFiles and stays valid, because nothing is added there after Load.
  const KnownFile* Find(std::string_view path) const {
    if (mHistory) return mHistory->Find(path);
    const auto found = mManifestFiles.find(path);
    return found == mManifestFiles.end() ? nullptr : &found->second;
  }

  std::vector<std::string> Paths() const {
    if (mHistory) return mHistory->RecordedFiles();
    std::vector<std::string> paths;
    for (const auto& entry : mManifestFiles) paths.push_back(entry.first);
    return paths;
  }

  // The patterns in force; the defaults where none are recorded.
  IgnoreRules Rules() const {
    std::vector<std::string> patterns = mHistory ? mHistory->IgnorePatterns() : mManifestPatterns;
    // Recorded patterns replace the defaults instead of adding to them, so a history that once
    // dropped a default keeps it dropped.
    return patterns.empty() ? IgnoreRules() : IgnoreRules(std::move(patterns));
  }

 private:
  // A failed hash proves nothing, so it is never verified against.
  void IndexManifestRecord(const FileRecord& record) {
    // The entry is created even if each of its hashes failed, so the file still counts as
    // recorded, and Verify then finds an empty hash set. When a path occurs twice, the later size
    // and date win, and for each format the later hash that did not fail.
    KnownFile& known = mManifestFiles[record.path];
    known.size = record.size;
    known.modificationDate = record.modificationDate;
    for (const HashEntry& hash : record.hashes)
      if (hash.action != HashAction::kFailed) known.hashes[hash.format] = hash.value;
  }

  std::optional<History> mHistory;
  // Sorted, so Paths returns path order; std::less<> lets Find look up a string_view without
  // building a string.
  std::map<std::string, KnownFile, std::less<>> mManifestFiles;
  std::vector<std::string> mManifestPatterns;
};

// ---- hashing ----

// Reports bytes and files hashed as they are.
class ProgressMeter {
 public:
  // The callback is kept by reference and must outlive the meter.
  explicit ProgressMeter(const InPlaceProgressCallback& callback)
      : mCallback(callback), mStart(std::chrono::steady_clock::now()) {}

  void SetTotals(std::uint64_t files, std::uint64_t bytes) {
    mProgress.filesTotal = files;
    mProgress.bytesTotal = bytes;
  }
  void Bytes(std::uint64_t count) {
    mProgress.bytesDone += count;
    Report();
  }
  void FileDone() {
    ++mProgress.filesDone;
    Report();
  }

 private:
  void Report() {
    // An empty callback is allowed: DiffInPlace passes one.
    if (!mCallback) return;
    // Taken from the steady clock, so setting the system's time during a run does not distort the
    // seconds reported.
    mProgress.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    mCallback(mProgress);
  }

  const InPlaceProgressCallback& mCallback;
  std::chrono::steady_clock::time_point mStart;
  InPlaceProgress mProgress;
};

// Hashes the files below one folder, opened from its descriptor.
class FileHasher {
 public:
  // Takes over the root's descriptor but only points to the meter, which must outlive the hasher.
  // The calls share mBlock, so one hasher can read just one file at a time.
  FileHasher(Descriptor root, ProgressMeter* meter)
      : mRoot(std::move(root)), mMeter(meter), mBlock(kReadBlockSize) {}

  // The file at `path` hashed in every format of `formats` from one reading;
  // false with the system's reason, or when the file changed while it was read.
  bool Hash(const std::string& path, HashFormatSet formats, HashValues* values, std::uint64_t* size,
            std::string* reason) {
    const Descriptor file = OpenBelow(path, reason);
    if (!file.Valid()) return false;
    struct stat before {};
    // Asks the open descriptor, not the path, so the size and time belong to the very file being
    // read even if the path is renamed meanwhile.
    if (fstat(file.Get(), &before) != 0) {
      *reason = Reason(errno);
      return false;
    }
    // The last part of a path is opened without O_DIRECTORY, so a folder, FIFO or device can get
    // this far; it is turned away before the first read.
    if (!S_ISREG(before.st_mode)) {
      *reason = "not a regular file";
      return false;
    }
    // Only a hint for read-ahead; the result is ignored because hashing works without it.
    posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    MultiHasher hasher(formats);
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t count = read(file.Get(), mBlock.data(), mBlock.size());
      // A signal arrived before any data did; the same read is simply tried again.
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        *reason = Reason(errno);
        return false;
      }
      if (count == 0) break;
      hasher.Update(mBlock.data(), static_cast<std::size_t>(count));
      total += static_cast<std::uint64_t>(count);
      mMeter->Bytes(static_cast<std::uint64_t>(count));
    }
    // Size and modification time must be the same as before the reading, and the bytes read must
    // add up to the first size. A file that had 100 bytes at the start and gave 120 is refused,
    // since its hash would mix two states. `values` and `size` are set only after this check, so a
    // refused file leaves them as they were.
    struct stat after {};
    if (fstat(file.Get(), &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        total != static_cast<std::uint64_t>(before.st_size)) {
      *reason = "changed while it was read";
      return false;
    }
    *values = hasher.Finish();
    *size = total;
    return true;
  }

 private:
  // Each folder on the way opened from its parent and no link followed, so
  // any depth is reached and nothing outside the scope.
  Descriptor OpenBelow(const std::string& path, std::string* reason) const {
    Descriptor folder;
    int at = mRoot.Get();
    // "Clips/A001/x.mov" takes three turns: "Clips" is opened from the root, "A001" from "Clips"
    // and "x.mov" from "A001"; the last descriptor is returned.
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      const bool last = slash == std::string::npos;
      const std::string part = path.substr(start, last ? std::string::npos : slash - start);
      // O_NOFOLLOW makes the open fail on a link at any level. O_NONBLOCK on the last part keeps a
      // FIFO without a writer from blocking the open; for a regular file it changes nothing here.
      const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
      Descriptor next(openat(at, part.c_str(), flags));
      if (!next.Valid()) {
        *reason = Reason(errno);
        return Descriptor();
      }
      if (last) return next;
      // The parent is replaced only once its child is open, because openat needs the parent's
      // descriptor. `at` is then taken from the new folder, as the old one is no longer held.
      folder = std::move(next);
      at = folder.Get();
      start = slash + 1;
    }
  }

  Descriptor mRoot;
  ProgressMeter* mMeter;
  std::vector<char> mBlock;
};

// ---- one operation ----

std::string NoHistory(const std::string& root) {
  return root + ": no ASC MHL history (no " + std::string(kHistoryFolderName) +
         " folder with generations)";
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte less than its size is offered, so the name ends in a zero
  // even where gethostname cuts a long one off without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// A new file holding `text`, made durable; never one that exists.
bool WriteNewFile(const std::string& path, const std::string& text, std::string* error) {
  // O_EXCL fails on anything that stands at the path, a dangling link included. That covers a file
  // that appears between the check in CreateInPlace and this moment.
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file.Valid()) {
    *error = path + ": " + Reason(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than offered, so each turn goes on from what has been written so
    // far.
    const ssize_t count = write(file.Get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // The order matters: a short write ends the test before fsync, and the file counts as done only
  // when its data is synced and the close succeeded too.
  const bool done = written == text.size() && fsync(file.Get()) == 0 && file.Close() == 0;
  if (!done) {
    *error = path + ": " + Reason(errno);
    // Comes after the message is built, since unlink can overwrite errno. Removing the partial
    // file also lets a second attempt pass O_EXCL.
    unlink(path.c_str());
    return false;
  }
  // fsync on the file does not secure its name, which is an entry of the folder and needs a sync
  // of its own. This is a best effort: the result is true even if the folder cannot be opened.
  const Descriptor folder(open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) fsync(folder.Get());
  return true;
}

// What stands at a path that is not a regular file, for a missing file's message.
std::string WhatStands(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFolder: return "a folder stands at its path";
    case EntryKind::kLink: return "a link stands at its path, not followed";
    case EntryKind::kSpecial: return "a special file stands at its path, not opened";
    default: return std::string();
  }
}

FileRecord RecordOf(const std::string& path, std::uint64_t size, std::int64_t modified,
                    const HashValues& hashes, HashAction action, const std::string& hashDate) {
  FileRecord record;
  record.path = path;
  record.size = size;
  record.modificationDate = XmlDateTime(modified);
  // Every computed format gets the same action and date, as all come from one reading with one
  // verdict.
  hashes.Formats().ForEach([&](HashFormat format) {
    record.hashes.push_back({format, hashes[format], action, hashDate});
  });
  return record;
}

// Whether every recorded hash of `known` in the formats computed matches.
bool Matches(const KnownFile& known, const HashValues& computed, HashValues* expected) {
  // Formats not computed are passed over: with A and B recorded and B and C computed, B alone
  // decides. With no format in common the result would be true, so callers must hash at least one
  // recorded format. `expected` receives the recorded value of each format compared, whether it
  // matches or not.
  bool matches = true;
  known.hashes.Formats().ForEach([&](HashFormat format) {
    if (!computed.Has(format)) return;
    (*expected)[format] = known.hashes[format];
    matches = matches && known.hashes[format] == computed[format];
  });
  return matches;
}

// The shared part of every operation: the scope, what it records, the
// listing, and the results handed out in path order.
struct Operation {
  // Options and callbacks are held by reference and mHasher points at mMeter, so an operation has
  // to stay where it was built and must not outlive the caller's arguments.
  Operation(const InPlaceOptions& options, const FileCallback& onFile,
            const InPlaceProgressCallback& onProgress)
      : mOptions(options), mOnFile(onFile), mMeter(onProgress), mStart(std::time(nullptr)) {}

  // Resolves the scope, loads the records and lists the tree; false with
  // the report's failure set. `folderOnly`: a manifest file is refused.
  bool Start(const std::vector<std::string>& morePatterns, bool folderOnly) {
    std::string error;
    if (!ResolveScope(mOptions, &mScope, &error)) {
      mReport.failure = error;
      return false;
    }
    if (folderOnly && !mScope.manifestFile.empty()) {
      mReport.failure = mOptions.target + ": not a folder; create records the files of a folder";
      return false;
    }
    if (!mRecords.Load(mScope, &error)) {
      mReport.failure = error;
      return false;
    }
    mReport.scope = mScope.root;
    // The rules must be complete before ListTree applies them, and NewManifest later records the
    // same list. The caller's patterns come after the recorded ones and so override them, since
    // the last match decides.
    mRules = mRecords.Rules();
    for (const std::string& pattern : morePatterns) mRules.Add(pattern);
    if (!ListTree(mScope.root, mRules, &mListing, &error)) {
      mReport.failure = mScope.root + ": " + error;
      return false;
    }
    Descriptor root(open(mScope.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
      mReport.failure = mScope.root + ": " + Reason(errno);
      return false;
    }
    mHasher = std::make_unique<FileHasher>(std::move(root), &mMeter);
    // mPresent points into mListing, which must not change from here on. Without the exception, a
    // manifest inside its own scope could be reported as a new file.
    for (const TreeEntry& entry : mListing.entries)
      if (entry.path != mScope.manifestInside) mPresent[entry.path] = &entry;
    for (const TreeEntry& entry : mListing.skipped) mPresent[entry.path] = &entry;
    for (const TreeProblem& problem : mListing.problems) mProblems[problem.path] = problem.reason;
    return true;
  }

  // A history to compare with, or a manifest: false with the failure set
  // for a folder without history.
  bool RequireRecords() {
    // A stand-alone manifest passes even when it lists no files; what is present then counts as
    // new.
    if (mRecords.StandAlone() || !mRecords.Empty()) return true;
    mReport.failure = NoHistory(mScope.root);
    return false;
  }

  void Emit(FileResult result) {
    // The status value is the index into counts. The callback has to run before the move, which
    // hands the result's strings over to the report.
    ++mReport.counts[static_cast<std::size_t>(result.status)];
    if (mOnFile) mOnFile(result);
    mReport.files.push_back(std::move(result));
  }

  void EmitPath(const std::string& path, FileStatus status, std::string message) {
    FileResult result;
    result.path = path;
    result.status = status;
    result.message = std::move(message);
    // The size comes from the listing; a path with nothing listed, such as a missing file, keeps
    // the default.
    if (const auto found = mPresent.find(path); found != mPresent.end())
      result.size = found->second->size;
    Emit(std::move(result));
  }

  // The reason a path could not be listed: its own problem, or that of a
  // folder above it.
  const std::string* ProblemAt(const std::string& path) const {
    if (const auto found = mProblems.find(path); found != mProblems.end()) return &found->second;
    const std::string* reason = nullptr;
    // Ancestors come nearest first and the first hit is kept: with problems at "a" and "a/b", the
    // path "a/b/c" gets the reason of "a/b".
    ForEachAncestor(path, [&](const std::string& folder) {
      const auto found = mProblems.find(folder);
      if (reason == nullptr && found != mProblems.end()) reason = &found->second;
    });
    return reason;
  }

  // Null also when a folder, a link or a special file stands at the path, so callers that need to
  // tell these from an absent path look in mPresent.
  const TreeEntry* PresentFile(const std::string& path) const {
    const auto found = mPresent.find(path);
    if (found == mPresent.end() || found->second->kind != EntryKind::kFile) return nullptr;
    return found->second;
  }

  Manifest NewManifest() const {
    Manifest manifest;
    manifest.creator = mOptions.creator;
    // Values set by the caller win. The date filled in is the start of the operation, the same
    // time Append is given.
    if (manifest.creator.creationDate.empty())
      manifest.creator.creationDate = XmlDateTime(static_cast<std::int64_t>(mStart));
    if (manifest.creator.hostName.empty()) manifest.creator.hostName = HostName();
    manifest.process = Process::kInPlace;
    // Recorded in every generation: the latest one's patterns are those in force.
    manifest.ignorePatterns = mRules.Patterns();
    return manifest;
  }

  // The manifest as the next generation of the history, or as a new file.
  void Write(const Manifest& manifest, const std::string& output) {
    std::string error;
    // With an output path the history is left untouched, even if the folder has one.
    if (!output.empty()) {
      if (WriteNewFile(output, WriteManifest(manifest), &error))
        mReport.manifestPath = output;
      else
        mReport.failure = error;
      return;
    }
    // Not null when this is reached: create refuses a manifest file in Start, and Comparison
    // writes only when the records are not stand-alone.
    History* const history = mRecords.GetHistory();
    // Resolving first turns "." or "Clips/" into the folder's real name. "/" has no name after its
    // last slash, and "root" takes its place.
    std::string name = NameOf(Resolved(mScope.root));
    if (name.empty()) name = "root";
    if (history->Append(mScope.root, name, manifest, mStart, &error))
      mReport.manifestPath = mScope.root + "/" + std::string(kHistoryFolderName) + "/" +
                             history->Generations().back().fileName;
    else
      mReport.failure = error + " (the new generation is not written)";
  }

  // Moves the report out, so it has to be the last call on an operation.
  InPlaceReport TakeReport() { return std::move(mReport); }

  const InPlaceOptions& mOptions;
  const FileCallback& mOnFile;
  ProgressMeter mMeter;
  const std::time_t mStart;
  Scope mScope;
  Records mRecords;
  IgnoreRules mRules;
  TreeListing mListing;
  std::unique_ptr<FileHasher> mHasher;
  // Files, folders, links and special files listed, by path (the
  // stand-alone manifest itself left out).
  std::map<std::string, const TreeEntry*> mPresent;
  std::map<std::string, std::string> mProblems;
  InPlaceReport mReport;
};

// ---- create ----

// What create meets at one path, in path order.
struct CreateItem {
  enum class Kind { kFile, kUnsafeFolder, kSkipped, kProblem } kind = Kind::kFile;
  // Points into the listing; null for kProblem, whose reason is used instead.
  const TreeEntry* entry = nullptr;
  std::string reason;
};

class Creation {
 public:
  explicit Creation(Operation* operation) : mOp(*operation) {}

  void Run() {
    std::map<std::string, CreateItem> items = Items();
    std::uint64_t files = 0, bytes = 0;
    // Counts just the files Take will hash, by the same name test, so that the files done can
    // reach the total.
    for (const auto& [path, item] : items)
      if (item.kind == CreateItem::Kind::kFile && IsXmlSafeName(path)) {
        ++files;
        bytes += item.entry->size;
      }
    mOp.mMeter.SetTotals(files, bytes);
    for (const auto& [path, item] : items) Take(path, item);
    // Has to follow the loop: it needs mHashed and mIncomplete as they stand once the last path
    // has been taken.
    AddDirectoryHashes();
    mOp.Write(mManifest, mOp.mOptions.output);
  }

 private:
  std::map<std::string, CreateItem> Items() const {
    std::map<std::string, CreateItem> items;
    // A folder with a name that can be recorded makes no item here; AddDirectoryHashes picks it up
    // from mPresent.
    for (const auto& [path, entry] : mOp.mPresent) {
      if (entry->kind == EntryKind::kFile)
        items[path] = {CreateItem::Kind::kFile, entry, std::string()};
      else if (entry->kind == EntryKind::kFolder && !IsXmlSafeName(path))
        items[path] = {CreateItem::Kind::kUnsafeFolder, entry, std::string()};
      else if (entry->kind == EntryKind::kLink || entry->kind == EntryKind::kSpecial)
        items[path] = {CreateItem::Kind::kSkipped, entry, std::string()};
    }
    // Entered last, so a problem replaces an entry at the same path and that path gives one
    // result, not two.
    for (const auto& [path, reason] : mOp.mProblems)
      items[path] = {CreateItem::Kind::kProblem, nullptr, reason};
    return items;
  }

  void Take(const std::string& path, const CreateItem& item) {
    switch (item.kind) {
      case CreateItem::Kind::kFile:
        if (IsXmlSafeName(path)) {
          HashAndRecord(path, *item.entry);
          return;
        }
        mOp.EmitPath(path, FileStatus::kNotRecorded, std::string(kUnsafeName));
        return;
      case CreateItem::Kind::kUnsafeFolder:
        mOp.EmitPath(path, FileStatus::kNotRecorded,
                     "a folder: " + std::string(kUnsafeName) + "; nothing below it is recorded");
        return;
      // A skipped entry does not mark the folders above it as incomplete, so they keep their
      // directory hashes.
      case CreateItem::Kind::kSkipped:
        mOp.EmitPath(path, FileStatus::kSkipped,
                     item.entry->kind == EntryKind::kLink ? "a link, not followed"
                                                          : "a special file, not opened");
        return;
      case CreateItem::Kind::kProblem:
        // A folder that could not be listed is incomplete itself.
        mIncomplete.insert(path);
        Incomplete(path);
        mOp.EmitPath(path, FileStatus::kUnreadable, item.reason);
        return;
    }
  }

  void HashAndRecord(const std::string& path, const TreeEntry& entry) {
    const KnownFile* const known = mOp.mRecords.Find(path);
    HashFormatSet formats = mOp.mOptions.formats;
    const HashFormatSet recorded = known ? known->hashes.Formats() : HashFormatSet();
    // At least one recorded format must be computed, or there would be nothing to compare. If A is
    // asked for and B and C are recorded with B the faster, A and B are computed; B decides, and A
    // is recorded with the same action.
    if (!recorded.Empty()) formats.Add(recorded.Fastest());
    FileResult result;
    result.path = path;
    result.size = entry.size;
    if (!mOp.mHasher->Hash(path, formats, &result.hashes, &result.size, &result.message)) {
      Incomplete(path);
      result.status = FileStatus::kUnreadable;
      // An unreadable file counts as done as well, as it was part of the total.
      mOp.mMeter.FileDone();
      mOp.Emit(std::move(result));
      return;
    }
    HashAction action = HashAction::kOriginal;
    result.status = FileStatus::kRecorded;
    if (!recorded.Empty()) {
      // A new format of a file that failed is no original either: both are
      // the hashes of a changed file.
      const bool matches = Matches(*known, result.hashes, &result.expected);
      action = matches ? HashAction::kVerified : HashAction::kFailed;
      result.status = matches ? FileStatus::kVerified : FileStatus::kFailed;
    }
    mManifest.files.push_back(RecordOf(path, result.size, entry.modifiedSeconds, result.hashes,
                                       action, XmlDateTime(std::time(nullptr))));
    // Kept for a file that failed too: directory hashes describe the folder as it is now, not as
    // it was recorded.
    mHashed[path] = result.hashes;
    mOp.mMeter.FileDone();
    mOp.Emit(std::move(result));
  }

  // The folders above `path` get no directory hashes: a file below them
  // could not be hashed. (A name no manifest can hold leaves them be: their
  // hashes are those of the files the manifest records, as a reader
  // recomputes them.)
  void Incomplete(const std::string& path) {
    // For "a/b/c.mov" this marks "a/b", "a" and "", so the root hash is dropped too, while a
    // sibling such as "a/x" keeps its hashes.
    ForEachAncestor(path, [this](const std::string& folder) { mIncomplete.insert(folder); });
  }

  void AddDirectoryHashes() {
    std::set<std::string> folders;
    for (const auto& [path, entry] : mOp.mPresent)
      if (entry->kind == EntryKind::kFolder && IsXmlSafeName(path)) folders.insert(path);
    std::vector<std::pair<HashFormat, TreeHashes>> trees;
    // Goes by the formats asked for, since mHashed may hold one more that was computed only for
    // comparison and not for every file.
    mOp.mOptions.formats.ForEach([&](HashFormat format) {
      std::map<std::string, std::string> files;
      for (const auto& [path, hashes] : mHashed) files[path] = hashes[format];
      trees.emplace_back(format, HashTree(format, files, folders));
    });
    // No format was asked for, so there is no first tree to take the folders from.
    if (trees.empty()) return;
    // Each tree is built from the same files and folders, so the first one's paths serve for all
    // formats, and one record gathers the values of every format for a folder.
    for (const auto& folder : trees.front().second.folders) {
      const std::string& path = folder.first;
      if (mIncomplete.count(path) != 0) continue;
      DirectoryRecord record;
      record.path = path;
      if (const auto found = mOp.mPresent.find(path); found != mOp.mPresent.end())
        record.modificationDate = XmlDateTime(found->second->modifiedSeconds);
      for (const auto& [format, tree] : trees) {
        const DirectoryHashValue& value = tree.folders.at(path);
        record.content.push_back({format, value.content, HashAction::kNone, std::string()});
        record.structure.push_back({format, value.structure, HashAction::kNone, std::string()});
      }
      mManifest.directories.push_back(std::move(record));
    }
    // "" stands for the root here, and Incomplete inserts it for any file or folder that could not
    // be read.
    if (mIncomplete.count(std::string()) != 0) return;
    RootHash root;
    for (const auto& [format, tree] : trees) {
      root.content.push_back({format, tree.root.content, HashAction::kNone, std::string()});
      root.structure.push_back({format, tree.root.structure, HashAction::kNone, std::string()});
    }
    mManifest.rootHash = std::move(root);
  }

  Operation& mOp;
  // Initialised through mOp, so it must stay declared after it.
  Manifest mManifest = mOp.NewManifest();
  std::map<std::string, HashValues> mHashed;
  std::set<std::string> mIncomplete;
};

// ---- verify and diff ----

// Recorded files (not ignored now), files present, and what could not be
// listed, in path order; each then told apart by `Compare`.
class Comparison {
 public:
  Comparison(Operation* operation, bool hash) : mOp(*operation), mHash(hash) {}

  void Run() {
    std::set<std::string> paths;
    std::set<std::string> recorded;
    // A recorded file that the rules now ignore is left out, or it would be reported as missing:
    // the listing was made with the same rules.
    for (const std::string& path : mOp.mRecords.Paths())
      if (!mOp.mRules.Ignores(path, false) && path != mOp.mScope.manifestInside) {
        recorded.insert(path);
        paths.insert(path);
      }
    std::uint64_t files = 0, bytes = 0;
    for (const auto& [path, entry] : mOp.mPresent)
      if (entry->kind == EntryKind::kFile) {
        paths.insert(path);
        // New files are reported but not read, so they do not enter the totals.
        if (recorded.count(path) != 0) {
          ++files;
          bytes += entry->size;
        }
      }
    for (const auto& problem : mOp.mProblems) paths.insert(problem.first);
    mOp.mMeter.SetTotals(files, bytes);
    for (const std::string& path : paths) Compare(path, recorded.count(path) != 0);
    // Only a verification with a history and at least one file hashed becomes a generation. The
    // empty path makes Write append to the history, so options.output plays no part here.
    if (mHash && !mOp.mRecords.StandAlone() && !mManifest.files.empty())
      mOp.Write(mManifest, std::string());
  }

 private:
  void Compare(const std::string& path, bool recorded) {
    const TreeEntry* const file = mOp.PresentFile(path);
    // A listed file is compared even if a folder above it had a problem. One that is not listed
    // there is unreadable and not missing, because its absence cannot be known.
    if (const std::string* problem = mOp.ProblemAt(path); problem && !file) {
      // Its own problem, or a recorded file below a folder that could not be listed.
      if (mOp.mProblems.count(path) != 0 || recorded)
        mOp.EmitPath(path, FileStatus::kUnreadable, *problem);
      return;
    }
    if (recorded && file) {
      // A diff gives no result for a file that is both recorded and present: it compares neither
      // content nor size.
      if (mHash) Verify(path, *file);
    } else if (recorded) {
      const auto found = mOp.mPresent.find(path);
      mOp.EmitPath(path, FileStatus::kMissing,
                   found == mOp.mPresent.end() ? std::string() : WhatStands(found->second->kind));
    } else if (file) {
      mOp.EmitPath(path, FileStatus::kNew,
                   IsXmlSafeName(path) ? std::string() : std::string(kUnsafeName));
    }
  }

  void Verify(const std::string& path, const TreeEntry& entry) {
    // Not null: Compare calls this only for paths that came from Paths.
    const KnownFile& known = *mOp.mRecords.Find(path);
    const HashFormatSet recorded = known.hashes.Formats();
    FileResult result;
    result.path = path;
    result.size = entry.size;
    // Has to come before Fastest, which needs at least one format to choose from.
    if (recorded.Empty()) {
      result.status = FileStatus::kFailed;
      result.message = "no hash to verify against: every recorded hash failed";
      mOp.mMeter.FileDone();
      mOp.Emit(std::move(result));
      return;
    }
    // One recorded format is enough for a verdict, so only the fastest is computed, and the new
    // record holds that one alone.
    const bool hashed = mOp.mHasher->Hash(path, HashFormatSet{recorded.Fastest()}, &result.hashes,
                                          &result.size, &result.message);
    mOp.mMeter.FileDone();
    if (!hashed) {
      result.status = FileStatus::kUnreadable;
      mOp.Emit(std::move(result));
      return;
    }
    const bool matches = Matches(known, result.hashes, &result.expected);
    result.status = matches ? FileStatus::kVerified : FileStatus::kFailed;
    // A mismatch is recorded as well, as kFailed; a file that could not be read has returned
    // before this and leaves no record.
    mManifest.files.push_back(RecordOf(path, result.size, entry.modifiedSeconds, result.hashes,
                                       matches ? HashAction::kVerified : HashAction::kFailed,
                                       XmlDateTime(std::time(nullptr))));
    mOp.Emit(std::move(result));
  }

  Operation& mOp;
  const bool mHash;
  Manifest mManifest = mOp.NewManifest();
};

InPlaceReport Compare(const InPlaceOptions& options, const FileCallback& onFile,
                      const InPlaceProgressCallback& onProgress, bool hash) {
  Operation operation(options, onFile, onProgress);
  // RequireRecords looks at what Start loaded, so it must come second. If either fails, the report
  // already holds the reason and is returned without results.
  if (operation.Start({}, false) && operation.RequireRecords()) Comparison(&operation, hash).Run();
  return operation.TakeReport();
}

GenerationSummary SummaryOf(const Manifest& manifest, std::uint64_t sequence,
                            const std::string& fileName) {
  GenerationSummary summary;
  summary.sequence = sequence;
  summary.fileName = fileName;
  summary.creator = manifest.creator;
  summary.process = manifest.process;
  summary.directories = manifest.directories.size();
  summary.rootHash = manifest.rootHash.has_value();
  for (const FileRecord& record : manifest.files) {
    // One action stands for the whole file, whatever the order of its hashes: failed outranks
    // verified, and verified outranks original. Original and verified give verified; verified and
    // failed give failed. A file without hashes counts under kNone.
    HashAction action = HashAction::kNone;
    for (const HashEntry& hash : record.hashes) {
      if (hash.action == HashAction::kFailed) action = HashAction::kFailed;
      if (hash.action == HashAction::kVerified && action != HashAction::kFailed)
        action = HashAction::kVerified;
      if (hash.action == HashAction::kOriginal && action == HashAction::kNone)
        action = HashAction::kOriginal;
    }
    ++summary.files[static_cast<std::size_t>(action)];
  }
  return summary;
}

}  // namespace

std::string_view FileStatusName(FileStatus status) {
  // Indexed by the status value, so the names must stay in the order of FileStatus.
  static constexpr std::string_view kNames[kFileStatusCount] = {
      "recorded", "verified", "failed", "missing", "new", "not-recorded", "unreadable", "skipped"};
  return kNames[static_cast<std::size_t>(status)];
}

bool InPlaceReport::Succeeded() const {
  // New, not recorded and skipped entries do not count against success: a create that passes over
  // a link still succeeds.
  return failure.empty() && Count(FileStatus::kFailed) == 0 && Count(FileStatus::kMissing) == 0 &&
         Count(FileStatus::kUnreadable) == 0;
}

InPlaceReport CreateInPlace(const InPlaceOptions& options, const FileCallback& onFile,
                            const InPlaceProgressCallback& onProgress) {
  Operation operation(options, onFile, onProgress);
  struct stat existing {};
  // Tested before Start, so that no time goes into hashing for a manifest that could not be
  // written. lstat also sees a dangling link, which stat would report as absent.
  if (!options.output.empty() && lstat(options.output.c_str(), &existing) == 0) {
    InPlaceReport report;
    report.failure = options.output + ": already exists; a manifest never replaces a file";
    return report;
  }
  // Only create hands on the caller's ignore patterns; verify and diff use the recorded ones as
  // they are.
  if (operation.Start(options.ignorePatterns, true)) Creation(&operation).Run();
  return operation.TakeReport();
}

InPlaceReport VerifyInPlace(const InPlaceOptions& options, const FileCallback& onFile,
                            const InPlaceProgressCallback& onProgress) {
  return Compare(options, onFile, onProgress, true);
}

InPlaceReport DiffInPlace(const InPlaceOptions& options, const FileCallback& onFile) {
  // The temporary callback lives until Compare has returned, which is as long as the meter refers
  // to it.
  return Compare(options, onFile, InPlaceProgressCallback(), false);
}

std::optional<std::vector<GenerationSummary>> DescribeGenerations(const std::string& target,
                                                                  std::string* error) {
  struct stat info {};
  if (stat(target.c_str(), &info) != 0) {
    *error = target + ": " + Reason(errno);
    return std::nullopt;
  }
  std::vector<GenerationSummary> summaries;
  // Whatever is not a folder is read as a single manifest. It has no place in a history, so its
  // sequence is given as 0.
  if (!S_ISDIR(info.st_mode)) {
    Manifest manifest;
    if (!LoadManifestFile(target, &manifest, error)) return std::nullopt;
    summaries.push_back(SummaryOf(manifest, 0, NameOf(target)));
    return summaries;
  }
  const std::optional<History> history = History::Load(target, error);
  if (!history) return std::nullopt;
  if (history->Empty()) {
    *error = NoHistory(target);
    return std::nullopt;
  }
  for (const Generation& generation : history->Generations())
    summaries.push_back(SummaryOf(generation.manifest, generation.sequence, generation.fileName));
  return summaries;
}

}  // namespace KEO::Ingest
