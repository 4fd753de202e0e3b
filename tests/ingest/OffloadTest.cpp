// The offload engine on real temporary trees: copies byte for byte with
// their times on two destinations, files at the edges of the copy buffer,
// refused arguments, links and names a manifest cannot hold, a copy that
// reads back wrong, a source that fails or changes, a destination that
// fails, files already at their final names, a run killed part way and
// resumed, and a source's ASC MHL history carried over and extended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/History.h"
#include "ingest/Manifest.h"
#include "ingest/Offload.h"

namespace {

namespace fs = std::filesystem;
using KEO::Ingest::CheckOffloadArguments;
using KEO::Ingest::DestinationResult;
using KEO::Ingest::FileRecord;
using KEO::Ingest::HashAction;
using KEO::Ingest::HashBytes;
using KEO::Ingest::HashEntry;
using KEO::Ingest::HashFormat;
using KEO::Ingest::HashFormatSet;
using KEO::Ingest::History;
using KEO::Ingest::Manifest;
using KEO::Ingest::Offload;
using KEO::Ingest::OffloadEvent;
using KEO::Ingest::OffloadOptions;
using KEO::Ingest::OffloadProgress;
using KEO::Ingest::OffloadReport;
using Kind = OffloadEvent::Kind;

// The card's largest clip is this size plus one byte (8388609 bytes), so its last read holds a
// single byte. If the engine's buffer changes size, this must follow, or the tests no longer cross
// its edge.
constexpr std::size_t kBufferBytes = std::size_t{8} << 20;  // the engine's read size

// Owns one fresh folder and removes it with everything below when it goes out of scope. Copying is
// deleted because two owners would remove the same tree, the first while the second still uses it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X characters in place, so it needs this mutable
    // string and not a temporary.
    std::string pattern = (fs::temp_directory_path() / "keo-offload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
  }
  ~TempFolder() {
    // With the error_code overload a failed removal is ignored; the throwing one would end the
    // process if it threw from a destructor.
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Gives back a string, not a path, so that callers can go on with +, as in mRoot / "raid" +
  // "/A001", where / binds first. An empty name gives the root itself with a trailing slash.
  std::string operator/(const std::string& name) const { return (mPath / name).string(); }

 private:
  fs::path mPath;
};

// Sets or removes the test-only fault switch for one scope.
class ScopedFault {
 public:
  explicit ScopedFault(const std::string& fault) {
    ::setenv("KEOUTIL_OFFLOAD_FAULT", fault.c_str(), 1);
  }
  // The variable is removed and not set back to an earlier value, so two of these scopes must not
  // be nested.
  ~ScopedFault() { ::unsetenv("KEOUTIL_OFFLOAD_FAULT"); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

// Reproducible filler: the same size and seed give the same bytes, and different seeds keep two
// clips from being mistaken for each other.
std::string Bytes(std::size_t size, unsigned seed) {
  // Eight spare bytes let the loop store whole 64-bit words past the end. For 8388609 bytes the
  // last store starts at 8388608 and ends at 8388616, within the 8388617 allocated; the resize
  // then cuts the excess off.
  std::string bytes(size + sizeof(std::uint64_t), '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t at = 0; at < size; at += sizeof state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::memcpy(&bytes[at], &state, sizeof state);
  }
  bytes.resize(size);
  return bytes;
}

// Sets the access time and the modification time to the same instant, on the link itself where the
// path is a symbolic link.
void SetTime(const std::string& path, std::int64_t nanoseconds) {
  // Splits into whole seconds and the rest: 1600000000123456789 becomes 1600000000 s and 123456789
  // ns. The time must not be negative, since the remainder would be negative too and utimensat
  // refuses that.
  const struct timespec time = {static_cast<time_t>(nanoseconds / 1000000000),
                                static_cast<long>(nanoseconds % 1000000000)};
  const struct timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + path);
}

// Makes missing parent folders and replaces the contents. A modification time of 0 means that the
// file keeps the time of writing.
void WriteFile(const std::string& path, const std::string& bytes, std::int64_t modified = 0) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Were it
  // still open at SetTime, the late flush would move the modification time again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (modified != 0) SetTime(path, modified);
}

// A file that can't be opened reads as an empty string, so comparing contents alone does not tell
// a missing file from an empty one.
std::string ReadFile(const std::string& path) {
  // Opened at its end, so that tellg gives the size; the seek below goes back to the start before
  // reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Every entry below a root by its relative path: kind, bytes and times
// (access times too, to show the source is never touched).
struct Entry {
  char kind = 'f';
  std::string bytes;
  std::int64_t modified = 0, accessed = 0;
  // Together with the change time, this shows whether a file was touched although its bytes are
  // the same: a replacement brings another inode, and a write, a rename or a setting of times
  // moves the change time, which utimensat cannot set back.
  ino_t inode = 0;
  std::int64_t changed = 0;
  // The access time, inode and change time stay out, because a faithful copy has its own. Tests
  // that need the inode or change time compare those fields themselves.
  bool operator==(const Entry& other) const {
    return kind == other.kind && bytes == other.bytes && modified == other.modified;
  }
  // GoogleTest finds this by argument lookup and uses it in failure messages, which would
  // otherwise dump the contents of clips of several megabytes.
  friend void PrintTo(const Entry& entry, std::ostream* out) {
    *out << entry.kind << " of " << entry.bytes.size() << " bytes, modified " << entry.modified;
  }
};
using Tree = std::map<std::string, Entry>;

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Reads the whole tree into memory, keyed by path relative to the root. The root itself is not an
// entry, so its own time has to be compared separately. Without history, the ascmhl folder at the
// root is left out, since an offload adds one that the source may lack.
Tree Snapshot(const std::string& root, bool withHistory = true) {
  Tree tree;
  for (auto item = fs::recursive_directory_iterator(root);
       item != fs::recursive_directory_iterator(); ++item) {
    const std::string relative = fs::relative(item->path(), root).string();
    // The exact name or the prefix with its slash: ascmhl and ascmhl/x are dropped, while
    // REEL2/ascmhl stays because it is not at the root.
    if (!withHistory && (relative == "ascmhl" || relative.rfind("ascmhl/", 0) == 0)) continue;
    // lstat describes a link itself and not what it points to. It also runs before the contents
    // are read, so the access time kept is the one from before this function's own read.
    struct stat status {};
    ::lstat(item->path().c_str(), &status);
    Entry entry;
    // Links, fifos and other special files all become 'o' and are never opened; opening a fifo for
    // reading would block until a writer came.
    entry.kind = S_ISDIR(status.st_mode) ? 'd' : S_ISREG(status.st_mode) ? 'f' : 'o';
    if (entry.kind == 'f') entry.bytes = ReadFile(item->path().string());
    entry.modified = Nanoseconds(status.st_mtim);
    entry.accessed = Nanoseconds(status.st_atim);
    entry.inode = status.st_ino;
    entry.changed = Nanoseconds(status.st_ctim);
    tree[relative] = entry;
  }
  return tree;
}

// The names below `root` that an offload may leave only when killed.
std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (auto item = fs::recursive_directory_iterator(root);
       item != fs::recursive_directory_iterator(); ++item) {
    const std::string name = item->path().filename().string();
    // Tests the last path component only, so a leftover is found at whatever depth it lies.
    // Callers pass the destination folder to catch leftovers beside the target as well, or the
    // target alone.
    if (name.rfind(".keoutil-", 0) == 0) found.push_back(item->path().string());
  }
  return found;
}

// What one run returned and reported. The events keep the order in which they were delivered,
// which the tests with two failing destinations rely on.
struct Outcome {
  OffloadReport report;
  std::vector<OffloadEvent> events;
  std::vector<OffloadProgress> progress;

  // -2 stands for no filter, so that 0 and above remain the indices into
  // OffloadOptions::destinations.
  std::vector<OffloadEvent> Of(Kind kind, int destination = -2) const {
    std::vector<OffloadEvent> found;
    for (const OffloadEvent& event : events)
      if (event.kind == kind && (destination == -2 || event.destination == destination))
        found.push_back(event);
    return found;
  }
  // A set, so a path reported for both destinations counts once unless a destination is given.
  // Tests that count per destination must pass the index.
  std::set<std::string> PathsOf(Kind kind, int destination = -2) const {
    std::set<std::string> paths;
    for (const OffloadEvent& event : Of(kind, destination)) paths.insert(event.path);
    return paths;
  }
};

// Runs the engine with callbacks that append to the outcome. They push without a lock, so they
// rely on never being called at the same time from two threads.
Outcome DoOffload(const OffloadOptions& options) {
  Outcome run;
  run.report = Offload(
      options, [&](const OffloadEvent& event) { run.events.push_back(event); },
      [&](const OffloadProgress& progress) { run.progress.push_back(progress); });
  return run;
}

// The tests' usual settings: xxh64 alone unless the caller asks for other formats, and a fixed
// tool name and version. The destinations' order matters, since events and results refer to them
// by index.
OffloadOptions Options(const std::string& source, std::vector<std::string> destinations,
                       HashFormatSet formats = HashFormatSet{HashFormat::kXxh64}) {
  OffloadOptions options;
  options.source = source;
  options.destinations = std::move(destinations);
  options.formats = formats;
  options.creator.toolName = "keoutil";
  options.creator.toolVersion = "test";
  return options;
}

// Returns the manifest by value because the history it comes from ends with this call. A missing
// or empty history throws, which GoogleTest reports as a failure of the running test.
Manifest LatestGeneration(const std::string& target) {
  std::string error;
  const std::optional<History> history = History::Load(target, &error);
  if (!history || history->Empty()) throw std::runtime_error(target + ": no history: " + error);
  return history->Generations().back().manifest;
}

// The pointer leads into the given manifest, so the manifest must be a named object that outlives
// it; a temporary would leave it dangling. Null means that the path has no record.
const FileRecord* RecordOf(const Manifest& manifest, const std::string& path) {
  for (const FileRecord& record : manifest.files)
    if (record.path == path) return &record;
  return nullptr;
}

// Keyed by format, so the comparison does not depend on the order of the entries. Comparing whole
// maps also shows a format that was recorded without being asked for.
std::map<HashFormat, std::pair<std::string, HashAction>> HashesOf(const FileRecord& record) {
  std::map<HashFormat, std::pair<std::string, HashAction>> hashes;
  for (const HashEntry& entry : record.hashes) hashes[entry.format] = {entry.value, entry.action};
  return hashes;
}

// What two offloads of one tree must record alike: everything but dates.
std::string RecordsText(const Manifest& manifest) {
  // Text, so that a failed comparison shows which line differs. Records go in as the manifest
  // lists them, so two manifests must agree on order too.
  std::string text;
  auto hashes = [&](const std::vector<HashEntry>& entries) {
    for (const HashEntry& entry : entries)
      text += " " + std::to_string(static_cast<int>(entry.format)) + "=" + entry.value + "/" +
              std::to_string(static_cast<int>(entry.action));
  };
  for (const FileRecord& record : manifest.files) {
    // A file's modification date does belong here, since copies carry their source's times; the
    // creator and its creation date are what stays out. A missing size reads as 0.
    text += "\nfile " + record.path + " " + std::to_string(record.size.value_or(0)) + " " +
            record.modificationDate;
    hashes(record.hashes);
  }
  for (const auto& record : manifest.directories) {
    text += "\nfolder " + record.path;
    hashes(record.content);
    hashes(record.structure);
  }
  // The heading is written only where there is a root hash, so a manifest without one differs from
  // a manifest that has one.
  if (manifest.rootHash) {
    text += "\nroot";
    hashes(manifest.rootHash->content);
    hashes(manifest.rootHash->structure);
  }
  return text;
}

bool ValidatesAgainstSchema(const std::string& path) {
  const char* schemas = std::getenv("KEO_ASCMHL_SCHEMAS");
  // Constructing a string from a null pointer is undefined, so an unset variable is replaced by an
  // empty text here; the check below then skips the validation.
  const std::string schema = std::string(schemas != nullptr ? schemas : "") + "/ASCMHL.xsd";
  // Where the schemas are not beside the tree, the manifest goes unchecked.
  if (schemas == nullptr || !fs::exists(schema)) {
    std::cerr << "schema validation skipped: no " << schema << "\n";
    return true;
  }
  // The quotes keep paths with spaces whole for the shell, so neither path may hold a single
  // quote. --nonet keeps xmllint from fetching anything over the network.
  const std::string command =
      "xmllint --noout --nonet --schema '" + schema + "' '" + path + "' >/dev/null 2>&1";
  // Only exit status 0 counts as valid. Where the schema exists but xmllint is not installed, the
  // shell's own error status makes this false, and the test fails instead of skipping.
  return std::system(command.c_str()) == 0;
}

// Runs `offload` in a child process, which is to be killed (SIGKILL) on its
// way: whether it was.
::testing::AssertionResult KilledOffload(const std::function<void()>& offload) {
  // The child works on the same folders on disk but on its own copy of memory and environment.
  // What it collects in variables is lost to the parent; only the files remain to be looked at.
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    offload();
    // Reached only if the kill did not happen. Returning instead would let the child go on as a
    // second test runner and remove the shared temporary tree under the parent; _Exit also skips
    // exit handlers and the flushing of inherited buffers.
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
  // A child that finished has exited with status 0 and was not signaled, so a kill that never came
  // is reported here and not taken for success.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return ::testing::AssertionFailure() << "the offload was not killed: status " << status;
  return ::testing::AssertionSuccess();
}

// What a camera records of its files: their md5 hashes, original.
Manifest CameraManifest(const std::map<std::string, std::string>& files) {
  // Builds a manifest in memory only; the tests write it into a tree with History::Append. The
  // hashes are taken from the given bytes, not from disk, so the files need not exist.
  Manifest manifest;
  // The creation date is the same instant as the 1706708707 that the tests pass to Append:
  // midnight of 2024-01-31 UTC is 1706659200, plus 49507 seconds for 13:45:07.
  manifest.creator = {"2024-01-31T13:45:07Z", "camera", "recorder", "1", {}, "", ""};
  for (const auto& [path, bytes] : files) {
    FileRecord record;
    record.path = path;
    record.size = bytes.size();
    record.hashes.push_back({HashFormat::kMd5,
                             HashBytes(HashFormat::kMd5, bytes.data(), bytes.size()),
                             HashAction::kOriginal, ""});
    manifest.files.push_back(record);
  }
  return manifest;
}

// A card: nested and empty folders, times to the nanosecond, files of 0 and
// 1 byte and one byte past the copy buffer.
class OffloadTest : public ::testing::Test {
 protected:
  // The destinations must exist before an offload, which refuses missing ones. The card's own
  // folder is made by the first Add.
  void SetUp() override {
    mCard = mRoot / "A001";
    for (const std::string destination : {"raid", "shuttle"})
      fs::create_directory(mRoot / destination);
    Add("CLIPS/A001C001.mov", Bytes(kBufferBytes + 1, 1));
    Add("CLIPS/A001C002.mov", Bytes(300000, 2));
    Add("CLIPS/empty.bin", "");
    Add("CLIPS/one.bin", "x");
    Add("META/deep/deeper/leaf.xml", "<leaf/>\n");
    Add("card.xml", "<card/>\n");
    fs::create_directories(mCard + "/EMPTY/nested");
    // Folder times are set after all entries exist, since creating an entry moves its folder's
    // modification time. Each folder gets one day and 17 ns more than the one before, so swapped
    // or rounded times show; the first is 1600086400123456806. The empty name at the end is the
    // card itself.
    std::int64_t time = 1600000000123456789;
    for (const char* folder :
         {"CLIPS", "META/deep/deeper", "META/deep", "META", "EMPTY/nested", "EMPTY", ""})
      SetTime(mCard + "/" + folder, time += 86400000000017);
  }

  // Puts a file on the card and notes its bytes as what the copies must hold. Times grow by one
  // second and 7 ns with the number of files so far: the first gets 1700000000000000001, the
  // second 1700000001000000008. Adding a file after SetUp also moves its folder's time to now.
  void Add(const std::string& path, const std::string& bytes) {
    WriteFile(mCard + "/" + path, bytes, 1700000000000000001 + 1000000007 * mFiles.size());
    mFiles[path] = bytes;
  }

  // An offload puts the source's files in a folder of the source's name below the destination,
  // hence the card's A001 here.
  std::string Target(const std::string& destination) const { return mRoot / destination + "/A001"; }
  // raid is destination 0 and shuttle destination 1. In these tests the write and corruption
  // faults strike raid, so shuttle shows that the other destination goes on.
  OffloadOptions TwoDestinations() const {
    return Options(mCard, {mRoot / "raid", mRoot / "shuttle"});
  }

  TempFolder mRoot;
  std::string mCard;
  // The expected content by relative path. Code that changes the card without Add leaves this as
  // it was, which the test of the carried history uses on purpose.
  std::map<std::string, std::string> mFiles;
};

TEST_F(OffloadTest, CopiesEveryFileByteForByteWithItsTimesToEachDestination) {
  // Taken before the access times are set, because the snapshot reads every file and could move
  // them itself.
  const Tree source = Snapshot(mCard);
  // Access times no later than the modification: a read would move them.
  std::map<std::string, std::int64_t> accessed;
  for (const auto& [path, bytes] : mFiles) {
    // Sets the modification time to the value it already has, so the source still equals the
    // snapshot; only the access time really changes.
    SetTime(mCard + "/" + path, source.at(path).modified);
    accessed[path] = source.at(path).modified;
  }
  const Outcome run = DoOffload(TwoDestinations());

  ASSERT_TRUE(run.report.Succeeded()) << run.report.Verdict();
  EXPECT_EQ(run.report.files, mFiles.size());
  // The bytes add up to 8388609 + 300000 + 0 + 1 + 8 + 8 = 8688626, which is 8.286 MiB, shown as
  // 8.3.
  EXPECT_EQ(run.report.Verdict(), "6 files, 8.3 MiB, verified on 2 of 2 destinations");
  // Must come before the next snapshot of the card, which reads the files and may move the access
  // times checked here.
  for (const auto& [path, time] : accessed) {
    struct stat status {};
    ASSERT_EQ(::lstat((mCard + "/" + path).c_str(), &status), 0);
    EXPECT_EQ(Nanoseconds(status.st_atim), time) << path << ": its access time moved";
  }
  EXPECT_EQ(Snapshot(mCard), source);
  for (const std::string destination : {"raid", "shuttle"}) {
    const std::string target = Target(destination);
    EXPECT_EQ(Snapshot(target, false), source) << target;
    // The snapshot has no entry for the root, so its time is compared here. Writing the history
    // folder into the target moves that time, so the two agree only if it is set afterwards.
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(mCard)) << target;
    EXPECT_EQ(run.PathsOf(Kind::kFileProven, destination == std::string("raid") ? 0 : 1).size(),
              mFiles.size());
    // Looks at the whole destination and not only at the target, so a journal left beside the
    // copied folder is found too.
    EXPECT_EQ(Leftovers(mRoot / destination), std::vector<std::string>()) << "temps or journal";

    const Manifest manifest = LatestGeneration(target);
    EXPECT_EQ(manifest.process, KEO::Ingest::Process::kTransfer);
    EXPECT_EQ(manifest.creator.toolName, "keoutil");
    ASSERT_EQ(manifest.files.size(), mFiles.size());
    for (const auto& [path, bytes] : mFiles) {
      const FileRecord* record = RecordOf(manifest, path);
      ASSERT_NE(record, nullptr) << path;
      EXPECT_EQ(record->size, bytes.size());
      // The manifest's date has whole seconds, so the nanoseconds are divided away:
      // 1700000000000000001 gives 1700000000.
      EXPECT_EQ(record->modificationDate,
                KEO::Ingest::XmlDateTime(source.at(path).modified / 1000000000));
      // No earlier history knows these files, so their hashes are original. Comparing the whole
      // map also proves that xxh64 is the only format recorded.
      const auto expected = std::map<HashFormat, std::pair<std::string, HashAction>>{
          {HashFormat::kXxh64,
           {HashBytes(HashFormat::kXxh64, bytes.data(), bytes.size()), HashAction::kOriginal}}};
      EXPECT_EQ(HashesOf(*record), expected) << path;
    }
    std::set<std::string> folders;
    for (const auto& record : manifest.directories) folders.insert(record.path);
    // Empty folders are recorded too. The card's own folder is not in the list, since its hashes
    // are kept in rootHash.
    EXPECT_EQ(folders, (std::set<std::string>{"CLIPS", "EMPTY", "EMPTY/nested", "META", "META/deep",
                                              "META/deep/deeper"}));
    EXPECT_TRUE(manifest.rootHash.has_value());
  }
  const std::vector<OffloadEvent> written = run.Of(Kind::kManifestWritten);
  ASSERT_EQ(written.size(), 2u);
  // Only the start of the name is fixed: the generation's number and the folder's name. The rest
  // depends on when the test runs.
  EXPECT_EQ(written[0].path.rfind(Target("raid") + "/ascmhl/0001_A001_", 0), 0u) << written[0].path;
  EXPECT_TRUE(ValidatesAgainstSchema(written[0].path));
  ASSERT_FALSE(run.progress.empty());
  // The last progress report must reach the totals, or a display fed by it would stop short of the
  // end.
  EXPECT_EQ(run.progress.back().filesDone, mFiles.size());
  EXPECT_EQ(run.progress.back().bytesDone, run.progress.back().bytesTotal);
}

TEST_F(OffloadTest, RefusesBeforeWritingAnything) {
  WriteFile(mRoot / "a file", "not a folder");
  fs::create_directories(mCard + "/sub");
  fs::create_directories(mRoot / "holder/inner/A001");
  // A second name for raid, which a comparison of the path texts alone would take for another
  // destination.
  fs::create_directory_symlink(mRoot / "raid", mRoot / "raid link");
  WriteFile(mRoot / "holder/inner/A001/clip.mov", "clip");
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> destinations;
    std::string named;  // what the refusal must name
  };
  const std::string raid = mRoot / "raid", holder = mRoot / "holder",
                    inner = mRoot / "holder/inner";
  // Each case has one thing to refuse. With inner as the destination, the target would be
  // inner/A001, the source itself; with holder, the source lies deeper inside the destination.
  const Case cases[] = {
      {"missing source", mRoot / "no card", {raid}, mRoot / "no card"},
      {"source is a file", mRoot / "a file", {raid}, mRoot / "a file"},
      {"missing destination", mCard, {raid, mRoot / "no dest"}, mRoot / "no dest"},
      {"destination is a file", mCard, {mRoot / "a file"}, mRoot / "a file"},
      {"destination inside the source", mCard, {raid, mCard + "/sub"}, mCard + "/sub"},
      {"destination is the source", mCard, {mCard}, mCard},
      {"source inside a destination", inner + "/A001", {raid, holder}, holder},
      {"source is a destination's target", inner + "/A001", {inner}, inner},
      {"the same destination twice", mCard, {raid, mRoot / "shuttle", raid}, raid},
      {"the same destination through a link",
       mCard,
       {raid, mRoot / "raid link"},
       mRoot / "raid link"},
      {"the same destination through ..", mCard, {raid, raid + "/../raid/"}, raid + "/../raid/"},
      {"a destination inside another's target", mCard, {raid, raid + "/A001"}, raid + "/A001"},
      {"no destination", mCard, {}, "destination"},
  };
  // Makes the target exist, so the case of a destination inside it is refused for the nesting and
  // not for a missing folder.
  fs::create_directory(raid + "/A001");
  // The empty name gives the whole temporary root, so the comparison at the end covers the card
  // and every destination at once.
  const Tree before = Snapshot(mRoot / "");
  for (const Case& test : cases) {
    const Outcome run = DoOffload(Options(test.source, test.destinations));
    EXPECT_NE(run.report.refusal.find(test.named), std::string::npos)
        << test.what << ": " << run.report.refusal;
    // The separate check must give the very text that a run reports, so that a caller can ask
    // beforehand and show the same reason.
    EXPECT_EQ(CheckOffloadArguments(Options(test.source, test.destinations)), run.report.refusal)
        << test.what;
    EXPECT_FALSE(run.report.Succeeded()) << test.what;
    // A refusal is told by the report alone; the callbacks are not called.
    EXPECT_TRUE(run.events.empty()) << test.what;
  }
  EXPECT_EQ(Snapshot(mRoot / ""), before);
  EXPECT_NE(CheckOffloadArguments(Options(mCard, {raid}, HashFormatSet())), std::nullopt);
  // fs::remove takes away a folder only if it is empty, which also holds here because no refused
  // run wrote into it. The plain arguments that follow must then pass, with nullopt as the answer.
  fs::remove(raid + "/A001");
  EXPECT_EQ(CheckOffloadArguments(Options(mCard, {raid})), std::nullopt);
}

TEST_F(OffloadTest, SkipsLinksAndSpecialFilesAndLeavesUnsafeNamesOutOfTheManifest) {
  // The target of the link does not exist, so any attempt to follow it would fail.
  fs::create_symlink("nowhere", mCard + "/CLIPS/dangling");
  ASSERT_EQ(::mkfifo((mCard + "/fifo").c_str(), 0644), 0);
  // XML 1.0 has no way to write this control character, so the name cannot stand in a manifest,
  // though it is a valid file name.
  Add("CLIPS/bell\x07.txt", "control character\n");
  // In UTF-8 the byte E9 opens a sequence of three bytes, but a plain dot follows, so the name is
  // malformed. File systems that demand UTF-8 names would not let the test create it.
  Add("caf\xE9.bin", "not UTF-8\n");
  const Outcome run = DoOffload(Options(mCard, {mRoot / "raid"}));

  ASSERT_TRUE(run.report.Succeeded()) << run.report.Verdict();
  EXPECT_EQ(run.PathsOf(Kind::kSkipped), (std::set<std::string>{"CLIPS/dangling", "fifo"}));
  EXPECT_EQ(run.PathsOf(Kind::kNotRecorded),
            (std::set<std::string>{"CLIPS/bell\x07.txt", "caf\xE9.bin"}));
  // Neither count makes the run fail: skipped entries are not copied at all, while the two
  // unrecorded files are copied and proven like the rest.
  EXPECT_EQ(run.report.skipped, 2u);
  EXPECT_EQ(run.report.notRecorded, 2u);
  // symlink_status looks at the link itself. Plain fs::exists follows it and would say false for a
  // dangling link even if it had been copied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Target("raid") + "/CLIPS/dangling")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Target("raid") + "/fifo")));
  EXPECT_EQ(ReadFile(Target("raid") + "/caf\xE9.bin"), "not UTF-8\n");
  EXPECT_EQ(run.PathsOf(Kind::kFileProven).count("CLIPS/bell\x07.txt"), 1u);
  const Manifest manifest = LatestGeneration(Target("raid"));
  EXPECT_EQ(manifest.files.size(), mFiles.size() - 2);
  EXPECT_EQ(RecordOf(manifest, "caf\xE9.bin"), nullptr);
}

// The ignore patterns leave entries out of the manifest, never out of the copy.
TEST_F(OffloadTest, CopiesWhatTheManifestIgnores) {
  Add(".DS_Store", "finder");
  Add("CLIPS/.DS_Store", "finder too");
  // A history folder below the card's root is copied as ordinary data, although its files and
  // folder stay out of the manifest.
  Add("REEL2/ascmhl/0001_REEL2_2024-01-31_134507Z.mhl", "a nested history's generation");
  Add("REEL2/clip.mov", "reel two");
  const Outcome run = DoOffload(Options(mCard, {mRoot / "raid"}));

  ASSERT_TRUE(run.report.Succeeded()) << run.report.Verdict();
  for (const auto& [path, bytes] : mFiles) EXPECT_EQ(ReadFile(Target("raid") + "/" + path), bytes);
  const Manifest manifest = LatestGeneration(Target("raid"));
  // The three missing records are the two .DS_Store files and the nested generation; the clip
  // beside that history is still recorded.
  EXPECT_EQ(manifest.files.size(), mFiles.size() - 3);
  for (const char* ignored :
       {".DS_Store", "CLIPS/.DS_Store", "REEL2/ascmhl/0001_REEL2_2024-01-31_134507Z.mhl"})
    EXPECT_EQ(RecordOf(manifest, ignored), nullptr) << ignored;
  EXPECT_NE(RecordOf(manifest, "REEL2/clip.mov"), nullptr);
  for (const auto& folder : manifest.directories) EXPECT_NE(folder.path, "REEL2/ascmhl");
}

// In md5 alone, copies are proven in xxh3, which the manifest does not get.
TEST_F(OffloadTest, ACopyThatReadsBackWrongNeverTakesItsName) {
  // Must live until the run has ended, since its destructor removes the switch. It spoils a single
  // file, and the checks below expect that on destination 0 only.
  const ScopedFault fault("corrupt:CLIPS/A001C002.mov");
  const Outcome run = DoOffload(
      Options(mCard, {mRoot / "raid", mRoot / "shuttle"}, HashFormatSet{HashFormat::kMd5}));

  EXPECT_FALSE(run.report.Succeeded());
  EXPECT_EQ(run.report.Verdict(), "6 files, 8.3 MiB, verified on 1 of 2 destinations");
  const std::vector<OffloadEvent> failed = run.Of(Kind::kFileFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].destination, 0);
  EXPECT_EQ(failed[0].path, "CLIPS/A001C002.mov");
  EXPECT_NE(failed[0].message.find("copy does not match the source (xxh3 "), std::string::npos)
      << failed[0].message;
  EXPECT_FALSE(fs::exists(Target("raid") + "/CLIPS/A001C002.mov"));
  // The other files on the same destination are still copied and take their names; one bad copy
  // does not stop the rest.
  EXPECT_EQ(ReadFile(Target("raid") + "/CLIPS/A001C001.mov"), mFiles["CLIPS/A001C001.mov"]);
  // Without every file proven, no generation is written, as a manifest there would describe a copy
  // that is incomplete.
  EXPECT_FALSE(fs::exists(Target("raid") + "/ascmhl"));
  EXPECT_FALSE(run.report.destinations[0].succeeded);
  ASSERT_TRUE(run.report.destinations[1].succeeded);
  EXPECT_EQ(Snapshot(Target("shuttle"), false), Snapshot(mCard));
  EXPECT_EQ(Leftovers(Target("raid")), std::vector<std::string>());
  const Manifest manifest = LatestGeneration(Target("shuttle"));
  const FileRecord* record = RecordOf(manifest, "card.xml");
  ASSERT_NE(record, nullptr);
  // The proof in xxh3 must leave no trace in the record. 8 is the length of the text without its
  // terminating zero.
  EXPECT_EQ(HashesOf(*record),
            (std::map<HashFormat, std::pair<std::string, HashAction>>{
                {HashFormat::kMd5,
                 {HashBytes(HashFormat::kMd5, "<card/>\n", 8), HashAction::kOriginal}}}));
}

TEST_F(OffloadTest, ASourceFileThatFailsIsReportedAndTheNextRunFinishesWithoutCopyingAgain) {
  // The lambda, called at once, limits the fault to the first run. It is gone before the second
  // run, which has to read the same file successfully.
  const Outcome failing = [&] {
    const ScopedFault fault("fail-read:CLIPS/A001C002.mov");
    return DoOffload(TwoDestinations());
  }();
  EXPECT_FALSE(failing.report.Succeeded());
  EXPECT_EQ(failing.report.sourceFailures, 1u);
  const std::vector<OffloadEvent> failed = failing.Of(Kind::kSourceFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, mCard + "/CLIPS/A001C002.mov: Input/output error");
  for (const std::string destination : {"raid", "shuttle"}) {
    EXPECT_FALSE(fs::exists(Target(destination) + "/CLIPS/A001C002.mov"));
    EXPECT_EQ(ReadFile(Target(destination) + "/card.xml"), mFiles["card.xml"]);
    EXPECT_FALSE(fs::exists(Target(destination) + "/ascmhl")) << "a manifest without the file";
  }
  // Taken between the two runs, to show later that the second one left these files alone.
  const Tree raidBefore = Snapshot(Target("raid"));

  const Outcome resumed = DoOffload(TwoDestinations());
  ASSERT_TRUE(resumed.report.Succeeded()) << resumed.report.Verdict();
  // The one file that could not be read is the only one copied now, on both destinations; the set
  // merges the two events. The other five are found proven.
  EXPECT_EQ(resumed.PathsOf(Kind::kFileProven), std::set<std::string>{"CLIPS/A001C002.mov"});
  EXPECT_EQ(resumed.PathsOf(Kind::kFileAlreadyProven, 0).size(), mFiles.size() - 1);
  const Tree raidAfter = Snapshot(Target("raid"));
  for (const auto& [path, entry] : raidBefore) {
    // Folders are passed over, because the new file in CLIPS rightly changes that folder's times.
    if (entry.kind != 'f') continue;
    EXPECT_EQ(raidAfter.at(path).inode, entry.inode) << path << " copied again";
    EXPECT_EQ(raidAfter.at(path).changed, entry.changed) << path << " written again";
  }
  for (const std::string destination : {"raid", "shuttle"}) {
    EXPECT_EQ(Snapshot(Target(destination), false), Snapshot(mCard));
    EXPECT_EQ(Leftovers(mRoot / destination), std::vector<std::string>());
    EXPECT_EQ(LatestGeneration(Target(destination)).files.size(), mFiles.size());
  }
}

TEST_F(OffloadTest, ASourceFileThatChangesWhileCopyingIsNotProven) {
  // The link is there only to cause a kSkipped event, which is the hook for changing the card at a
  // known moment of the run.
  fs::create_symlink("nowhere", mCard + "/link");
  // Events of the listing come before the copy starts: the file changes in between.
  Outcome run;
  // Calls the engine directly and not through DoOffload, because this callback has to act on the
  // source and not merely record.
  run.report = Offload(
      TwoDestinations(),
      [&](const OffloadEvent& event) {
        // Four bytes are appended after the listing noted the file, so both its size and its
        // modification time differ from what was listed. One link means one event and so one
        // change.
        if (event.kind == Kind::kSkipped)
          std::ofstream(mCard + "/card.xml", std::ios::app) << "more";
        run.events.push_back(event);
      },
      nullptr);

  EXPECT_FALSE(run.report.Succeeded());
  const std::vector<OffloadEvent> failed = run.Of(Kind::kSourceFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, mCard + "/card.xml: changed while copying");
  EXPECT_FALSE(fs::exists(Target("raid") + "/card.xml"));
  EXPECT_EQ(Leftovers(Target("raid")), std::vector<std::string>());
}

// The copies a destination had written whole before it failed are still
// proven and kept there; the failing one leaves no temporary.
TEST_F(OffloadTest, ADestinationThatFailsStopsAloneKeepsWhatItHadWrittenAndLeavesNoTemporary) {
  // The first case fails on the first file copied, the second on the last. The order is by byte
  // value, in which capitals precede small letters, so card.xml comes after CLIPS and META.
  const struct {
    std::string failing;
    std::set<std::string> kept;  // the files before it, in the order of the copy
  } cases[] = {
      {"CLIPS/A001C001.mov", {}},
      {"card.xml",
       {"CLIPS/A001C001.mov", "CLIPS/A001C002.mov", "CLIPS/empty.bin", "CLIPS/one.bin",
        "META/deep/deeper/leaf.xml"}},
  };
  for (const auto& test : cases) {
    // The cases share the destinations, so each starts without the copies of the one before;
    // otherwise files would be reported as already proven.
    for (const std::string destination : {"raid", "shuttle"}) fs::remove_all(Target(destination));
    const ScopedFault fault("fail-write:" + test.failing);
    const Outcome run = DoOffload(TwoDestinations());

    EXPECT_FALSE(run.report.Succeeded());
    const std::vector<OffloadEvent> failed = run.Of(Kind::kDestinationFailed);
    ASSERT_EQ(failed.size(), 1u) << test.failing;
    EXPECT_EQ(failed[0].destination, 0);
    EXPECT_EQ(failed[0].message, Target("raid") + "/" + test.failing + ": Input/output error");
    EXPECT_FALSE(run.report.destinations[0].succeeded);
    // The report repeats the event's message, so a caller that ignores events still learns why the
    // destination failed.
    EXPECT_EQ(run.report.destinations[0].failure, failed[0].message);
    EXPECT_EQ(run.PathsOf(Kind::kFileProven, 0), test.kept) << test.failing;
    std::set<std::string> there;
    // The files on disk must be exactly those reported proven. A leftover temporary or a manifest
    // would appear in this set as well and fail the test.
    for (const auto& [path, entry] : Snapshot(Target("raid"))) {
      if (entry.kind != 'f') continue;
      there.insert(path);
      EXPECT_EQ(entry.bytes, mFiles.at(path)) << path;
    }
    EXPECT_EQ(there, test.kept) << "on the failed destination, " << test.failing << " failing";
    EXPECT_EQ(Leftovers(Target("raid")), std::vector<std::string>());
    ASSERT_TRUE(run.report.destinations[1].succeeded);
    EXPECT_EQ(Snapshot(Target("shuttle"), false), Snapshot(mCard));
  }
}

TEST_F(OffloadTest, AFileAlreadyAtItsNameIsComparedNeverOverwritten) {
  const std::string target = Target("raid");
  // Written without a time, so it carries the moment of writing and not the source's. It still
  // counts as proven, which shows that the bytes decide.
  WriteFile(target + "/card.xml", mFiles["card.xml"]);        // the same bytes: proven
  // Equal in size to the card's "x", so only reading it can show the difference.
  WriteFile(target + "/CLIPS/one.bin", "y");                  // same size, other bytes
  WriteFile(target + "/META/deep/deeper/leaf.xml", "other");  // another size
  const Tree before = Snapshot(target);
  const Outcome run = DoOffload(Options(mCard, {mRoot / "raid"}));

  EXPECT_FALSE(run.report.Succeeded());
  EXPECT_EQ(run.PathsOf(Kind::kFileFailed),
            (std::set<std::string>{"CLIPS/one.bin", "META/deep/deeper/leaf.xml"}));
  for (const OffloadEvent& event : run.Of(Kind::kFileFailed))
    EXPECT_EQ(event.message, event.path + ": exists in " + target +
                                 " and differs from the source; not overwritten");
  EXPECT_EQ(run.PathsOf(Kind::kFileAlreadyProven), std::set<std::string>{"card.xml"});
  const Tree after = Snapshot(target);
  for (const char* path : {"card.xml", "CLIPS/one.bin", "META/deep/deeper/leaf.xml"}) {
    EXPECT_EQ(after.at(path).bytes, before.at(path).bytes) << path;
    // An unchanged change time means that not even the times were set, which goes for the matching
    // card.xml as well.
    EXPECT_EQ(after.at(path).changed, before.at(path).changed) << path << " written";
  }
  EXPECT_EQ(ReadFile(target + "/CLIPS/A001C001.mov"), mFiles["CLIPS/A001C001.mov"]);
  // Two files are not the card's, so the destination is not proven and gets no history.
  EXPECT_FALSE(fs::exists(target + "/ascmhl"));
}

// The process is killed right after its third rename on the first
// destination, the others still temporaries; the same call then finishes
// the job as an uninterrupted run would have done it.
TEST_F(OffloadTest, ARunKilledPartWayIsFinishedByTheNextWithoutCopyingAgain) {
  // The fault is set inside the child, whose environment is its own, so it ends with the child. A
  // ScopedFault would not do here: a killed process runs no destructors.
  ASSERT_TRUE(KilledOffload([&] {
    ::setenv("KEOUTIL_OFFLOAD_FAULT", "exit-after:3", 1);
    Offload(TwoDestinations(), nullptr, nullptr);
  }));
  const Tree killed = Snapshot(Target("raid"));
  std::set<std::string> renamed;
  for (const auto& [path, entry] : killed) {
    // Passes over folders and the engine's own files, such as temporaries. What remains carries a
    // final name and so must already be whole, whenever the kill came.
    if (entry.kind != 'f' || path.find(".keoutil-") != std::string::npos) continue;
    renamed.insert(path);
    EXPECT_EQ(entry.bytes, mFiles.at(path)) << path << " has its name but not its bytes";
  }
  EXPECT_EQ(renamed.size(), 3u);
  // Makes sure that the kill really left something behind; otherwise the check after the second
  // run that nothing remains would prove nothing.
  EXPECT_FALSE(Leftovers(Target("raid")).empty()) << "the kill left no temporary to clean";

  const Outcome resumed = DoOffload(TwoDestinations());
  ASSERT_TRUE(resumed.report.Succeeded()) << resumed.report.Verdict();
  EXPECT_EQ(resumed.PathsOf(Kind::kFileAlreadyProven, 0), renamed);
  const Tree after = Snapshot(Target("raid"));
  for (const std::string& path : renamed) {
    // The same inode and change time as right after the kill: the second run read these files but
    // neither replaced nor wrote them.
    EXPECT_EQ(after.at(path).inode, killed.at(path).inode) << path;
    EXPECT_EQ(after.at(path).changed, killed.at(path).changed) << path;
  }

  // A third destination, filled in one go, gives the result to compare with, including the times
  // of folders.
  fs::create_directory(mRoot / "uninterrupted");
  const Outcome reference = DoOffload(Options(mCard, {mRoot / "uninterrupted"}));
  ASSERT_TRUE(reference.report.Succeeded());
  for (const std::string destination : {"raid", "shuttle"}) {
    EXPECT_EQ(Snapshot(Target(destination), false), Snapshot(Target("uninterrupted"), false));
    EXPECT_EQ(Leftovers(mRoot / destination), std::vector<std::string>());
    // Files found already in place must be recorded just like freshly copied ones, with the same
    // hashes, actions and order.
    EXPECT_EQ(RecordsText(LatestGeneration(Target(destination))),
              RecordsText(LatestGeneration(Target("uninterrupted"))));
    std::string error;
    // The killed run had written no generation yet, so the finished copy has one and not two.
    EXPECT_EQ(History::Load(Target(destination), &error)->Generations().size(), 1u) << error;
  }
}

// A destination complete (its generation written) when the run was cut
// short before another finished is left as it is by the next run: nothing
// copied or written there, no second generation, its files reported already
// proven. Cut short by a kill as the other destination's generation is
// announced, or by the other destination failing; a file removed from the
// complete copy since is copied again, into the same generation.
TEST_F(OffloadTest, ADestinationCompleteWhenTheRunWasCutShortIsNotTouchedAgain) {
  struct Case {
    const char* what;
    std::string fault;  // on raid; none: the run is killed
    // An index into the destinations: 0 is raid, complete when shuttle's generation is announced;
    // 1 is shuttle, complete although raid failed on its first file.
    int complete;       // the destination that was
    std::string removed;
  };
  const Case cases[] = {
      {"killed as shuttle's generation is announced", "", 0, ""},
      {"raid failed", "fail-write:CLIPS/A001C001.mov", 1, ""},
      {"raid failed, a file since removed from shuttle", "fail-write:CLIPS/A001C001.mov", 1,
       "CLIPS/one.bin"},
  };
  fs::create_directory(mRoot / "uninterrupted");
  // The copy that every case must end up equal to, made once before any fault is set.
  ASSERT_TRUE(DoOffload(Options(mCard, {mRoot / "uninterrupted"})).report.Succeeded());
  const Manifest reference = LatestGeneration(Target("uninterrupted"));
  std::set<std::string> all;
  for (const auto& [path, bytes] : mFiles) all.insert(path);

  for (const Case& test : cases) {
    const std::string folder = test.what;
    // Each case works in folders named after itself, so no copy or history from an earlier case
    // can be taken for its own.
    const std::vector<std::string> names = {folder + "/raid", folder + "/shuttle"};
    for (const std::string& name : names) fs::create_directories(mRoot / name);
    const OffloadOptions options = Options(mCard, {mRoot / names[0], mRoot / names[1]});
    if (test.fault.empty()) {
      ASSERT_TRUE(KilledOffload([&] {
        Offload(
            options,
            [](const OffloadEvent& event) {
              // Killed from within the callback as destination 1's generation is announced.
              // Destination 0 must have its own by then, which the check after this block
              // confirms.
              if (event.kind == Kind::kManifestWritten && event.destination == 1)
                ::kill(::getpid(), SIGKILL);
            },
            nullptr);
      })) << test.what;
    } else {
      const ScopedFault fault(test.fault);
      ASSERT_FALSE(DoOffload(options).report.Succeeded()) << test.what;
    }
    const std::string complete = Target(names[test.complete]);
    ASSERT_EQ(LatestGeneration(complete).files.size(), mFiles.size()) << test.what;
    if (!test.removed.empty()) fs::remove(complete + "/" + test.removed);
    // Taken with the history and after the removal. The manifest and chain files are thus among
    // those that must not be written again, and the removed file is not expected to be the same.
    const Tree before = Snapshot(complete);

    const Outcome resumed = DoOffload(options);
    ASSERT_TRUE(resumed.report.Succeeded()) << test.what << ": " << resumed.report.Verdict();
    // By default nothing is copied and everything is already proven; a removed file moves from the
    // second set to the first.
    std::set<std::string> copied, already = all;
    if (!test.removed.empty()) {
      copied.insert(test.removed);
      already.erase(test.removed);
    }
    EXPECT_EQ(resumed.PathsOf(Kind::kFileProven, test.complete), copied) << test.what;
    EXPECT_EQ(resumed.PathsOf(Kind::kFileAlreadyProven, test.complete), already) << test.what;
    const Tree after = Snapshot(complete);
    for (const auto& [path, entry] : before) {
      if (entry.kind != 'f') continue;
      EXPECT_EQ(after.at(path).inode, entry.inode) << test.what << ": " << path << " replaced";
      EXPECT_EQ(after.at(path).changed, entry.changed) << test.what << ": " << path << " written";
    }
    for (const std::string& name : names) {
      const std::string target = Target(name);
      // Folder times are compared too, so restoring the removed file must also give CLIPS its old
      // time back.
      EXPECT_EQ(Snapshot(target, false), Snapshot(Target("uninterrupted"), false)) << target;
      EXPECT_EQ(Leftovers(mRoot / name), std::vector<std::string>()) << target;
      std::string error;
      EXPECT_EQ(History::Load(target, &error)->Generations().size(), 1u) << target << error;
      EXPECT_EQ(RecordsText(LatestGeneration(target)), RecordsText(reference)) << target;
    }
  }
}

// A card whose history recorded md5 hashes, then one file changed (same
// size) and one was added. Offloaded with xxh64: md5 is computed too, to
// verify.
TEST_F(OffloadTest, CarriesTheSourceHistoryOverAndAppendsAGenerationThatVerifiesIt) {
  History history;
  std::string error;
  // Writes the first generation into the card itself, so the card arrives with a history as if
  // from a camera.
  ASSERT_TRUE(history.Append(mCard, "A001", CameraManifest(mFiles), 1706708707, &error)) << error;
  // Bypasses Add on purpose: mFiles keeps "x", which the history recorded, while the card now
  // holds "y".
  WriteFile(mCard + "/CLIPS/one.bin", "y");
  Add("added.mov", "added after the history");
  const Tree sourceHistory = Snapshot(mCard + "/ascmhl");

  const Outcome run = DoOffload(TwoDestinations());
  EXPECT_FALSE(run.report.Succeeded());
  // Counted once for the file and not once for each destination, since the card's history
  // disagrees with the card itself.
  EXPECT_EQ(run.report.historyFailures, 1u);
  EXPECT_EQ(run.PathsOf(Kind::kHistoryFailed), std::set<std::string>{"CLIPS/one.bin"});
  for (const std::string destination : {"raid", "shuttle"}) {
    const std::string target = Target(destination);
    // The mismatch fails the offload but does not withhold the file: it is copied as it is on the
    // card now.
    EXPECT_TRUE(fs::exists(target + "/CLIPS/one.bin"));
    for (const auto& [path, entry] : sourceHistory) {
      // Only the generations must be carried over byte for byte. The chain file lists them and so
      // grows by the new one.
      if (path.find(".mhl") == std::string::npos) continue;
      EXPECT_EQ(ReadFile(target + "/ascmhl/" + path), entry.bytes) << path << " not carried over";
    }
    std::optional<History> copied = History::Load(target, &error);
    ASSERT_TRUE(copied) << error;
    ASSERT_EQ(copied->Generations().size(), 2u);
    const Manifest& latest = copied->Generations().back().manifest;
    EXPECT_EQ(RecordOf(latest, "ascmhl/ascmhl_chain.xml"), nullptr);
    for (const auto& [path, bytes] : mFiles) {
      const FileRecord* record = RecordOf(latest, path);
      ASSERT_NE(record, nullptr) << path;
      // One action holds for all of a file's hashes. one.bin is failed in xxh64 as well, although
      // the history has only its md5 to compare with.
      const HashAction action = path == "added.mov"       ? HashAction::kOriginal
                                : path == "CLIPS/one.bin" ? HashAction::kFailed
                                                          : HashAction::kVerified;
      const std::string now = path == "CLIPS/one.bin" ? "y" : bytes;
      auto expected = std::map<HashFormat, std::pair<std::string, HashAction>>{
          {HashFormat::kXxh64, {HashBytes(HashFormat::kXxh64, now.data(), now.size()), action}}};
      // added.mov is not in the history, so there is nothing to verify and md5 is not computed for
      // it; the other files get both formats.
      if (path != "added.mov")
        expected[HashFormat::kMd5] = {HashBytes(HashFormat::kMd5, now.data(), now.size()), action};
      EXPECT_EQ(HashesOf(*record), expected) << path;
    }
  }
}

// A new offload onto a finished copy appends to the history there and
// verifies what it knows, in the formats it recorded too: verified, or
// failed (failing the offload) for a file that the card and the copy
// changed alike since; a file added to the card since is original, and so
// is every file on a fresh destination.
TEST_F(OffloadTest, ANewOffloadOntoAFinishedCopyVerifiesWhatItsHistoryKnows) {
  const struct {
    const char* what;
    bool change;  // card.xml on the card and the copy, and a file added to the card
    HashFormatSet before;
  } cases[] = {{"nothing changed", false, HashFormatSet{HashFormat::kXxh64}},
               {"changed alike since", true, HashFormatSet{HashFormat::kXxh64}},
               {"recorded in md5 before", false, HashFormatSet{HashFormat::kMd5}}};
  for (const auto& test : cases) {
    const std::string finished = std::string(test.what) + "/finished",
                      fresh = std::string(test.what) + "/fresh";
    for (const std::string& name : {finished, fresh}) fs::create_directories(mRoot / name);
    ASSERT_TRUE(DoOffload(Options(mCard, {mRoot / finished}, test.before)).report.Succeeded())
        << test.what;
    // The card and the copy are changed alike, so the comparison of the two still passes and only
    // the history of the finished copy can tell that card.xml is not what it was.
    if (test.change) {
      mFiles["card.xml"] = "<CARD/>\n";
      for (const std::string& root : {mCard, Target(finished)})
        WriteFile(root + "/card.xml", mFiles["card.xml"]);
      Add("added.bin", "added since");
    }

    // One run with the finished copy as destination 0 and an empty one as destination 1, to show
    // that the history of the first does not color the records of the second.
    const Outcome run = DoOffload(Options(mCard, {mRoot / finished, mRoot / fresh}));
    EXPECT_EQ(run.report.Succeeded(), !test.change) << test.what << ": " << run.report.Verdict();
    const std::vector<OffloadEvent> failed = run.Of(Kind::kHistoryFailed);
    ASSERT_EQ(failed.size(), test.change ? 1u : 0u) << test.what;
    if (test.change) {
      EXPECT_EQ(failed[0].destination, 0);
      EXPECT_EQ(failed[0].path, "card.xml");
      EXPECT_NE(failed[0].message.find(Target(finished) + "/ascmhl"), std::string::npos)
          << failed[0].message;
    }
    EXPECT_EQ(run.report.historyFailures, failed.size());
    for (const std::string& name : {finished, fresh}) {
      const bool again = name == finished;
      std::string error;
      EXPECT_EQ(History::Load(Target(name), &error)->Generations().size(), again ? 2u : 1u)
          << Target(name) << error;
      const Manifest latest = LatestGeneration(Target(name));
      ASSERT_EQ(latest.files.size(), mFiles.size()) << Target(name);
      for (const auto& [path, bytes] : mFiles) {
        const bool added = test.change && path == "added.bin";
        // The order of the tests matters: a fresh destination or an added file is original before
        // anything else is asked. Only on the finished copy is the changed card.xml failed and the
        // rest verified.
        const HashAction action = !again || added ? HashAction::kOriginal
                                  : path == "card.xml" && test.change ? HashAction::kFailed
                                                                      : HashAction::kVerified;
        // The formats are the same for both destinations: where md5 was recorded before, the fresh
        // copy also gets md5 beside xxh64. An added file has no earlier format and gets xxh64
        // alone.
        HashFormatSet formats = added ? HashFormatSet() : test.before;
        formats.Add(HashFormat::kXxh64);
        std::map<HashFormat, std::pair<std::string, HashAction>> expected;
        const std::string& now = bytes;  // a structured binding is not for capture
        formats.ForEach([&](HashFormat format) {
          expected[format] = {HashBytes(format, now.data(), now.size()), action};
        });
        const FileRecord* record = RecordOf(latest, path);
        ASSERT_NE(record, nullptr) << path;
        EXPECT_EQ(HashesOf(*record), expected) << test.what << ": " << Target(name) << " " << path;
      }
      // Folders are hashed in xxh64 alone; card.xml is at the root: only
      // the root's hashes change with it.
      const HashAction folders = again && test.before.Contains(HashFormat::kXxh64)
                                     ? HashAction::kVerified
                                     : HashAction::kOriginal;
      // After a change the root fails, because card.xml and added.bin lie directly in it, while
      // CLIPS or META stay verified. With md5 recorded before, there is no earlier xxh64 folder
      // hash to compare with, so all are original.
      const HashAction root = again && test.change ? HashAction::kFailed : folders;
      for (const auto& record : latest.directories)
        for (const HashEntry& entry : record.content) EXPECT_EQ(entry.action, folders) << record.path;
      ASSERT_TRUE(latest.rootHash.has_value());
      for (const auto* entries : {&latest.rootHash->content, &latest.rootHash->structure})
        for (const HashEntry& entry : *entries) EXPECT_EQ(entry.action, root) << test.what;
    }
  }
}

// A destination whose history does not extend the source's (another one,
// or the source's before its last generation) is refused before anything
// is written to it; the others go on.
TEST_F(OffloadTest, ADestinationWhoseHistoryDoesNotExtendTheSourcesIsRefusedUntouched) {
  History card, other;
  std::string error;
  ASSERT_TRUE(card.Append(mCard, "A001", CameraManifest(mFiles), 1706708707, &error)) << error;
  for (const std::string name : {"other", "earlier"}) fs::create_directories(Target(name));
  // Copied before the card gets its second generation, so this history is a true beginning of the
  // card's but lacks its end.
  fs::copy(mCard + "/ascmhl", Target("earlier") + "/ascmhl", fs::copy_options::recursive);
  Manifest second = CameraManifest(mFiles);
  second.creator.creationDate = "2024-02-01T10:00:00Z";
  // 1706781600 is the same instant as the creation date above, 2024-02-01T10:00:00Z, one day after
  // the first generation.
  ASSERT_TRUE(card.Append(mCard, "A001", second, 1706781600, &error)) << error;
  // The same folder name and date as the card's first generation but other contents, so only the
  // contents of the history tell it from the card's.
  ASSERT_TRUE(other.Append(Target("other"), "A001", CameraManifest({{"card.xml", "another card"}}),
                           1706708707, &error))
      << error;
  fs::create_directory(mRoot / "shuttle");
  // Snapshots of the whole destinations, so that a journal or temporary beside the target would
  // show as a difference too.
  const Tree before[] = {Snapshot(mRoot / "other"), Snapshot(mRoot / "earlier")};

  const Outcome run = DoOffload(Options(mCard, {mRoot / "other", mRoot / "earlier", mRoot / "shuttle"}));
  EXPECT_FALSE(run.report.Succeeded());
  const std::vector<OffloadEvent> refused = run.Of(Kind::kDestinationFailed);
  ASSERT_EQ(refused.size(), 2u);
  // Also fixes the order: refusals are reported in the order of the destinations.
  for (std::size_t index = 0; index < 2; ++index) {
    const std::string name = index == 0 ? "other" : "earlier";
    EXPECT_EQ(refused[index].destination, static_cast<int>(index));
    EXPECT_EQ(refused[index].message, Target(name) +
                                          "/ascmhl: the ASC MHL history there does not extend the "
                                          "source's, " +
                                          mCard + "/ascmhl; nothing written there");
    EXPECT_EQ(run.report.destinations[index].failure, refused[index].message);
    EXPECT_EQ(Snapshot(mRoot / name), before[index]) << name << " written";
  }
  ASSERT_TRUE(run.report.destinations[2].succeeded);
  // Three generations: the two carried over from the card and the one this offload appends.
  EXPECT_EQ(History::Load(Target("shuttle"), &error)->Generations().size(), 3u) << error;
}

TEST(OffloadReportTest, VerdictCountsFilesBytesAndProvenDestinations) {
  // 1023 stays in bytes and 1536 / 1024 gives 1.5 KiB. GiB is the largest unit, so 5 TiB reads
  // 5120.0 GiB. Only "file" has a singular form; "destinations" stays plural even for one.
  const struct {
    std::uint64_t files, bytes;
    std::vector<bool> succeeded;
    const char* verdict;
  } kCases[] = {
      {32, 2147483648ull, {true, true}, "32 files, 2.0 GiB, verified on 2 of 2 destinations"},
      {32, 2147483648ull, {true, false}, "32 files, 2.0 GiB, verified on 1 of 2 destinations"},
      {1, 1023, {true}, "1 file, 1023 B, verified on 1 of 1 destinations"},
      {2, 1536, {false}, "2 files, 1.5 KiB, verified on 0 of 1 destinations"},
      {3, 5ull << 40, {true}, "3 files, 5120.0 GiB, verified on 1 of 1 destinations"},
  };
  for (const auto& test : kCases) {
    OffloadReport report;
    report.files = test.files;
    report.bytes = test.bytes;
    for (bool succeeded : test.succeeded) {
      DestinationResult result;
      result.succeeded = succeeded;
      report.destinations.push_back(result);
    }
    EXPECT_EQ(report.Verdict(), test.verdict);
    // Compares with a list of the same length that is all true, so a single destination that did
    // not succeed makes the whole report fail.
    EXPECT_EQ(report.Succeeded(), test.succeeded == std::vector<bool>(test.succeeded.size(), true));
  }
  // A proven destination alone is not enough: one mismatch with a recorded history fails the
  // report.
  OffloadReport withHistoryFailure;
  withHistoryFailure.destinations.resize(1);
  withHistoryFailure.destinations[0].succeeded = true;
  withHistoryFailure.historyFailures = 1;
  EXPECT_FALSE(withHistoryFailure.Succeeded());
}

}  // namespace
