/*
 * Copies one source folder to several destinations at once, proves the copies by hash and records
 * each finished destination as a new ASC MHL generation. Offload checks the arguments, then a
 * single Offloader plans the files, prepares and judges the destinations, runs the copy pipeline,
 * checks the hashes against the histories and closes the destinations one by one. Files and
 * destinations are known by index throughout, so the per-file and per-destination vectors must
 * stay parallel. A journal on each destination carries proof from one run to the next; it is
 * marked complete after the generation and the folder dates are in place, and removed once all
 * destinations have succeeded. A failed destination is marked and passed over while the others go
 * on.
 */
#include "ingest/Offload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "ingest/CopyPipeline.h"
#include "ingest/DirectoryHash.h"
#include "ingest/History.h"
#include "ingest/IgnoreRules.h"
#include "ingest/Tree.h"

namespace KEO::Ingest {
namespace {

using namespace detail;

// Reads errno, so it must be called before another library call can overwrite the failure being
// reported.
std::string Reason() { return std::strerror(errno); }

// An empty path stands for the root itself, which lets folder code treat the target like any
// folder below it. A root that ends in "/" gets no second one: "/" and "A" give "/A".
std::string InFolder(const std::string& root, std::string_view path) {
  if (path.empty()) return root;
  if (!root.empty() && root.back() == '/') return root + std::string(path);
  return root + "/" + std::string(path);
}

// ---- Arguments -------------------------------------------------------------

struct FolderId {
  // Both fields are needed to tell folders apart, since inode numbers repeat from one file system
  // to another.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Follows links, so two spellings of one folder give the same id. On failure errno is left for the
// caller to report.
std::optional<FolderId> IdOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FolderId{status.st_dev, status.st_ino};
}

std::optional<std::string> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the owner that releases
  // it with free.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether the folder at `realPath` (links resolved) is `ancestor` or below it.
bool IsWithin(std::string realPath, const FolderId& ancestor) {
  // Climbs one parent at a time and compares identities rather than text: "/media/card/DCIM",
  // "/media/card", "/media", "/". A level that cannot be examined is passed over and the climb
  // goes on. The path must be absolute, or the search for a slash finds none.
  for (;;) {
    const std::optional<FolderId> id = IdOf(realPath);
    if (id && *id == ancestor) return true;
    if (realPath == "/" || realPath.empty()) return false;
    const std::size_t slash = realPath.rfind('/');
    realPath = slash == 0 ? "/" : realPath.substr(0, slash);
  }
}

// The name the copies take: the source's real last name, so that "." and a
// link to the card name what they stand for.
std::string SourceName(const std::string& realSource) { return std::string(NameOf(realSource)); }

// Returns the problem as text, or nothing when the path is a folder. A link to a folder passes,
// because stat follows it.
std::optional<std::string> CheckFolder(const char* role, const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::string(role) + " " + path + ": " + Reason();
  if (!S_ISDIR(status.st_mode)) return std::string(role) + " " + path + " is not a folder";
  return std::nullopt;
}

// ---- Sizes and text --------------------------------------------------------

std::string SizeText(std::uint64_t bytes) {
  // GiB is the largest unit, so bigger sizes keep growing in it. For 1536 bytes the value is 1.5
  // at unit 0, giving "1.5 KiB"; 2 TiB comes out as "2048.0 GiB".
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string HostName() {
  // The buffer starts as zeros and gethostname is told one byte less than its size, so the text
  // stays terminated even when the name is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "CLIPS/.keoutil-12.part": a temporary of ours that a killed run left.
bool IsTempName(std::string_view name) {
  constexpr std::string_view kPrefix = ".keoutil-", kSuffix = ".part";
  // The size test asks for at least one character between prefix and suffix and keeps the two from
  // overlapping. ".keoutil-12.part" passes with "12", ".keoutil-.part" does not, and
  // ".keoutil-1a.part" fails at the digits.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  const std::string_view number =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches only the history folder at the top of the tree and what lies in it. The slash test keeps
// out names that merely begin the same way, and a nested history such as "A/ascmhl" is an ordinary
// folder here.
bool IsHistoryPath(std::string_view path) {
  return path == kHistoryFolderName ||
         (path.size() > kHistoryFolderName.size() && path[kHistoryFolderName.size()] == '/' &&
          path.substr(0, kHistoryFolderName.size()) == kHistoryFolderName);
}

std::int64_t EntryNanoseconds(const TreeEntry& entry) {
  return entry.modifiedSeconds * 1000000000 + entry.modifiedNanoseconds;
}

std::int64_t Seconds(std::int64_t nanoseconds) {
  // Rounds down for dates before 1970 too, where plain division would round towards zero.
  // -1500000000 gives -2, not -1, so the nanoseconds left over, 500000000, are never negative, as
  // SetFolderTimes needs.
  return nanoseconds >= 0 ? nanoseconds / 1000000000 : -((-nanoseconds + 999999999) / 1000000000);
}

// Whether two sets of hash texts agree on every format both hold.
bool Agree(const HashValues& one, const HashValues& other) {
  // Formats that only one side holds are ignored, so two sets with nothing in common agree.
  // Agreement therefore means "no contradiction", not proof; DecideActions asks HoldsAll as well
  // before it relies on a journal.
  bool agree = true;
  one.Formats().ForEach([&](HashFormat format) {
    if (other.Has(format) && other[format] != one[format]) agree = false;
  });
  return agree;
}

bool HoldsAll(const HashValues& values, HashFormatSet formats) {
  bool all = true;
  formats.ForEach([&](HashFormat format) { all = all && values.Has(format); });
  return all;
}

// Gives each hash of the set the same action: a file is labelled as a whole, by the one result
// Verify reached for it.
std::vector<HashEntry> Entries(const HashValues& values, HashAction action) {
  std::vector<HashEntry> entries;
  values.Formats().ForEach([&](HashFormat format) {
    HashEntry entry;
    entry.format = format;
    entry.value = values[format];
    entry.action = action;
    entries.push_back(std::move(entry));
  });
  return entries;
}

// ---- The offload -----------------------------------------------------------

struct PlannedFolder {
  // Folders are planned apart from files because they are made before the copy and dated after it.
  // The date is in nanoseconds since 1970; "recorded" decides whether the folder gets hashes in
  // the manifest.
  std::string path;
  std::int64_t modified = 0;
  bool recorded = false;
  bool history = false;  // ascmhl/: made on each destination, its date left to the history
};

class Offloader {
 public:
  // Keeps references to the options, callbacks and report, so all of them must outlive the object.
  // Two clocks are read: the steady one measures elapsed time, the calendar one gives the run its
  // start date for the journal.
  Offloader(const OffloadOptions& options, const std::function<void(const OffloadEvent&)>& onEvent,
            const std::function<void(const OffloadProgress&)>& onProgress, OffloadReport* report)
      : mOptions(options),
        mOnEvent(onEvent),
        mOnProgress(onProgress),
        mReport(*report),
        mStarted(std::chrono::steady_clock::now()),
        mStart(std::time(nullptr)),
        mFault(Fault::FromEnvironment()) {}

  // The order matters. Formats from the destinations' histories are added before DecideActions,
  // which accepts a journal only if it holds all a file's formats. WasComplete needs the proof
  // marks that DecideActions sets, and must see them before DecideReads may withdraw some. Hashes
  // are collected before they are checked, and checked before a manifest is built from them. The
  // last progress call skips the rate limit, so the final counts are delivered.
  void Run() {
    if (!Plan()) return;
    mReport.files = mFiles.size();
    for (std::size_t index = 0; index < mOptions.destinations.size(); ++index)
      PrepareDestination(index);
    AddRecordedFormats();
    for (std::size_t index = 0; index < mDestinations.size(); ++index) {
      if (mDestinations[index]->failed) continue;
      DecideActions(index);
      if (WasComplete(index)) mCompleteBefore.insert(index);
    }
    DecideReads();
    Copy();
    CollectHashes();
    CheckAgainstHistory();
    for (std::size_t index = 0; index < mDestinations.size(); ++index) FinishDestination(index);
    RemoveJournals();
    Progress(true);
  }

 private:
  // ---- Planning: what the source holds, and what each destination lacks ----

  bool Plan() {
    // The real path serves only to name the copy; the source is still opened and listed by the
    // path given. If it cannot be resolved, the name comes from the given path.
    const std::optional<std::string> realSource = RealPath(mOptions.source);
    mSourceRoot = mOptions.source;
    mName = SourceName(realSource.value_or(mOptions.source));
    std::string error;
    std::optional<History> history = History::Load(mOptions.source, &error);
    if (!history) return Refuse(error);
    mSourceHistory = std::move(*history);
    const std::vector<std::string> patterns = mSourceHistory.IgnorePatterns();
    // Patterns from the source's history replace the default rules rather than adding to them.
    mRules = patterns.empty() ? IgnoreRules() : IgnoreRules(patterns);

    mSourceFd.Reset(::open(mOptions.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat root {};
    if (!mSourceFd || ::fstat(mSourceFd.Get(), &root) != 0)
      return Refuse("source " + mOptions.source + ": " + Reason());
    mSourceModified = Nanoseconds(root.st_mtim);

    // Ignore patterns decide what the manifest records, not what is copied: a
    // card's nested histories and .DS_Store files are part of the card.
    TreeListing listing;
    if (!ListTree(mOptions.source, IgnoreRules(std::vector<std::string>{}), &listing, &error))
      return Refuse("source " + mOptions.source + ": " + error);
    // The top-level history is left out here and planned by PlanHistory, which takes the
    // generations its chain names instead of whatever the folder holds.
    for (const TreeEntry& entry : listing.entries)
      if (!IsHistoryPath(entry.path)) PlanEntry(entry);
    for (const TreeEntry& entry : listing.skipped) Skip(entry);
    // A part of the source that could not be listed does not refuse the run: the rest is still
    // copied. The count is kept aside and joins the source failures in CollectHashes, which keeps
    // every destination from being called complete.
    for (const TreeProblem& problem : listing.problems) {
      ++mListingFailures;
      Emit(PathEvent(OffloadEvent::Kind::kSourceFailed, problem.path,
                     InFolder(mSourceRoot, problem.path) + ": " + problem.reason));
    }
    return PlanHistory();
  }

  // Returns false so that a planning step can record the reason and stop in one statement.
  bool Refuse(std::string reason) {
    mReport.refusal = std::move(reason);
    return false;
  }

  // Decides copying and recording separately. A file that is ignored or has an unsafe name is
  // still copied and proven; it is only left out of the manifest. An unsafe folder name also makes
  // the paths below it unsafe, as each contains it.
  void PlanEntry(const TreeEntry& entry) {
    const bool safeName = IsXmlSafeName(entry.path);
    const bool recorded =
        safeName && !mRules.Ignores(entry.path, entry.kind == EntryKind::kFolder);
    if (!safeName) {
      ++mReport.notRecorded;
      Emit(PathEvent(OffloadEvent::Kind::kNotRecorded, entry.path,
                     InFolder(mSourceRoot, entry.path) +
                         ": copied, but its name cannot be held by an ASC MHL manifest",
                     entry.size));
    }
    if (entry.kind == EntryKind::kFolder) {
      mFolders.push_back({entry.path, EntryNanoseconds(entry), recorded, false});
      return;
    }
    PlannedFile file;
    file.path = entry.path;
    file.size = entry.size;
    file.modified = EntryNanoseconds(entry);
    file.formats = mOptions.formats;
    // What the history recorded is computed too, so that it can be verified.
    if (const KnownFile* known = mSourceHistory.Find(entry.path))
      known->hashes.Formats().ForEach([&](HashFormat format) { file.formats.Add(format); });
    AddFile(std::move(file), recorded, false);
  }

  // The one place files join the plan. The three vectors grow together, so one index addresses the
  // file, its recorded mark and its history mark. The byte total includes the source's history
  // files.
  void AddFile(PlannedFile file, bool recorded, bool history) {
    mReport.bytes += file.size;
    mFiles.push_back(std::move(file));
    mRecorded.push_back(recorded);
    mHistoryFile.push_back(history);
  }

  void Skip(const TreeEntry& entry) {
    ++mReport.skipped;
    const char* what = entry.kind == EntryKind::kLink ? "a link" : "a special file";
    Emit(PathEvent(OffloadEvent::Kind::kSkipped, entry.path,
                   InFolder(mSourceRoot, entry.path) + ": " + what + ", not copied"));
  }

  // The source's history travels with the copy, byte for byte: every
  // generation, then the chain that names them.
  bool PlanHistory() {
    if (mSourceHistory.Empty()) return true;
    // The zero date is never applied, since SetFolderTimes passes history folders over.
    mFolders.push_back({std::string(kHistoryFolderName), 0, false, true});
    std::vector<std::string> names;
    for (const Generation& generation : mSourceHistory.Generations())
      names.push_back(generation.fileName);
    names.emplace_back(kChainFileName);
    for (const std::string& name : names) {
      const std::string path = std::string(kHistoryFolderName) + "/" + name;
      struct stat status {};
      // Sizes and dates are taken through the open source folder, without following a link at the
      // last name. One generation that the chain names but that cannot be examined refuses the
      // whole run, before any destination is touched.
      if (::fstatat(mSourceFd.Get(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Refuse(InFolder(mSourceRoot, path) + ": " + Reason());
      PlannedFile file;
      file.path = path;
      file.size = static_cast<std::uint64_t>(status.st_size);
      file.modified = Nanoseconds(status.st_mtim);
      file.formats = mOptions.formats;
      AddFile(std::move(file), false, true);
    }
    return true;
  }

  // Adds one element to each per-destination vector even when the destination fails, so that the
  // index keeps its meaning. Files start as to be copied and unproven; DecideActions changes only
  // those that need something else.
  void PrepareDestination(std::size_t index) {
    mDestinations.push_back(std::make_unique<DestinationState>());
    // Starts as a copy of the source's history, because the source's generations will be copied
    // there and the new one must follow them. TakeHistory replaces it where the target has a
    // history of its own.
    mDestinationHistories.emplace_back(mSourceHistory);
    DestinationState& destination = *mDestinations.back();
    const std::string& folder = mOptions.destinations[index];
    destination.target = InFolder(folder, mName);
    destination.actions.assign(mFiles.size(), FileAction::kCopy);
    destination.proven.assign(mFiles.size(), 0);
    std::string failure;
    // The order keeps a refused destination untouched. TakeHistory can refuse only a target that
    // already holds a chain, thus one OpenTarget did not just make, and it runs before the journal
    // is opened and the folders are made.
    if (!OpenTarget(index, &failure) || !TakeHistory(index, &failure) ||
        !destination.journal.Open(mFolderFds[index].Get(), folder, mName, mStart, &failure) ||
        !MakeFolders(index, &failure)) {
      destination.failed = true;
      destination.failure = failure;
      // With no action left, a failed destination never causes a file to be read.
      destination.actions.assign(mFiles.size(), FileAction::kNone);
      Emit(DestinationEvent(OffloadEvent::Kind::kDestinationFailed, index, failure));
      return;
    }
    RemoveStaleTemps(index);
  }

  // Opens DEST and DEST/<name> (made when missing) and lists what the
  // target already holds.
  bool OpenTarget(std::size_t index, std::string* failure) {
    DestinationState& destination = *mDestinations[index];
    const std::string& folder = mOptions.destinations[index];
    // Both vectors get their element before the first return, so a folder that cannot be opened
    // still leaves them aligned with the index.
    mFolderFds.emplace_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    mExisting.emplace_back();
    const int folderFd = mFolderFds[index].Get();
    if (folderFd < 0) {
      *failure = folder + ": " + Reason();
      return false;
    }
    struct stat status {};
    // Links are not followed: a link that has the target's name is refused rather than copied
    // through. The other branch reads this call's errno, and only a missing name leads to making
    // the folder.
    if (::fstatat(folderFd, mName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(status.st_mode)) {
        *failure = destination.target + " exists and is not a folder";
        return false;
      }
      TreeListing listing;
      std::string error;
      if (!ListTree(destination.target, IgnoreRules(std::vector<std::string>{}), &listing,
                    &error)) {
        *failure = destination.target + ": " + error;
        return false;
      }
      for (TreeEntry& entry : listing.entries) mExisting[index][entry.path] = entry;
      // Links and special files are kept as well, so that one standing where a file or folder
      // should go is noticed and not written over.
      for (TreeEntry& entry : listing.skipped) mExisting[index][entry.path] = entry;
    } else if (errno != ENOENT || ::mkdirat(folderFd, mName.c_str(), 0777) != 0) {
      *failure = destination.target + ": " + Reason();
      return false;
    }
    // Later work goes through this descriptor, and O_NOFOLLOW refuses a link that may have taken
    // the name since it was examined.
    destination.targetFd.Reset(
        ::openat(folderFd, mName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!destination.targetFd) {
      *failure = destination.target + ": " + Reason();
      return false;
    }
    return true;
  }

  // A target that already holds a history gets the new generation, which
  // verifies what that history knows, and the source's history files are
  // not copied again. Where the source has one too, the target's must extend
  // it (the same generations first, the same files by their C4 ids): else
  // the destination is refused, before anything is written to it.
  bool TakeHistory(std::size_t index, std::string* failure) {
    const std::string chain = std::string(kHistoryFolderName) + "/" + std::string(kChainFileName);
    // The chain file decides whether there is a history. A history folder without one counts as
    // none, so the source's history files are copied or compared there like other files.
    if (mExisting[index].count(chain) == 0) return true;
    const DestinationState& destination = *mDestinations[index];
    std::string error;
    std::optional<History> history = History::Load(destination.target, &error);
    if (!history) {
      *failure = error;
      return false;
    }
    const std::vector<Generation>& ours = mSourceHistory.Generations();
    const std::vector<Generation>& theirs = history->Generations();
    // The size test comes first so that the comparison cannot run past the end of the shorter
    // list. With generations 1 and 2 in the source, a target holding 1, 2 and 3 passes and one
    // holding only 1 is refused. A source without history is extended by any target.
    const bool extendsSource =
        theirs.size() >= ours.size() &&
        std::equal(ours.begin(), ours.end(), theirs.begin(),
                   [](const Generation& a, const Generation& b) {
                     return a.sequence == b.sequence && a.fileName == b.fileName && a.c4 == b.c4;
                   });
    if (!extendsSource) {
      *failure = InFolder(destination.target, kHistoryFolderName) +
                 ": the ASC MHL history there does not extend the source's, " +
                 InFolder(mSourceRoot, kHistoryFolderName) + "; nothing written there";
      return false;
    }
    mDestinationHistories[index] = std::move(*history);
    mHistoryPresent.insert(index);
    return true;
  }

  bool MakeFolders(std::size_t index, std::string* failure) {
    // mkdirat makes only the last part of a path, so a parent must come before its children in
    // mFolders. A folder already there is kept as it is, while anything else of that name fails
    // the destination. A folder that appeared since the listing is accepted through EEXIST.
    const DestinationState& destination = *mDestinations[index];
    FolderCache folders(destination.targetFd.Get());
    const std::map<std::string, TreeEntry>& existing = mExisting[index];
    for (const PlannedFolder& folder : mFolders) {
      const auto found = existing.find(folder.path);
      if (found != existing.end()) {
        if (found->second.kind == EntryKind::kFolder) continue;
        *failure = InFolder(destination.target, folder.path) + " exists and is not a folder";
        return false;
      }
      const int parent = folders.Open(ParentOf(folder.path));
      const std::string name(NameOf(folder.path));
      if (parent < 0 || (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)) {
        *failure = InFolder(destination.target, folder.path) + ": " + Reason();
        return false;
      }
    }
    return true;
  }

  // What a destination's own history recorded is computed too, so that the
  // new generation there can verify it.
  void AddRecordedFormats() {
    // A file has one set of formats for all destinations, so a format that one destination's
    // history knows is computed for that file everywhere. It also raises what a journal must hold:
    // an entry proven in xxh64 alone no longer suffices once a second format is added, and the
    // file is compared again.
    for (const std::size_t index : mHistoryPresent) {
      if (mDestinations[index]->failed) continue;
      for (std::size_t file = 0; file < mFiles.size(); ++file) {
        const KnownFile* known = mDestinationHistories[index].Find(mFiles[file].path);
        if (known == nullptr || mHistoryFile[file]) continue;
        known->hashes.Formats().ForEach([&](HashFormat format) { mFiles[file].formats.Add(format); });
      }
    }
  }

  void RemoveStaleTemps(std::size_t index) {
    std::set<std::string_view> planned;
    for (const PlannedFile& file : mFiles) planned.insert(file.path);
    FolderCache folders(mDestinations[index]->targetFd.Get());
    for (const auto& [path, entry] : mExisting[index]) {
      // A file of the source may itself have such a name; it is then part of the plan and must not
      // be removed. Removal is a courtesy, and its failure is ignored.
      if (entry.kind != EntryKind::kFile || !IsTempName(NameOf(path)) || planned.count(path) != 0)
        continue;
      const int folder = folders.Open(ParentOf(path));
      if (folder >= 0) ::unlinkat(folder, std::string(NameOf(path)).c_str(), 0);
    }
  }

  // Settles each file from what the target holds. A missing file stays to be copied, something of
  // another kind or size is a failure left untouched, and a file of the right size is either taken
  // as proven or compared with the source.
  void DecideActions(std::size_t index) {
    DestinationState& destination = *mDestinations[index];
    const std::map<std::string, TreeEntry>& existing = mExisting[index];
    const bool historyPresent = mHistoryPresent.count(index) != 0;
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      const PlannedFile& planned = mFiles[file];
      // These files were matched by their C4 ids when the target's history was accepted, so they
      // count as proven though no journal entry backs them. Code that looks up the journal for a
      // proven file must allow for that.
      if (mHistoryFile[file] && historyPresent) {
        destination.actions[file] = FileAction::kNone;
        destination.proven[file] = 1;
        continue;
      }
      const auto found = existing.find(planned.path);
      if (found == existing.end()) continue;
      const TreeEntry& entry = found->second;
      if (entry.kind != EntryKind::kFile || entry.size != planned.size) {
        destination.actions[file] = FileAction::kNone;
        ++destination.fileFailures;
        const char* how =
            entry.kind != EntryKind::kFile ? "is not a file" : "differs from the source";
        Emit(FileEvent(OffloadEvent::Kind::kFileFailed, file, index,
                       planned.path + ": exists in " + destination.target + " and " + how +
                           "; not overwritten"));
        continue;
      }
      const JournalEntry* journal = destination.journal.Find(planned.path);
      // All of these must hold. A changed source date or a changed copy date makes the entry
      // stale, even when the size is the same, and a format the journal lacks cannot be supplied
      // without reading. Otherwise the copy is compared, not copied again.
      const bool proven = journal != nullptr && journal->size == planned.size &&
                          journal->sourceModified == planned.modified &&
                          journal->copyModified == EntryNanoseconds(entry) &&
                          HoldsAll(journal->hashes, planned.formats);
      destination.actions[file] = proven ? FileAction::kNone : FileAction::kCompare;
      destination.proven[file] = proven;
    }
  }

  // An earlier run finished this destination and nothing of it has changed
  // since: its journal says complete, the generation it names is in the
  // history, and every file is there as the journal proved it.
  bool WasComplete(std::size_t index) const {
    const DestinationState& destination = *mDestinations[index];
    const std::string& name = destination.journal.CompleteGeneration();
    if (name.empty() || mHistoryPresent.count(index) == 0) return false;
    const std::vector<Generation>& generations = mDestinationHistories[index].Generations();
    return std::any_of(generations.begin(), generations.end(),
                       [&](const Generation& generation) { return generation.fileName == name; }) &&
           std::all_of(destination.proven.begin(), destination.proven.end(),
                       [](std::uint8_t proven) { return proven != 0; });
  }

  // A file is read when some destination copies or compares it. One that
  // every destination proved earlier takes its hashes from their journals,
  // unless those disagree: then each compares again.
  void DecideReads() {
    mHashes.resize(mFiles.size());
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      const HashValues* earlier = nullptr;
      bool agree = true;
      for (const auto& destination : mDestinations) {
        // Only proof from earlier runs counts here. A failed destination has no proof marks and
        // drops out on its own.
        if (!destination->proven[file] || destination->actions[file] != FileAction::kNone) continue;
        const JournalEntry* journal = destination->journal.Find(mFiles[file].path);
        if (journal == nullptr) continue;
        // Each journal is held against the first one found. If one destination's says "aa" and
        // another's "bb" for the same format, neither can be preferred, so both copies are
        // compared with the source and no hash is taken from either.
        if (earlier != nullptr && !Agree(*earlier, journal->hashes)) agree = false;
        if (earlier == nullptr) earlier = &journal->hashes;
      }
      if (!agree) Recompare(file);
      if (earlier != nullptr && agree) mHashes[file] = *earlier;
      bool read = false;
      for (const auto& destination : mDestinations)
        read = read || (!destination->failed && destination->actions[file] != FileAction::kNone);
      mFiles[file].read = read;
    }
    // Waits until every file is settled, because Recompare can turn a file that needed nothing
    // into one that must be compared, and it would otherwise be counted twice.
    for (std::size_t index = 0; index < mDestinations.size(); ++index) ConcludeEarly(index);
  }

  void Recompare(std::size_t file) {
    for (const auto& destination : mDestinations) {
      // A file proven through the target's history has no journal entry and keeps its mark.
      if (!destination->proven[file] || destination->journal.Find(mFiles[file].path) == nullptr)
        continue;
      destination->proven[file] = 0;
      destination->actions[file] = FileAction::kCompare;
    }
  }

  // What needs no copy counts as done now; what the journal proved is said.
  void ConcludeEarly(std::size_t index) {
    DestinationState& destination = *mDestinations[index];
    if (destination.failed) return;
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      // No action can also mean a conflict that DecideActions reported. Such a file counts as
      // concluded, so that progress can reach its total, but its bytes do not count as proven.
      if (destination.actions[file] != FileAction::kNone) continue;
      ++destination.filesConcluded;
      destination.bytesConcluded += mFiles[file].size;
      if (!destination.proven[file]) continue;
      destination.bytesProven += mFiles[file].size;
      if (mHistoryFile[file] && mHistoryPresent.count(index) != 0) continue;
      OffloadEvent event = FileEvent(OffloadEvent::Kind::kFileAlreadyProven, file, index, "");
      // The entry must exist: outside an accepted history, DecideActions marks a file proven only
      // when it found one.
      event.hashes = destination.journal.Find(mFiles[file].path)->hashes;
      Emit(event);
    }
  }

  // ---- The copy --------------------------------------------------------------

  void Copy() {
    std::vector<DestinationState*> destinations;
    for (const auto& destination : mDestinations) destinations.push_back(destination.get());
    EventQueue events;
    CopyPipeline pipeline(mSourceRoot, mSourceFd.Get(), mFiles, destinations,
                          ProofFormat(mOptions.formats), mFault, &events);
    // Passes queued events and throttled progress to the caller's callbacks while the pipeline
    // works. The wait of up to 100 ms paces the loop, and the zero wait after the run collects
    // what was queued last.
    auto deliver = [&](std::chrono::milliseconds wait) {
      for (const OffloadEvent& event : events.Take(wait)) Emit(event);
      Progress(false);
    };
    pipeline.Run([&] { deliver(std::chrono::milliseconds(100)); });
    deliver(std::chrono::milliseconds(0));
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      // Files that no destination needed have no result in the pipeline; their hashes came from
      // the journals in DecideReads.
      if (!mFiles[file].read) continue;
      if (pipeline.SourceFailed(file)) {
        ++mReport.sourceFailures;
      } else {
        mFreshHashes.emplace(file, pipeline.SourceHashes(file));
      }
    }
  }

  // The hashes of each file: as read now, else from the journals. A copy
  // proven by an earlier run whose source now hashes otherwise is no longer
  // the source's.
  void CollectHashes() {
    mReport.sourceFailures += mListingFailures;
    // A file can be read for one destination while another relies on its journal. If the second
    // destination was proven earlier and the source now hashes differently, its copy loses the
    // mark. FinishDestination then finds a file missing and writes no generation there.
    for (const auto& [file, hashes] : mFreshHashes) {
      for (std::size_t index = 0; index < mDestinations.size(); ++index) {
        DestinationState& destination = *mDestinations[index];
        const JournalEntry* journal = destination.journal.Find(mFiles[file].path);
        if (destination.failed || destination.actions[file] != FileAction::kNone ||
            !destination.proven[file] || journal == nullptr || Agree(journal->hashes, hashes))
          continue;
        destination.proven[file] = 0;
        ++destination.fileFailures;
        Emit(FileEvent(OffloadEvent::Kind::kFileFailed, file, index,
                       mFiles[file].path +
                           ": the source no longer matches the copy proven earlier in " +
                           destination.target + "; not overwritten"));
      }
      // Fresh hashes replace those taken from a journal, so the manifest describes the source as
      // read in this run.
      mHashes[file] = hashes;
    }
  }

  // ---- The history -----------------------------------------------------------

  // Each file against the source's history, then, on each destination that
  // holds one of its own (which extends the source's), against that one too;
  // a mismatch fails the offload and is reported once.
  void CheckAgainstHistory() {
    std::vector<HashAction> source(mFiles.size());
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      std::string mismatch;
      source[file] = Verify(mSourceHistory, file, &mismatch);
      if (source[file] == HashAction::kFailed)
        ReportHistoryFailure(file, -1,
                             InFolder(mSourceRoot, mFiles[file].path) +
                                 ": does not match the source's ASC MHL history (" + mismatch + ")");
    }
    // Each destination begins with the results against the source's history, and those with a
    // history of their own replace them. A file that already failed keeps its label, which is why
    // it is reported only once. Destinations finished by an earlier run are left out, as they get
    // no new generation.
    mActions.assign(mDestinations.size(), source);
    for (const std::size_t index : mHistoryPresent) {
      if (mDestinations[index]->failed || mCompleteBefore.count(index) != 0) continue;
      const std::string& target = mDestinations[index]->target;
      for (std::size_t file = 0; file < mFiles.size(); ++file) {
        if (source[file] == HashAction::kFailed) continue;
        std::string mismatch;
        mActions[index][file] = Verify(mDestinationHistories[index], file, &mismatch);
        if (mActions[index][file] == HashAction::kFailed)
          ReportHistoryFailure(file, static_cast<int>(index),
                               InFolder(target, mFiles[file].path) +
                                   ": does not match the ASC MHL history in " +
                                   InFolder(target, kHistoryFolderName) + " (" + mismatch + ")");
      }
    }
  }

  // Verified when the hashes `history` holds of the file match those
  // computed, failed (the first difference in *mismatch) when one does not,
  // original when it holds none of them.
  HashAction Verify(const History& history, std::size_t file, std::string* mismatch) const {
    // Expects *mismatch to be empty on entry, since its text decides the result. A difference
    // outweighs any match: with two recorded formats, one equal and one not, the file has failed.
    // Recorded formats that were not computed are passed over.
    const KnownFile* known = history.Find(mFiles[file].path);
    if (!mRecorded[file] || mHistoryFile[file] || known == nullptr ||
        mHashes[file].Formats().Empty())
      return HashAction::kOriginal;
    bool matched = false;
    known->hashes.Formats().ForEach([&](HashFormat format) {
      if (!mHashes[file].Has(format)) return;
      if (mHashes[file][format] == known->hashes[format]) {
        matched = true;
      } else if (mismatch->empty()) {
        *mismatch = std::string(HashFormatName(format)) + " " + mHashes[file][format] +
                    " vs recorded " + known->hashes[format];
      }
    });
    if (!mismatch->empty()) return HashAction::kFailed;
    return matched ? HashAction::kVerified : HashAction::kOriginal;
  }

  // Counts against the offload as a whole and leaves the destinations' own results alone: the
  // generation is still written, with the file labelled as failed. A destination of -1 stands for
  // the source's history.
  void ReportHistoryFailure(std::size_t file, int destination, std::string message) {
    ++mReport.historyFailures;
    OffloadEvent event = PathEvent(OffloadEvent::Kind::kHistoryFailed, mFiles[file].path,
                                   std::move(message), mFiles[file].size);
    event.destination = destination;
    event.hashes = mHashes[file];
    Emit(event);
  }

  // Destination `index`'s generation: its files labelled against its own
  // history, or the source's where it holds none.
  Manifest BuildManifest(std::size_t index, std::time_t start) const {
    Manifest manifest;
    // What the caller set is kept and only empty fields are filled. The date comes from the
    // journal's start, not the present time, so a resumed run builds the same date, which
    // WrittenBefore relies on.
    manifest.creator = mOptions.creator;
    if (manifest.creator.creationDate.empty()) manifest.creator.creationDate = XmlDateTime(start);
    if (manifest.creator.hostName.empty()) manifest.creator.hostName = HostName();
    if (manifest.creator.toolName.empty()) manifest.creator.toolName = "keoutil";
    manifest.process = Process::kTransfer;
    manifest.ignorePatterns = mRules.Patterns();
    for (std::size_t file = 0; file < mFiles.size(); ++file) {
      if (!mRecorded[file] || mHistoryFile[file]) continue;
      FileRecord record;
      record.path = mFiles[file].path;
      record.size = mFiles[file].size;
      record.modificationDate = XmlDateTime(Seconds(mFiles[file].modified));
      record.hashes = Entries(mHashes[file], mActions[index][file]);
      manifest.files.push_back(std::move(record));
    }
    AddDirectoryHashes(mDestinationHistories[index], &manifest);
    return manifest;
  }

  using RecordedHashes = std::pair<const std::vector<HashEntry>*, const std::vector<HashEntry>*>;

  // Every recorded folder's content and structure hashes and the root's, in
  // each chosen format, labelled against what `history` recorded last.
  void AddDirectoryHashes(const History& history, Manifest* manifest) const {
    std::set<std::string> folders;
    for (const PlannedFolder& folder : mFolders)
      if (folder.recorded && !folder.history) folders.insert(folder.path);
    std::vector<DirectoryRecord> records;
    for (const PlannedFolder& folder : mFolders) {
      if (!folder.recorded || folder.history) continue;
      DirectoryRecord record;
      record.path = folder.path;
      record.modificationDate = XmlDateTime(Seconds(folder.modified));
      records.push_back(std::move(record));
    }
    RootHash root;
    // Only the chosen formats are used, because every file was hashed in these; a format added
    // from a history may be known for some files only, and a tree needs them all. Filling both
    // lists in one pass per format gives content and structure the same formats in the same order.
    mOptions.formats.ForEach([&](HashFormat format) {
      std::map<std::string, std::string> files;
      for (std::size_t file = 0; file < mFiles.size(); ++file)
        if (mRecorded[file] && !mHistoryFile[file])
          files.emplace(mFiles[file].path, mHashes[file][format]);
      const TreeHashes tree = HashTree(format, files, folders);
      for (DirectoryRecord& record : records) {
        const DirectoryHashValue& value = tree.folders.at(record.path);
        AddDirectoryEntries(format, value, RecordedFolder(history, record.path), &record.content,
                            &record.structure);
      }
      AddDirectoryEntries(format, tree.root, RecordedRoot(history), &root.content,
                          &root.structure);
    });
    manifest->directories = std::move(records);
    manifest->rootHash = std::move(root);
  }

  // A directory hash is verified when the history's latest one of the
  // folder is the same, failed when it differs, original when there is none.
  static void AddDirectoryEntries(HashFormat format, const DirectoryHashValue& value,
                                  const RecordedHashes& recorded, std::vector<HashEntry>* content,
                                  std::vector<HashEntry>* structure) {
    auto add = [format](const std::string& text, const std::vector<HashEntry>* earlier,
                        std::vector<HashEntry>* into) {
      HashEntry entry;
      entry.format = format;
      entry.value = text;
      entry.action = HashAction::kOriginal;
      // Should the earlier record hold the format more than once, the last entry with text
      // decides. With no earlier record or no such format, the label stays original.
      if (earlier != nullptr)
        for (const HashEntry& known : *earlier)
          if (known.format == format && !known.value.empty())
            entry.action = known.value == text ? HashAction::kVerified : HashAction::kFailed;
      into->push_back(std::move(entry));
    };
    add(value.content, recorded.first, content);
    add(value.structure, recorded.second, structure);
  }

  // The latest directory hashes a history holds for a folder.
  static RecordedHashes RecordedFolder(const History& history, const std::string& path) {
    // Searches from the newest generation back and stops at the first that lists the folder, even
    // if it lacks a wanted format. The pointers lead into the history, so they must be used before
    // anything is appended to it.
    const std::vector<Generation>& generations = history.Generations();
    for (auto generation = generations.rbegin(); generation != generations.rend(); ++generation)
      for (const DirectoryRecord& record : generation->manifest.directories)
        if (record.path == path) return {&record.content, &record.structure};
    return {nullptr, nullptr};
  }

  // The newest generation that has a root hash decides; later ones without it are skipped. As for
  // folders, the pointers are good only while the history is unchanged.
  static RecordedHashes RecordedRoot(const History& history) {
    const std::vector<Generation>& generations = history.Generations();
    for (auto generation = generations.rbegin(); generation != generations.rend(); ++generation)
      if (generation->manifest.rootHash)
        return {&generation->manifest.rootHash->content, &generation->manifest.rootHash->structure};
    return {nullptr, nullptr};
  }

  // ---- The end of each destination ------------------------------------------

  void FinishDestination(std::size_t index) {
    DestinationState& destination = *mDestinations[index];
    DestinationResult result;
    result.target = destination.target;
    result.filesProven = static_cast<std::uint64_t>(
        std::count(destination.proven.begin(), destination.proven.end(), 1));
    const bool completeBefore = mCompleteBefore.count(index) != 0;
    if (!destination.failed) {
      const std::uint64_t missing = mFiles.size() - result.filesProven;
      // A source failure makes every destination incomplete and is named first, since files
      // missing from the proof are often only its consequence.
      if (mReport.sourceFailures > 0) {
        result.failure =
            "incomplete: " + Plural(mReport.sourceFailures, "source file", "source files") +
            " could not be copied";
      } else if (missing > 0) {
        // One unproven file is enough to withhold the generation: 10 planned and 9 proven gives "1
        // file not proven".
        result.failure = Plural(missing, "file", "files") + " not proven";
      } else if (completeBefore) {
        Announce(index, destination.journal.CompleteGeneration(), &result);
        result.succeeded = true;
      } else if (WriteGeneration(index, &result)) {
        result.succeeded = true;
      }
      // Comes after WriteGeneration because adding files changes a folder's date. It also runs
      // when the copy is incomplete, so that the folders already made have their dates. Nothing is
      // touched where an earlier run had finished.
      if (!destination.failed && !completeBefore) SetFolderTimes(index);
      if (result.succeeded && !destination.failed && !completeBefore) MarkComplete(index);
      // Setting the dates or marking the journal can still fail after the generation was written,
      // and that takes the success back.
      if (destination.failed) result.succeeded = false;
    }
    if (destination.failed) result.failure = destination.failure;
    // Added for failed destinations too, in index order, because RemoveJournals uses the same
    // index on both lists.
    mReport.destinations.push_back(std::move(result));
  }

  bool WriteGeneration(std::size_t index, DestinationResult* result) {
    DestinationState& destination = *mDestinations[index];
    History& history = mDestinationHistories[index];
    const std::time_t start = destination.journal.Start();
    const Manifest manifest = BuildManifest(index, start);
    // A resumed run may find that its generation already went in. Appending again would record the
    // same transfer twice, so the last generation is announced instead.
    if (!(destination.journal.Resumed() && WrittenBefore(history, manifest))) {
      // Must come before Append, while the name is still the one the next generation will take.
      RemoveOrphanGeneration(destination, history.NextGenerationFileName(mName, start));
      std::string error;
      if (!history.Append(destination.target, mName, manifest, start, &error)) {
        FailAtEnd(index, error);
        return false;
      }
    }
    Announce(index, history.Generations().back().fileName, result);
    return true;
  }

  void Announce(std::size_t index, const std::string& generation, DestinationResult* result) {
    result->manifestPath = InFolder(mDestinations[index]->target,
                                    std::string(kHistoryFolderName) + "/" + generation);
    Emit(DestinationEvent(OffloadEvent::Kind::kManifestWritten, index, "", result->manifestPath));
  }

  // A run killed after its generation went in: the same generation, its
  // date the run's start, is the history's last.
  bool WrittenBefore(const History& history, const Manifest& manifest) const {
    // A history no longer than the source's cannot hold a generation added by an offload: with 2
    // in the source, the target needs at least 3. Passing this test also means the list is not
    // empty, so its last element may be read.
    if (history.Generations().size() <= mSourceHistory.Generations().size()) return false;
    const Manifest& last = history.Generations().back().manifest;
    return last.process == Process::kTransfer &&
           last.creator.creationDate == manifest.creator.creationDate &&
           last.creator.toolName == manifest.creator.toolName;
  }

  // A generation file of this run's name that the chain does not name was
  // left by a run killed before its chain was written.
  void RemoveOrphanGeneration(const DestinationState& destination, const std::string& name) {
    const FileHandle folder(::openat(destination.targetFd.Get(),
                                     std::string(kHistoryFolderName).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Failure is ignored: usually there is no such file, and the history folder may not exist yet.
    if (folder) ::unlinkat(folder.Get(), name.c_str(), 0);
  }

  // Folders take their source's dates last, once nothing more is made in
  // them (ascmhl/ excepted: its history is newer than the source's).
  void SetFolderTimes(std::size_t index) {
    DestinationState& destination = *mDestinations[index];
    FolderCache folders(destination.targetFd.Get());
    auto set = [&](const std::string& path, std::int64_t modified) {
      const int fd = folders.Open(path);
      // The access time is left as it is. The nanoseconds must lie between 0 and 999999999, which
      // the rounding down in Seconds ensures: -1500000000 becomes -2 seconds and 500000000
      // nanoseconds.
      const struct timespec times[2] = {
          {0, UTIME_OMIT},
          {static_cast<time_t>(Seconds(modified)),
           static_cast<long>(modified - Seconds(modified) * 1000000000)}};
      if (fd >= 0 && ::futimens(fd, times) == 0) return true;
      FailAtEnd(index, InFolder(destination.target, path) + ": " + Reason());
      return false;
    };
    for (const PlannedFolder& folder : mFolders)
      if (!folder.history && !set(folder.path, folder.modified)) return;
    // The empty path is the target folder itself, which takes the date of the source's root.
    if (!set("", mSourceModified)) return;
    // Flushes the whole file system before MarkComplete, so that the journal does not call
    // complete what has not yet been written out.
    if (::syncfs(destination.targetFd.Get()) != 0)
      FailAtEnd(index, destination.target + ": " + Reason());
  }

  // After its generation and its folders' times, the last word on a
  // destination: the next run leaves it alone.
  void MarkComplete(std::size_t index) {
    DestinationState& destination = *mDestinations[index];
    std::string error;
    if (!destination.journal.MarkComplete(
            mDestinationHistories[index].Generations().back().fileName, &error))
      FailAtEnd(index, error);
  }

  // Only once every destination is complete: until then each journal is
  // what lets a rerun finish the others without touching the complete ones.
  void RemoveJournals() {
    // One destination that did not succeed keeps all the journals, including those of the complete
    // ones.
    if (!std::all_of(mReport.destinations.begin(), mReport.destinations.end(),
                     [](const DestinationResult& result) { return result.succeeded; }))
      return;
    for (std::size_t index = 0; index < mDestinations.size(); ++index) {
      std::string error;
      if (mDestinations[index]->journal.Remove(&error)) continue;
      // A journal that cannot be removed turns a success into a failure. The result was already
      // stored by FinishDestination, so it is corrected here as well; the remaining journals are
      // still removed.
      FailAtEnd(index, error);
      mReport.destinations[index].succeeded = false;
      mReport.destinations[index].failure = error;
    }
  }

  void FailAtEnd(std::size_t index, const std::string& failure) {
    DestinationState& destination = *mDestinations[index];
    // The first failure is the one reported; later ones on the same destination are usually its
    // effects, and no second event is sent.
    if (destination.failed) return;
    destination.failed = true;
    destination.failure = failure;
    Emit(DestinationEvent(OffloadEvent::Kind::kDestinationFailed, index, failure));
  }

  // ---- Events and progress ---------------------------------------------------

  static OffloadEvent PathEvent(OffloadEvent::Kind kind, const std::string& path,
                                std::string message, std::uint64_t size = 0) {
    OffloadEvent event;
    event.kind = kind;
    event.path = path;
    event.message = std::move(message);
    event.size = size;
    return event;
  }

  OffloadEvent FileEvent(OffloadEvent::Kind kind, std::size_t file, std::size_t index,
                         std::string message) const {
    OffloadEvent event = PathEvent(kind, mFiles[file].path, std::move(message), mFiles[file].size);
    event.destination = static_cast<int>(index);
    return event;
  }

  OffloadEvent DestinationEvent(OffloadEvent::Kind kind, std::size_t index, std::string message,
                                std::string path = "") const {
    OffloadEvent event;
    event.kind = kind;
    event.destination = static_cast<int>(index);
    event.message = std::move(message);
    event.path = std::move(path);
    return event;
  }

  void Emit(const OffloadEvent& event) {
    if (mOnEvent) mOnEvent(event);
  }

  void Progress(bool last) {
    const auto now = std::chrono::steady_clock::now();
    // Calls less than 100 ms apart are dropped unless this is the last one, which keeps a busy
    // copy from flooding the caller.
    if (!mOnProgress || (!last && now - mLastProgress < std::chrono::milliseconds(100))) return;
    mLastProgress = now;
    OffloadProgress progress;
    progress.filesTotal = mFiles.size();
    progress.bytesTotal = mReport.bytes;
    progress.seconds = std::chrono::duration<double>(now - mStarted).count();
    bool anyWorking = false;
    // Overall progress is that of the slowest destination still working: with 7 and 4 files
    // concluded, 4 are done. Failed destinations are left out, or they would hold the count back;
    // when none is left, the totals are reported as 0 rather than the starting maximum.
    std::uint64_t files = UINT64_MAX, bytes = UINT64_MAX;
    for (const auto& destination : mDestinations) {
      // Failed destinations are included here, so that a position in the list is still the
      // destination's index.
      progress.bytesPerDestination.push_back(destination->bytesProven.load());
      if (destination->failed) continue;
      anyWorking = true;
      files = std::min<std::uint64_t>(files, destination->filesConcluded.load());
      bytes = std::min<std::uint64_t>(bytes, destination->bytesConcluded.load());
    }
    progress.filesDone = anyWorking ? files : 0;
    progress.bytesDone = anyWorking ? bytes : 0;
    mOnProgress(progress);
  }

  const OffloadOptions& mOptions;
  const std::function<void(const OffloadEvent&)>& mOnEvent;
  const std::function<void(const OffloadProgress&)>& mOnProgress;
  OffloadReport& mReport;
  const std::chrono::steady_clock::time_point mStarted;
  std::chrono::steady_clock::time_point mLastProgress;
  const std::time_t mStart;
  const Fault mFault;

  std::string mSourceRoot, mName;
  FileHandle mSourceFd;
  std::int64_t mSourceModified = 0;
  History mSourceHistory;
  IgnoreRules mRules;
  std::uint64_t mListingFailures = 0;

  // A position in this vector is the file's identity in every other per-file structure, so nothing
  // may be inserted, removed or sorted once planning has ended.
  std::vector<PlannedFile> mFiles;
  std::vector<bool> mRecorded, mHistoryFile;  // per file
  std::vector<PlannedFolder> mFolders;

  // Held by pointer so that each state keeps its address while the vector grows; Copy hands these
  // addresses to the pipeline.
  std::vector<std::unique_ptr<DestinationState>> mDestinations;
  std::vector<FileHandle> mFolderFds;                       // DEST, per destination
  std::vector<std::map<std::string, TreeEntry>> mExisting;  // DEST/<name>'s entries
  std::vector<History> mDestinationHistories;
  std::set<std::size_t> mHistoryPresent;  // destinations holding the source's history already
  std::set<std::size_t> mCompleteBefore;  // destinations an earlier run finished

  std::vector<HashValues> mHashes;  // per file
  // Keyed by file index and filled only for files read without failure in this run. Kept apart
  // from mHashes so that CollectHashes can tell fresh hashes from those of a journal.
  std::map<std::size_t, HashValues> mFreshHashes;
  std::vector<std::vector<HashAction>> mActions;  // per destination, per file
};

}  // namespace

bool OffloadReport::Succeeded() const {
  // Stricter than the destinations' own results: a mismatch with a history fails the offload even
  // when every destination succeeded. The test for no destinations matters because all_of is true
  // for an empty list.
  if (!refusal.empty() || destinations.empty() || sourceFailures > 0 || historyFailures > 0)
    return false;
  return std::all_of(destinations.begin(), destinations.end(),
                     [](const DestinationResult& result) { return result.succeeded; });
}

std::string OffloadReport::Verdict() const {
  // Counts destinations, not files. With 3 files of 1536 bytes in all and one success out of two,
  // the text is "3 files, 1.5 KiB, verified on 1 of 2 destinations".
  const auto verified =
      std::count_if(destinations.begin(), destinations.end(),
                    [](const DestinationResult& result) { return result.succeeded; });
  return Plural(files, "file", "files") + ", " + SizeText(bytes) + ", verified on " +
         std::to_string(verified) + " of " + std::to_string(destinations.size()) + " destinations";
}

// Returns the first problem found, or nothing when the arguments can be used. It only looks and
// writes nothing, so it can be called before an offload to show the problem early.
std::optional<std::string> CheckOffloadArguments(const OffloadOptions& options) {
  if (options.source.empty()) return std::string("no source folder given");
  if (options.destinations.empty()) return std::string("no destination given");
  if (options.formats.Empty()) return std::string("no hash format chosen");
  if (std::optional<std::string> problem = CheckFolder("source", options.source)) return problem;
  const std::optional<std::string> realSource = RealPath(options.source);
  const std::optional<FolderId> sourceId = IdOf(options.source);
  if (!realSource || !sourceId) return "source " + options.source + ": " + Reason();
  const std::string name = SourceName(*realSource);
  if (name.empty()) return "source " + options.source + " has no name to copy it under";

  std::vector<FolderId> seen;
  std::vector<std::optional<FolderId>> targets;
  std::vector<std::string> reals;
  for (const std::string& destination : options.destinations) {
    if (std::optional<std::string> problem = CheckFolder("destination", destination))
      return problem;
    const std::optional<std::string> real = RealPath(destination);
    const std::optional<FolderId> id = IdOf(destination);
    if (!real || !id) return "destination " + destination + ": " + Reason();
    if (IsWithin(*real, *sourceId))
      return "destination " + destination + " is inside the source " + options.source;
    // Holding the source, a destination would hold both the card and its
    // copy, and DEST/<name> might be the source itself.
    if (IsWithin(*realSource, *id))
      return "the source " + options.source + " is inside destination " + destination;
    // The target may not exist yet; it then has no id and cannot contain another destination.
    const std::optional<FolderId> targetId = IdOf(InFolder(*real, name));
    // Identity rather than text is compared, so a link or a second spelling of the same folder is
    // found. Two copies into one folder would meet under the same name.
    for (std::size_t other = 0; other < seen.size(); ++other)
      if (seen[other] == *id)
        return "destination " + destination + " is the same folder as destination " +
               options.destinations[other];
    seen.push_back(*id);
    targets.push_back(targetId);
    reals.push_back(*real);
  }
  // Needs a second pass because a destination may lie in the target of one named after it. With a
  // source named "card", the destination "/a/card/x" lies inside what "/a" will receive, in
  // whichever order the two are given.
  for (std::size_t one = 0; one < reals.size(); ++one)
    for (std::size_t other = 0; other < targets.size(); ++other)
      if (one != other && targets[other] && IsWithin(reals[one], *targets[other]))
        return "destination " + options.destinations[one] + " is inside " +
               InFolder(options.destinations[other], name) + ", where destination " +
               options.destinations[other] + " copies the source";
  return std::nullopt;
}

OffloadReport Offload(const OffloadOptions& options,
                      const std::function<void(const OffloadEvent&)>& onEvent,
                      const std::function<void(const OffloadProgress&)>& onProgress) {
  OffloadReport report;
  // Checks the arguments itself, so a caller need not have done so. A refusal is returned in the
  // report, with nothing written and no event sent.
  if (std::optional<std::string> refusal = CheckOffloadArguments(options)) {
    report.refusal = std::move(*refusal);
    return report;
  }
  Offloader(options, onEvent, onProgress, &report).Run();
  return report;
}

}  // namespace KEO::Ingest
