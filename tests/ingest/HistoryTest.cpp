// ASC MHL histories: a history in the form the ASC's reference tool writes
// (tests/data/ascmhl, made by make-history.py there), appends that load
// again, what a history knows of a file across renames and failed
// verifications, chains that must be refused, and appends that fail part
// way and must leave the old history exactly as it was.

#include "ingest/History.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ingest/DirectoryHash.h"
#include "ingest/HashFormat.h"
#include "ingest/Manifest.h"

namespace {

namespace fs = std::filesystem;
using KEO::Ingest::ChainEntry;
using KEO::Ingest::DirectoryRecord;
using KEO::Ingest::FileRecord;
using KEO::Ingest::Generation;
using KEO::Ingest::HashAction;
using KEO::Ingest::HashEntry;
using KEO::Ingest::HashFormat;
using KEO::Ingest::History;
using KEO::Ingest::KnownFile;
using KEO::Ingest::Manifest;

constexpr std::time_t kStart = 1706708707;  // 2024-01-31 13:45:07 UTC

// A folder of its own for each object, removed with everything in it at the end of the scope, so
// tests cannot see each other's histories. If the constructor throws, no folder was made and no
// destructor runs.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the six X characters, so it needs a string it may change;
    // the path is copied from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "keo-history-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
  }
  ~TempFolder() {
    // A destructor must not throw, so both calls take an error code and what it says is dropped.
    // That also covers the tests that never create the history folder.
    std::error_code ignored;
    // A test may end with the history folder still read-only. Without the owner's rights back,
    // remove_all could not delete the files inside it.
    fs::permissions(mPath / "ascmhl", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(mPath, ignored);
  }
  // A copy would be a second owner and would delete the folder while the first still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& Path() const { return mPath; }
  std::string String() const { return mPath.string(); }
  // Only names the history folder; it is not created here, so tests can check that it does not
  // exist.
  fs::path History() const { return mPath / "ascmhl"; }

 private:
  fs::path mPath;
};

// Binary mode keeps the bytes as they are, which the hashes depend on. A file that cannot be
// opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is in the file before the function returns.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every entry of a folder with the bytes of each regular file.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the folder is listed in.
  // Subfolders are not entered, and permissions and times are not compared.
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    entries[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadText(entry.path()) : "(not a file)";
  return entries;
}

std::string Xxh64(std::string_view data) {
  return KEO::Ingest::HashBytes(HashFormat::kXxh64, data.data(), data.size());
}

// Builds a record from what the tests vary; the date is the same for every file. A previous path
// marks the record as a rename from that path, and the empty default means no rename.
FileRecord File(std::string path, std::vector<HashEntry> hashes, std::uint64_t size = 1,
                std::string previousPath = "") {
  return FileRecord{std::move(path),        size, "", "2024-01-31T13:00:00Z", std::move(hashes),
                    std::move(previousPath)};
}

// Hashes the text it is given, not a file. The clips these entries describe are never created on
// disk, since the history only keeps records of them.
HashEntry Xxh64Entry(std::string_view data, HashAction action) {
  return HashEntry{HashFormat::kXxh64, Xxh64(data), action, ""};
}

// The creator fields are constants, so equal arguments give equal manifests. The tests rely on
// this when they compare manifests or the text written from them.
Manifest MakeManifest(std::vector<FileRecord> files,
                      std::vector<std::string> ignore = {".DS_Store"}) {
  Manifest manifest;
  manifest.creator.creationDate = "2024-01-31T13:45:07Z";
  manifest.creator.hostName = "cart";
  manifest.creator.toolName = "keoutil";
  manifest.ignorePatterns = std::move(ignore);
  manifest.files = std::move(files);
  return manifest;
}

// For tests that need a history to go on. An error is reported with its message, but the test
// continues with an empty history, because EXPECT does not stop it and a helper that returns a
// value cannot use ASSERT.
History LoadOrFail(const std::string& root) {
  std::string error;
  std::optional<History> history = History::Load(root, &error);
  EXPECT_TRUE(history.has_value()) << error;
  return history ? std::move(*history) : History();
}

// A history of `count` one-file generations in `root`.
History MakeHistory(const std::string& root, int count) {
  // Append updates this object as well as the folder, so the history returned holds the same
  // generations as the disk.
  History history = LoadOrFail(root);
  for (int i = 0; i < count; ++i) {
    std::string error;
    // The name serves as the hashed text too, so each clip has a hash of its own.
    const std::string name = "clip" + std::to_string(i) + ".mov";
    // Each generation is one second later than the one before: with a count of 2 the files are
    // 0001_Card_2024-01-31_134507Z.mhl and 0002_Card_2024-01-31_134508Z.mhl, names the damage
    // cases below expect.
    EXPECT_TRUE(history.Append(
        root, "Card", MakeManifest({File(name, {Xxh64Entry(name, HashAction::kOriginal)})}),
        kStart + i, &error))
        << error;
  }
  return history;
}

TEST(History, ReadsAHistoryInTheReferenceToolsForm) {
  const char* data = std::getenv("KEO_TEST_DATA");
  // The data folder comes from the environment; without it the test is skipped and does not fail.
  if (data == nullptr) GTEST_SKIP() << "KEO_TEST_DATA does not name the test data folder";
  const std::string root = std::string(data) + "/ascmhl/A002R2EC";
  const History history = LoadOrFail(root);
  // ASSERT, because the second generation is taken by index next.
  ASSERT_EQ(history.Generations().size(), 2u);
  const Generation& second = history.Generations()[1];
  EXPECT_EQ(second.sequence, 2u);
  EXPECT_EQ(second.fileName, "0002_A002R2EC_2020-01-17_143000Z.mhl");
  const std::string bytes = ReadText(root + "/ascmhl/" + second.fileName);
  // The id from the chain must be the hash of the file as it is on disk, so the test data must not
  // be reformatted, not even in its line ends.
  EXPECT_EQ(second.c4, KEO::Ingest::HashBytes(HashFormat::kC4, bytes.data(), bytes.size()));
  EXPECT_EQ(second.manifest.creator.creationDate, "2020-01-17T15:30:00+01:00");
  EXPECT_EQ(second.manifest.creator.toolVersion, "1.0");

  // A clip that verified: its hash is the file's.
  const std::string clip6 = "Clips/A002C006_141024_R2EC.mov";
  const KnownFile* verified = history.Find(clip6);
  ASSERT_NE(verified, nullptr);
  EXPECT_EQ(verified->hashes[HashFormat::kXxh64], Xxh64(ReadText(root + "/" + clip6)));
  // The number is that of the latest generation with a record of the file, not of the one that
  // first had its hash.
  EXPECT_EQ(verified->generation, 2u);
  EXPECT_EQ(verified->size, 27u);
  // A clip that failed keeps the original hash, not the failed one.
  const std::string clip7 = "Clips/A002C007_141024_R2EC.mov";
  const KnownFile* failed = history.Find(clip7);
  ASSERT_NE(failed, nullptr);
  // The expected value is read from the second file of the first generation, which must therefore
  // stay this clip in the test data.
  EXPECT_EQ(failed->hashes[HashFormat::kXxh64],
            history.Generations()[0].manifest.files[1].hashes[0].value);
  EXPECT_NE(failed->hashes[HashFormat::kXxh64], Xxh64(ReadText(root + "/" + clip7)));
  // The failed check still counts as the latest record, so the generation is 2 although the hash
  // comes from generation 1.
  EXPECT_EQ(failed->generation, 2u);
  // The sidecar, renamed, is known under its new name only.
  ASSERT_NE(history.Find("Notes/Sidecar.txt"), nullptr);
  EXPECT_EQ(history.Find("Sidecar.txt"), nullptr);
  EXPECT_EQ(history.RecordedFiles(), (std::vector<std::string>{clip6, clip7, "Notes/Sidecar.txt"}));
  EXPECT_EQ(history.IgnorePatterns(), (std::vector<std::string>{".DS_Store", "ascmhl", "ascmhl/"}));
  // Two generations exist, so the next is 0003. The folder name and the time come from the
  // arguments, not from the earlier names.
  EXPECT_EQ(history.NextGenerationFileName("A002R2EC", kStart),
            "0003_A002R2EC_2024-01-31_134507Z.mhl");

  // Its directory hashes are those of the recorded file hashes.
  for (const Generation& generation : history.Generations()) {
    // Filled from the records of this one generation, not through Find, so a file that failed
    // enters with the hash its own generation wrote down.
    std::map<std::string, std::string> files;
    for (const FileRecord& file : generation.manifest.files)
      files[file.path] = file.hashes[0].value;
    // The first hash of each record is taken as xxh64, so the manifests in the test data must list
    // that format first.
    KEO::Ingest::TreeHashes tree = KEO::Ingest::HashTree(HashFormat::kXxh64, files, {});
    // ASSERT, because the optional is dereferenced in the checks that follow.
    ASSERT_TRUE(generation.manifest.rootHash.has_value());
    EXPECT_EQ(generation.manifest.rootHash->content[0].value, tree.root.content)
        << generation.fileName;
    EXPECT_EQ(generation.manifest.rootHash->structure[0].value, tree.root.structure)
        << generation.fileName;
    for (const DirectoryRecord& directory : generation.manifest.directories) {
      EXPECT_EQ(directory.content[0].value, tree.folders[directory.path].content) << directory.path;
      EXPECT_EQ(directory.structure[0].value, tree.folders[directory.path].structure)
          << directory.path;
    }
  }
}

// No folder, or a folder a first append left without a generation (a crash
// before its chain was in place), is no history yet.
TEST(History, NoGenerationIsAnEmptyHistory) {
  const TempFolder root;
  EXPECT_TRUE(LoadOrFail(root.String()).Empty());
  // A history folder that holds nothing but a temporary counts as empty. This differs from a
  // folder with generations but no chain, which the damage cases below expect to be refused.
  fs::create_directory(root.History());
  WriteText(root.History() / ".keo-1-0.tmp", "cut short");
  EXPECT_TRUE(LoadOrFail(root.String()).Empty());
  std::string error;
  // A missing root is an error, while a missing history folder inside an existing root is not.
  EXPECT_FALSE(History::Load((root.Path() / "missing").string(), &error).has_value());
  EXPECT_NE(error.find("missing: No such file or directory"), std::string::npos) << error;
}

TEST(History, AppendedGenerationsLoadAgainAsWritten) {
  const TempFolder root;
  // Loading a folder without a history gives an object that can be appended to, and the first
  // Append creates the history folder.
  History history = LoadOrFail(root.String());
  EXPECT_TRUE(history.Empty());
  EXPECT_EQ(history.NextGenerationFileName("Card", kStart), "0001_Card_2024-01-31_134507Z.mhl");
  std::string error;
  const Manifest first = MakeManifest({File("a.mov", {Xxh64Entry("a", HashAction::kOriginal)})});
  // The second manifest has another file and another ignore pattern, so the checks at the end can
  // tell the two generations apart.
  const Manifest second =
      MakeManifest({File("b.mov", {Xxh64Entry("b", HashAction::kOriginal)})}, {"*.tmp"});
  ASSERT_TRUE(history.Append(root.String(), "Card", first, kStart, &error)) << error;
  // 86400 seconds are one day, which moves the date in the second name to 2024-02-01 and leaves
  // the time of day as it was.
  ASSERT_TRUE(history.Append(root.String(), "Card", second, kStart + 86400, &error)) << error;

  EXPECT_EQ(Snapshot(root.History()).size(), 3u);  // two generations and the chain, nothing else
  // A fresh load sees only what is on disk, so comparing it with the object that did the appending
  // shows whether the two agree.
  const History loaded = LoadOrFail(root.String());
  ASSERT_EQ(loaded.Generations().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Generation& written = history.Generations()[i];
    const Generation& read = loaded.Generations()[i];
    EXPECT_EQ(read.sequence, i + 1);
    EXPECT_EQ(read.fileName, written.fileName);
    EXPECT_EQ(read.c4, written.c4);
    EXPECT_TRUE(read.manifest == written.manifest);
  }
  EXPECT_EQ(loaded.Generations()[1].fileName, "0002_Card_2024-02-01_134507Z.mhl");
  EXPECT_EQ(loaded.RecordedFiles(), (std::vector<std::string>{"a.mov", "b.mov"}));
  // The patterns are those of the latest generation, not the sum of all: ".DS_Store" from the
  // first is gone. The recorded files, in contrast, add up over the generations.
  EXPECT_EQ(loaded.IgnorePatterns(), (std::vector<std::string>{"*.tmp"}));
}

// Renames move a file's hashes to its new path (a folder's rename moves
// those of every file below it); failed hashes are never the known ones; the
// size and date are those of the latest record.
TEST(History, FindFollowsRenamesAndPassesOverFailedHashes) {
  const TempFolder root;
  // Starts from a default object without a load, which Append accepts for a folder that has no
  // history.
  History history;
  std::string error;
  // Only the first generation records an MD5. It must still be known after the rename, although
  // the record that renames the file carries just an xxh64.
  const HashEntry md5{HashFormat::kMd5, KEO::Ingest::HashBytes(HashFormat::kMd5, "a", 1),
                      HashAction::kOriginal, ""};
  const Manifest first =
      MakeManifest({File("a.mov", {md5, Xxh64Entry("a", HashAction::kOriginal)}, 10),
                    File("Day1/c.mov", {Xxh64Entry("c", HashAction::kOriginal)}, 30)});
  const Manifest second =
      MakeManifest({File("b.mov", {Xxh64Entry("a", HashAction::kVerified)}, 10, "a.mov")});
  // The failed hash belongs to other content and a size of 11. The size must replace the 10 known
  // so far, while the hash must not replace the original.
  Manifest third = MakeManifest({File("b.mov", {Xxh64Entry("damaged", HashAction::kFailed)}, 11)});
  // Only the folder has a record of the move. Nothing in this manifest mentions c.mov, so its new
  // path has to be worked out from the folder's.
  third.directories.push_back(DirectoryRecord{"Day01", "", "", {}, {}, "Day1"});
  // The cast gives the list one element type: the address of the third manifest, which is not
  // const, would otherwise be a different pointer type.
  for (const Manifest* manifest : {&first, &second, static_cast<const Manifest*>(&third)})
    ASSERT_TRUE(history.Append(root.String(), "Card", *manifest, kStart, &error)) << error;

  const History loaded = LoadOrFail(root.String());
  // Runs the same checks on the object that appended and on a fresh load, because one gains its
  // knowledge step by step and the other from the files.
  for (const History* view : {static_cast<const History*>(&history), &loaded}) {
    EXPECT_EQ(view->Find("a.mov"), nullptr);
    const KnownFile* renamed = view->Find("b.mov");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->hashes[HashFormat::kXxh64], Xxh64("a"));
    EXPECT_EQ(renamed->hashes[HashFormat::kMd5], md5.value);
    EXPECT_EQ(renamed->size, 11u);
    // The record of the failed check is the latest one, so the size and the generation come from
    // it while both hashes go back to the first.
    EXPECT_EQ(renamed->generation, 3u);
    EXPECT_EQ(view->Find("Day1/c.mov"), nullptr);
    const KnownFile* moved = view->Find("Day01/c.mov");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->hashes[HashFormat::kXxh64], Xxh64("c"));
    // The order is by bytes, in which the upper case 'D' comes before the lower case 'b'.
    EXPECT_EQ(view->RecordedFiles(), (std::vector<std::string>{"Day01/c.mov", "b.mov"}));
  }
}

TEST(History, GenerationNumbersHaveFourDigitsOrMore) {
  const TempFolder root;
  fs::create_directory(root.History());
  // 9999 generations of the same bytes under their own names.
  const std::string manifest = KEO::Ingest::WriteManifest(MakeManifest({}, {}));
  // All files hold the same bytes, so one id, computed once, fits every chain entry.
  const std::string c4 = KEO::Ingest::HashBytes(HashFormat::kC4, manifest.data(), manifest.size());
  std::vector<ChainEntry> chain;
  for (std::uint64_t sequence = 1; sequence <= 9999; ++sequence) {
    // Names such as "1.mhl" must load as well: a load takes the names from the chain and does not
    // require the form that Append gives them.
    chain.push_back({sequence, std::to_string(sequence) + ".mhl", c4});
    WriteText(root.History() / chain.back().path, manifest);
  }
  WriteText(root.History() / "ascmhl_chain.xml", KEO::Ingest::WriteChain(chain));
  const History history = LoadOrFail(root.String());
  EXPECT_EQ(history.Generations().size(), 9999u);
  // Four digits are the least, filled with zeros, not a limit: after 9999 the number grows to five
  // digits and is neither cut nor started again. Time 0 gives the first second of 1970.
  EXPECT_EQ(history.NextGenerationFileName("Card", 0), "10000_Card_1970-01-01_000000Z.mhl");
}

// One way to damage a good history of two generations. The function gets the history folder and
// the entries of its chain; changing the entries alone has no effect on disk until they are
// written back.
struct Damage {
  const char* name;
  std::function<void(const fs::path& folder, std::vector<ChainEntry>* chain)> apply;
  const char* message;  // a part of the message
};

// A history whose chain or generations were tampered with is refused, with
// a message naming the file; none makes a load hang or leave its folder.
TEST(History, LoadRefusesChainsAndGenerationsThatDoNotCheck) {
  // Writes a well-formed chain from the changed entries, so the load fails on what an entry says
  // and not on broken XML.
  const auto rewrite = [](const fs::path& folder, const std::vector<ChainEntry>& chain) {
    WriteText(folder / "ascmhl_chain.xml", KEO::Ingest::WriteChain(chain));
  };
  const Damage kCases[] = {
      {"missing generation",
       [](const fs::path& folder, auto* chain) { fs::remove(folder / (*chain)[1].path); },
       "0002_Card_2024-01-31_134508Z.mhl: No such file or directory (generation 2 of the chain)"},
      {"altered generation",
       [](const fs::path& folder, auto* chain) {
         // A space after the last tag leaves the XML valid and its meaning the same, so only the
         // comparison of the C4 id can find the change.
         WriteText(folder / (*chain)[0].path, ReadText(folder / (*chain)[0].path) + " ");
       },
       "0001_Card_2024-01-31_134507Z.mhl: its C4 id c4"},
      {"gap in the sequence",
       [&](const fs::path& folder, auto* chain) {
         (*chain)[1].sequence = 3;
         // The numbers are now 1 and 3. The file of the second entry is still there and unchanged,
         // so the gap itself must be the reason to refuse.
         rewrite(folder, *chain);
       },
       "ascmhl_chain.xml: line 7: sequencenr '3' where 2 comes next"},
      {"path out of the folder",
       [&](const fs::path& folder, auto* chain) {
         (*chain)[0].path = "../outside.mhl";
         // The path is refused from the text of the chain, before it is a question whether such a
         // file exists.
         rewrite(folder, *chain);
       },
       "ascmhl_chain.xml: line 4: chain path '../outside.mhl' climbs out of the root"},
      {"absolute path",
       [&](const fs::path& folder, auto* chain) {
         (*chain)[0].path = "/etc/passwd";
         rewrite(folder, *chain);
       },
       "chain path '/etc/passwd' is absolute"},
      {"path into a subfolder",
       [&](const fs::path& folder, auto* chain) {
         fs::create_directory(folder / "sub");
         // The file really is moved to where the chain now points, so a load that simply followed
         // the path would succeed.
         fs::rename(folder / (*chain)[0].path, folder / "sub" / (*chain)[0].path);
         (*chain)[0].path = "sub/" + (*chain)[0].path;
         rewrite(folder, *chain);
       },
       "generation 1 is not a file of"},
      {"generation behind a link",
       [](const fs::path& folder, auto* chain) {
         // The link leads to the same bytes, and their C4 id still fits the chain. Nothing but the
         // check for links can refuse it.
         fs::rename(folder / (*chain)[0].path, folder / "real.mhl");
         fs::create_symlink("real.mhl", folder / (*chain)[0].path);
       },
       "0001_Card_2024-01-31_134507Z.mhl: is a symbolic link, which a history does not follow"},
      {"generation that is a FIFO",
       [](const fs::path& folder, auto* chain) {
         fs::remove(folder / (*chain)[0].path);
         // Opening a FIFO to read normally waits for a writer, and there is none here. A load
         // without care for this would hang the test instead of failing it.
         ASSERT_EQ(::mkfifo((folder / (*chain)[0].path).c_str(), 0600), 0);
       },
       "0001_Card_2024-01-31_134507Z.mhl: not a regular file"},
      {"generation over the size limit",
       [](const fs::path& folder, auto* chain) {
         // One byte over the limit. The file is extended without writing data, so it takes hardly
         // any disk space.
         fs::resize_file(folder / (*chain)[0].path, KEO::Ingest::kMaxManifestBytes + 1);  // sparse
       },
       "0001_Card_2024-01-31_134507Z.mhl: larger than the limit of 1073741824 bytes"},
      {"generation that is not a manifest",
       [&](const fs::path& folder, auto* chain) {
         // The hashlist element is never closed. The chain gets the id of this very text, so the
         // id check passes and the XML parser has to find the error.
         const std::string text = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes/>";
         WriteText(folder / (*chain)[0].path, text);
         (*chain)[0].c4 = KEO::Ingest::HashBytes(HashFormat::kC4, text.data(), text.size());
         rewrite(folder, *chain);
       },
       "0001_Card_2024-01-31_134507Z.mhl: line 1: malformed XML"},
      {"no chain", [](const fs::path& folder, auto*) { fs::remove(folder / "ascmhl_chain.xml"); },
       "ascmhl/ascmhl_chain.xml: No such file or directory"},
      {"history folder behind a link",
       [](const fs::path& folder, auto*) {
         // The folder behind the link still holds a complete, valid history, so the link alone is
         // the reason for the refusal. The target is relative and resolves next to the link,
         // inside the test's folder.
         fs::rename(folder, folder.parent_path() / "elsewhere");
         fs::create_directory_symlink("elsewhere", folder);
       },
       "ascmhl: not a folder (links are not followed)"},
  };
  for (const Damage& test : kCases) {
    // A new folder and history for each case, so no damage carries over to the next.
    const TempFolder root;
    MakeHistory(root.String(), 2);
    std::vector<ChainEntry> chain;
    std::string error;
    // The chain is read back from disk to give each case the real names and ids to change.
    ASSERT_TRUE(
        KEO::Ingest::ReadChain(ReadText(root.History() / "ascmhl_chain.xml"), &chain, &error))
        << error;
    test.apply(root.History(), &chain);
    EXPECT_FALSE(History::Load(root.String(), &error).has_value()) << test.name;
    // The message is checked too, since a case could otherwise pass by being refused for another
    // reason.
    EXPECT_NE(error.find(test.message), std::string::npos)
        << test.name << ": the message is \"" << error << "\", expected \"" << test.message << '"';
  }
}

TEST(History, ManifestFilesLoadAloneButNotThroughLinks) {
  const TempFolder folder;
  // A manifest outside a history folder, with no chain, must load by its path alone.
  const Manifest manifest = MakeManifest({File("a.mov", {Xxh64Entry("a", HashAction::kOriginal)})});
  WriteText(folder.Path() / "card.mhl", KEO::Ingest::WriteManifest(manifest));
  // The target is the valid manifest that loaded above, so only the link can be the cause of the
  // refusal.
  fs::create_symlink("card.mhl", folder.Path() / "link.mhl");
  Manifest read;
  std::string error;
  ASSERT_TRUE(KEO::Ingest::LoadManifestFile((folder.Path() / "card.mhl").string(), &read, &error))
      << error;
  EXPECT_TRUE(read == manifest);
  EXPECT_FALSE(KEO::Ingest::LoadManifestFile((folder.Path() / "link.mhl").string(), &read, &error));
  EXPECT_NE(error.find("link.mhl: is a symbolic link"), std::string::npos) << error;
  // A folder is refused with the same message a FIFO gets in a history.
  EXPECT_FALSE(KEO::Ingest::LoadManifestFile(folder.String(), &read, &error));
  EXPECT_NE(error.find(": not a regular file"), std::string::npos) << error;
}

// The process's file size limit for the length of a scope, with SIGXFSZ
// ignored so that a write past it fails with EFBIG instead of ending the
// process. A fault no permission bit can stop, root or not.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so an object should live only for the one call under
  // test. The signal is ignored before the limit is lowered, so there is no moment at which a
  // write could end the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &mOld);
    mOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is changed. A process without privileges may raise that again up to the
    // hard limit, but could not undo a lowered hard limit.
    const rlimit limit{bytes, mOld.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Takes the steps back in reverse: the signal gets its old handler only once the old limit is in
  // force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &mOld);
    ::signal(SIGXFSZ, mOldHandler);
  }
  // A copy would restore the old settings at its own end, while the other object still counts on
  // the limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit mOld{};
  sighandler_t mOldHandler;
};

// One way to make an append fail. The function may change the folder itself and return nothing, or
// return the limit that the test then sets around the append; it also gets the text of the
// manifest, to work the limit out from its size.
struct Fault {
  const char* name;
  // Prepares the fault; the file size limit to append under, if any.
  std::function<std::optional<rlim_t>(History*, const std::string& root,
                                      const std::string& manifest)>
      setUp;
  const char* message;
};

// An append that cannot finish leaves the folder byte for byte as it was (no
// generation without its chain entry, no temporary file) and the object too.
TEST(History, FailedAppendLeavesTheOldHistory) {
  const Manifest manifest =
      MakeManifest({File("new.mov", {Xxh64Entry("new", HashAction::kOriginal)})});
  const Fault kCases[] = {
      {"the generation's name is taken",
       [](History* history, const std::string& root, const std::string&) -> std::optional<rlim_t> {
         // Puts a file where the seventh generation would go. Append must neither overwrite it nor
         // delete it when it cleans up after itself.
         WriteText(fs::path(root) / "ascmhl" / history->NextGenerationFileName("Card", kStart),
                   "someone else's");
         return std::nullopt;
       },
       "0007_Card_2024-01-31_134507Z.mhl: File exists"},
      {"the generation cannot be written",
       [](History*, const std::string&, const std::string&) -> std::optional<rlim_t> { return 64; },
       ".tmp: File too large"},
      {"the chain cannot be written",
       // Room for the new generation, not for the chain of seven.
       [](History*, const std::string&, const std::string& text) -> std::optional<rlim_t> {
         // The new generation just fits. The chain would hold seven C4 ids of 90 characters and is
         // longer than this small manifest, so the failure comes when a complete generation has
         // already been written and must be taken away again.
         return text.size();
       },
       ".tmp: File too large"},
      {"the history changed since it was loaded",
       [](History*, const std::string& root, const std::string&) -> std::optional<rlim_t> {
         std::string error;
         History other = LoadOrFail(root);
         // The other object writes its own generation 7 with the very name this history would
         // choose. The expected message speaks of the change and not of the name, so the chain
         // must be compared first.
         EXPECT_TRUE(other.Append(root, "Card", MakeManifest({}), kStart, &error)) << error;
         return std::nullopt;
       },
       "ascmhl_chain.xml: the history changed since it was loaded"},
  };
  for (const Fault& test : kCases) {
    const TempFolder root;
    History history = MakeHistory(root.String(), 6);
    const std::optional<rlim_t> limit =
        test.setUp(&history, root.String(), KEO::Ingest::WriteManifest(manifest));
    // Taken after the fault is set up, so the file or generation that the fault added belongs to
    // what must be kept.
    const auto before = Snapshot(root.History());
    // Usually 6, but 7 in the last case, where the other object has added a generation.
    const std::size_t onDisk = LoadOrFail(root.String()).Generations().size();
    std::string error;
    bool appended = false;
    if (limit) {
      // The scope ends right after the append, so the limit is gone before the checks below run.
      const FileSizeLimit fileSizeLimit(*limit);
      appended = history.Append(root.String(), "Card", manifest, kStart, &error);
    } else {
      appended = history.Append(root.String(), "Card", manifest, kStart, &error);
    }
    EXPECT_FALSE(appended) << test.name;
    EXPECT_NE(error.find(test.message), std::string::npos)
        << test.name << ": the message is \"" << error << "\", expected \"" << test.message << '"';
    EXPECT_EQ(Snapshot(root.History()), before) << test.name;
    // The object must still hold six generations even where the disk has seven: a failed append
    // changes nothing in memory.
    EXPECT_EQ(history.Generations().size(), 6u) << test.name;
    EXPECT_EQ(LoadOrFail(root.String()).Generations().size(), onDisk) << test.name;
  }
}

TEST(History, AppendToAFolderItCannotWriteFails) {
  // Permission bits do not stop root, so the append would succeed and the test would have nothing
  // to check.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const TempFolder root;
  History history = MakeHistory(root.String(), 1);
  const auto before = Snapshot(root.History());
  // Reading and entering stay allowed, so the append can still read the existing chain and fails
  // only where it has to create a file.
  fs::permissions(root.History(), fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  EXPECT_FALSE(history.Append(root.String(), "Card", MakeManifest({}), kStart, &error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  fs::permissions(root.History(), fs::perms::owner_all);
  EXPECT_EQ(Snapshot(root.History()), before);
}

// A writer killed before its rename leaves a temporary; the next append
// removes those whose process is gone and no other file.
TEST(History, AppendRemovesTheTemporariesOfWritersThatAreGone) {
  const TempFolder root;
  History history = MakeHistory(root.String(), 1);
  const fs::path folder = root.History();
  // No process has this number: it is above every system's pid_max.
  const std::string gone = ".keo-2147483646-3.tmp";
  // The test's own process is running, so this name belongs to a writer that may still need its
  // file.
  const std::string alive = ".keo-" + std::to_string(::getpid()) + "-99.tmp";
  // Apart from the living writer's file, these names do not follow the pattern of a temporary with
  // a process number: one has "x" in place of the number, and the others lack the prefix. Such
  // files are somebody else's and must stay.
  const std::vector<std::string> kept = {alive, ".keo-x-1.tmp", "notes.tmp", "README.txt"};
  WriteText(folder / gone, "half a manifest");
  for (const std::string& name : kept) WriteText(folder / name, "someone's");

  std::string error;
  // ASSERT, because the removal is part of an append and the checks below mean nothing if it
  // failed.
  ASSERT_TRUE(history.Append(root.String(), "Card",
                             MakeManifest({File("new.mov", {Xxh64Entry("new", HashAction::kOriginal)})}),
                             kStart, &error))
      << error;
  EXPECT_FALSE(fs::exists(folder / gone));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

// Nothing is written that would not read back: a folder name that is no
// file name, a path or a date a manifest cannot hold.
TEST(History, AppendRefusesWhatWouldNotReadBack) {
  Manifest badPath = MakeManifest({File("../x.mov", {Xxh64Entry("x", HashAction::kOriginal)})});
  Manifest badDate = MakeManifest({});
  badDate.creator.creationDate = "yesterday";
  const struct {
    const char* name;
    std::string folderName;
    Manifest manifest;
    const char* message;
  } kCases[] = {
      {"folder name", "a/b", MakeManifest({}),
       "the folder name 'a/b' cannot be part of a generation's file name"},
      {"path", "Card", badPath,
       "would not read back: line 16: hash path '../x.mov' climbs out of the root"},
      {"date", "Card", badDate,
       "would not read back: line 4: 'creationdate' 'yesterday' is not an xs:dateTime"},
  };
  for (const auto& test : kCases) {
    const TempFolder root;
    History history;
    std::string error;
    EXPECT_FALSE(history.Append(root.String(), test.folderName, test.manifest, kStart, &error))
        << test.name;
    EXPECT_NE(error.find(test.message), std::string::npos)
        << test.name << ": the message is \"" << error << "\", expected \"" << test.message << '"';
    // The refusal must come before anything is created: not even an empty history folder may be
    // left behind.
    EXPECT_FALSE(fs::exists(root.History())) << test.name;
  }
}

}  // namespace
