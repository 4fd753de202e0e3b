// The in-place operations on real trees: create then verify on a history,
// what verify finds after a byte flipped, a file deleted and one added, a
// history changed under create, stand-alone manifests and their scopes,
// names no manifest can hold, ignore patterns, the generations described,
// and the arguments refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ingest/History.h"
#include "ingest/InPlace.h"

namespace {

namespace fs = std::filesystem;
using namespace KEO::Ingest;

// Owns the scratch folder of one test. gtest builds a new fixture for each test, so each one gets
// its own empty folder, which goes away with the fixture.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
    // afterwards the same string holds the real folder name. If it fails, the throw leaves the
    // constructor before the object exists, so the destructor never runs remove_all on an unset
    // path.
    std::string pattern = (fs::temp_directory_path() / "keo-inplace-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // because an exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
  }
  // Gives a string and not a path, so results go straight into the string options and can be
  // joined with "+". The argument has to be relative: fs::path drops the left side when the right
  // side is absolute.
  std::string operator/(const std::string& relative) const { return (mPath / relative).string(); }
  const fs::path& Path() const { return mPath; }

 private:
  fs::path mPath;
};

void Write(const std::string& path, const std::string& bytes) {
  // Missing parent folders are made first, since ofstream creates files but no folders. The stream
  // is a temporary that is flushed and closed at the end of its statement, so the next statement
  // already sees the whole file. Truncating makes a second Write to a path replace its bytes.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files of a report by path, with their status.
std::map<std::string, FileStatus> Statuses(const InPlaceReport& report) {
  std::map<std::string, FileStatus> statuses;
  // The map sorts by path, so comparisons against it do not depend on the order of the report.
  // Should a path be reported twice, the later status replaces the earlier one.
  for (const FileResult& file : report.files) statuses[file.path] = file.status;
  return statuses;
}

// The pointer leads into the vector of the manifest given, so callers keep the History that owns
// it in a named local for as long as they use the record. Null means the path has no record, which
// some tests expect.
const FileRecord* RecordOf(const Manifest& manifest, const std::string& path) {
  for (const FileRecord& record : manifest.files)
    if (record.path == path) return &record;
  return nullptr;
}

History LoadHistory(const std::string& root) {
  std::string error;
  std::optional<History> history = History::Load(root, &error);
  // ASSERT macros return without a value and cannot be used in a function that returns one. So a
  // failed load is noted here, and the caller gets a default History in place of a dereferenced
  // empty optional.
  EXPECT_TRUE(history) << error;
  return history ? std::move(*history) : History();
}

InPlaceOptions On(const std::string& target) {
  // Sets just the target and the tool name. Formats, scope, output and ignore patterns keep their
  // defaults unless a test sets them afterwards.
  InPlaceOptions options;
  options.target = target;
  options.creator.toolName = "test";
  return options;
}

// A card: three clips in two folders.
class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts in the tests come from this tree: three files, and two folders below the root,
    // AUDIO and CLIPS. "clip one" and "clip two" are 8 bytes each, which lets a test change a clip
    // without changing its size.
    Write(mTemp / "A001/CLIPS/C001.MXF", "clip one");
    Write(mTemp / "A001/CLIPS/C002.MXF", "clip two");
    Write(mTemp / "A001/AUDIO/C001.WAV", "audio one");
  }

  // Runs CreateInPlace and also checks that its callback saw the same paths in the same order as
  // the report lists them, so every test that goes through here covers that agreement.
  InPlaceReport Create(InPlaceOptions options) {
    std::vector<std::string> seen;
    InPlaceReport report = CreateInPlace(
        options, [&](const FileResult& file) { seen.push_back(file.path); }, nullptr);
    std::vector<std::string> reported;
    for (const FileResult& file : report.files) reported.push_back(file.path);
    EXPECT_EQ(seen, reported) << "the callback and the report differ";
    return report;
  }

  // Has no slash at the end; tests build paths such as Card() + "/ascmhl/" from it and compare
  // them as plain text.
  std::string Card() const { return mTemp / "A001"; }

  TempFolder mTemp;
};

TEST_F(InPlaceTest, CreateStartsAHistoryThatVerifyAppendsTo) {
  const InPlaceReport created = Create(On(Card()));
  ASSERT_TRUE(created.Succeeded()) << created.failure;
  EXPECT_EQ(created.Count(FileStatus::kRecorded), 3u);
  ASSERT_FALSE(created.manifestPath.empty());
  EXPECT_TRUE(fs::is_regular_file(created.manifestPath));

  History history = LoadHistory(Card());
  ASSERT_EQ(history.Generations().size(), 1u);
  // This reference, and the record pointer taken from it below, lead into `history`. They are not
  // used after `history` is assigned again for the second generation.
  const Manifest& first = history.Generations()[0].manifest;
  EXPECT_EQ(first.process, Process::kInPlace);
  ASSERT_TRUE(first.rootHash);
  EXPECT_EQ(first.directories.size(), 2u);  // AUDIO, CLIPS
  const FileRecord* clip = RecordOf(first, "CLIPS/C001.MXF");
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(clip->hashes.size(), 1u);
  EXPECT_EQ(clip->hashes[0].format, HashFormat::kXxh64);
  // The expected value is worked out from the text SetUp wrote, with its length of 8 and no
  // terminating NUL.
  EXPECT_EQ(clip->hashes[0].value, HashBytes(HashFormat::kXxh64, "clip one", 8));
  EXPECT_EQ(clip->hashes[0].action, HashAction::kOriginal);
  EXPECT_EQ(clip->size, 8u);

  const InPlaceReport verified = VerifyInPlace(On(Card()), nullptr, nullptr);
  ASSERT_TRUE(verified.Succeeded()) << verified.failure;
  EXPECT_EQ(verified.Count(FileStatus::kVerified), 3u);
  history = LoadHistory(Card());
  ASSERT_EQ(history.Generations().size(), 2u);
  EXPECT_EQ(verified.manifestPath, Card() + "/ascmhl/" + history.Generations()[1].fileName);
  for (const FileRecord& record : history.Generations()[1].manifest.files)
    EXPECT_EQ(record.hashes.at(0).action, HashAction::kVerified) << record.path;
}

TEST_F(InPlaceTest, VerifyNamesTheFlippedTheDeletedAndTheAdded) {
  ASSERT_TRUE(Create(On(Card())).Succeeded());
  // Still 8 bytes, so the size gives nothing away and only hashing can tell the clip has changed.
  Write(mTemp / "A001/CLIPS/C001.MXF", "clip onE");
  fs::remove(mTemp / "A001/CLIPS/C002.MXF");
  Write(mTemp / "A001/CLIPS/C003.MXF", "clip three");

  const InPlaceReport report = VerifyInPlace(On(Card()), nullptr, nullptr);
  EXPECT_FALSE(report.Succeeded());
  // Differences make the report unsuccessful but leave `failure` empty: the run itself was
  // completed, and what it found stands in the statuses.
  EXPECT_TRUE(report.failure.empty()) << report.failure;
  const std::map<std::string, FileStatus> expected = {{"AUDIO/C001.WAV", FileStatus::kVerified},
                                                      {"CLIPS/C001.MXF", FileStatus::kFailed},
                                                      {"CLIPS/C002.MXF", FileStatus::kMissing},
                                                      {"CLIPS/C003.MXF", FileStatus::kNew}};
  EXPECT_EQ(Statuses(report), expected);

  // The new generation records what was hashed, the failure included, and
  // neither the missing file nor the new one.
  const History history = LoadHistory(Card());
  ASSERT_EQ(history.Generations().size(), 2u);
  const Manifest& latest = history.Generations()[1].manifest;
  EXPECT_EQ(latest.files.size(), 2u);
  const FileRecord* flipped = RecordOf(latest, "CLIPS/C001.MXF");
  ASSERT_NE(flipped, nullptr);
  EXPECT_EQ(flipped->hashes.at(0).action, HashAction::kFailed);
  // The failed entry holds the hash of the bytes found on disk, not the one that was expected.
  EXPECT_EQ(flipped->hashes.at(0).value, HashBytes(HashFormat::kXxh64, "clip onE", 8));

  // A failed hash is never verified against: the original still decides.
  const InPlaceReport again = VerifyInPlace(On(Card()), nullptr, nullptr);
  // Two generations now name this clip: the original hash of "clip one" and the failed hash of
  // "clip onE", which is what the disk still holds. Comparing with the newest entry would match
  // and give kVerified.
  EXPECT_EQ(Statuses(again).at("CLIPS/C001.MXF"), FileStatus::kFailed);
}

TEST_F(InPlaceTest, CreateOverAHistoryVerifiesWhatItKnowsAndRecordsAFailure) {
  ASSERT_TRUE(Create(On(Card())).Succeeded());
  Write(mTemp / "A001/CLIPS/C002.MXF", "clip 2wo");
  Write(mTemp / "A001/NEW.XML", "<new/>");
  InPlaceOptions options = On(Card());
  // The history holds xxh64 only, so asking for md5 shows how a recorded format and a newly
  // requested one combine.
  options.formats = HashFormatSet{HashFormat::kMd5};

  const InPlaceReport report = Create(options);
  EXPECT_FALSE(report.Succeeded());
  ASSERT_FALSE(report.manifestPath.empty()) << "the failure is recorded, not dropped";
  const std::map<std::string, FileStatus> expected = {{"AUDIO/C001.WAV", FileStatus::kVerified},
                                                      {"CLIPS/C001.MXF", FileStatus::kVerified},
                                                      {"CLIPS/C002.MXF", FileStatus::kFailed},
                                                      {"NEW.XML", FileStatus::kRecorded}};
  EXPECT_EQ(Statuses(report), expected);

  const History loaded = LoadHistory(Card());
  const Manifest& latest = loaded.Generations().at(1).manifest;
  // Known files: the recorded xxh64 verified, the new md5 labelled alike.
  const FileRecord* known = RecordOf(latest, "CLIPS/C001.MXF");
  ASSERT_NE(known, nullptr);
  // One entry is the xxh64 from the history and the other the md5 asked for. The md5 has no
  // earlier value to compare with, so it takes its label from the xxh64 result, here and for the
  // failed clip below.
  ASSERT_EQ(known->hashes.size(), 2u);
  for (const HashEntry& hash : known->hashes) EXPECT_EQ(hash.action, HashAction::kVerified);
  const FileRecord* changed = RecordOf(latest, "CLIPS/C002.MXF");
  ASSERT_NE(changed, nullptr);
  for (const HashEntry& hash : changed->hashes) EXPECT_EQ(hash.action, HashAction::kFailed);
  const FileRecord* added = RecordOf(latest, "NEW.XML");
  ASSERT_NE(added, nullptr);
  // A file the history does not know has nothing to verify, so it gets just the requested format
  // and is labelled as an original.
  ASSERT_EQ(added->hashes.size(), 1u);
  EXPECT_EQ(added->hashes[0].format, HashFormat::kMd5);
  EXPECT_EQ(added->hashes[0].action, HashAction::kOriginal);
  ASSERT_TRUE(latest.rootHash);
  // The root hash is in the requested format, although the known files were checked by xxh64.
  EXPECT_EQ(latest.rootHash->content.at(0).format, HashFormat::kMd5);
}

TEST_F(InPlaceTest, StandAloneManifestsCoverTheFolderThatHoldsThem) {
  InPlaceOptions options = On(Card());
  options.output = mTemp / "A001/A001.mhl";
  const InPlaceReport created = Create(options);
  ASSERT_TRUE(created.Succeeded()) << created.failure;
  EXPECT_EQ(created.manifestPath, options.output);
  EXPECT_FALSE(fs::exists(mTemp / "A001/ascmhl")) << "a stand-alone manifest starts no history";
  // Never over an existing file.
  const InPlaceReport again = Create(options);
  EXPECT_FALSE(again.Succeeded());
  // The refusal has to name the file in the way, so that the user knows which one to move.
  EXPECT_NE(again.failure.find(options.output), std::string::npos) << again.failure;

  Write(mTemp / "A001/CLIPS/C001.MXF", "clip onE");
  // The manifest itself is no new file of its folder.
  const InPlaceReport verified = VerifyInPlace(On(options.output), nullptr, nullptr);
  EXPECT_EQ(Statuses(verified),
            (std::map<std::string, FileStatus>{{"AUDIO/C001.WAV", FileStatus::kVerified},
                                               {"CLIPS/C001.MXF", FileStatus::kFailed},
                                               {"CLIPS/C002.MXF", FileStatus::kVerified}}));
  EXPECT_TRUE(verified.manifestPath.empty()) << "verify appends nothing to a stand-alone manifest";
  EXPECT_FALSE(fs::exists(mTemp / "A001/ascmhl"));

  // Moved elsewhere, it needs the folder it covers; in an ascmhl folder it
  // covers that folder's parent.
  const std::string away = mTemp / "away.mhl";
  fs::copy_file(options.output, away);
  // The copy outside the card is made first; removing this one then keeps it from counting as a
  // new file when the card is compared with the moved manifest.
  fs::remove(options.output);
  InPlaceOptions elsewhere = On(away);
  elsewhere.scope = Card();
  // C001.MXF still holds "clip onE", yet nothing is listed: diff looks at which files exist, and
  // all three do.
  EXPECT_EQ(Statuses(DiffInPlace(elsewhere, nullptr)).size(), 0u);
  // The scope is now the temporary folder, where the clip's path starts with "A001/". The manifest
  // knows it as "CLIPS/C001.MXF", so the longer path shows up as an entry of its own.
  EXPECT_EQ(Statuses(DiffInPlace(On(away), nullptr)).count("A001/CLIPS/C001.MXF"), 1u)
      << "without a scope, the folder holding the manifest";
  fs::create_directories(mTemp / "A001/ascmhl");
  fs::copy_file(away, mTemp / "A001/ascmhl/A001.mhl");
  const InPlaceReport inHistoryFolder = DiffInPlace(On(mTemp / "A001/ascmhl/A001.mhl"), nullptr);
  EXPECT_TRUE(inHistoryFolder.Succeeded()) << inHistoryFolder.failure;
  // Zero entries prove the scope is A001. Taken against the ascmhl folder itself, the three
  // recorded files would all be missing.
  EXPECT_EQ(inHistoryFolder.files.size(), 0u);
}

TEST_F(InPlaceTest, NamesNoManifestCanHoldAreReportedAndLeftOut) {
  // The byte E9 followed by "." is not valid UTF-8, and 07 is a control character that XML 1.0
  // excludes. The file system under the temporary folder must accept such names for the files to
  // exist at all.
  const std::vector<std::string> unsafe = {"CLIPS/caf\xe9.MXF", "CLIPS/bell\x07.MXF"};
  for (const std::string& name : unsafe) Write(mTemp / ("A001/" + name), "unsafe");
  const InPlaceReport created = Create(On(Card()));
  EXPECT_TRUE(created.Succeeded()) << created.failure;
  for (const std::string& name : unsafe)
    EXPECT_EQ(Statuses(created).at(name), FileStatus::kNotRecorded);
  const History loaded = LoadHistory(Card());
  const Manifest& manifest = loaded.Generations().at(0).manifest;
  EXPECT_EQ(manifest.files.size(), 3u);
  EXPECT_EQ(manifest.directories.size(), 2u) << "folders hash the files the manifest records";
  EXPECT_TRUE(manifest.rootHash);

  // Both reports are made before the loop body first runs, verify ahead of diff, so diff already
  // sees the generation that verify appended.
  for (const InPlaceReport& report :
       {VerifyInPlace(On(Card()), nullptr, nullptr), DiffInPlace(On(Card()), nullptr)}) {
    EXPECT_TRUE(report.Succeeded()) << report.failure;
    for (const FileResult& file : report.files) {
      if (file.status != FileStatus::kNew) continue;
      EXPECT_NE(file.message.find("cannot hold"), std::string::npos) << file.path;
    }
    // The loop skips every status but kNew and would pass with none at all; this count makes sure
    // that both names were reported.
    EXPECT_EQ(report.Count(FileStatus::kNew), unsafe.size());
  }
}

TEST_F(InPlaceTest, IgnorePatternsAreRecordedAndKeptInForce) {
  // This file is left out by the pattern set below, while .DS_Store is left out by the defaults,
  // which the option adds to and does not replace.
  Write(mTemp / "A001/CLIPS/C001.tmp", "scratch");
  Write(mTemp / "A001/.DS_Store", "finder");
  InPlaceOptions options = On(Card());
  options.ignorePatterns = {"*.tmp"};
  ASSERT_TRUE(Create(options).Succeeded());
  const History loaded = LoadHistory(Card());
  const Manifest& manifest = loaded.Generations().at(0).manifest;
  EXPECT_EQ(RecordOf(manifest, "CLIPS/C001.tmp"), nullptr);
  EXPECT_EQ(RecordOf(manifest, ".DS_Store"), nullptr);
  EXPECT_NE(std::find(manifest.ignorePatterns.begin(), manifest.ignorePatterns.end(), "*.tmp"),
            manifest.ignorePatterns.end());

  // Written after the history began, and verify is given no patterns, so only those recorded in
  // the history can keep this file from being reported as new.
  Write(mTemp / "A001/CLIPS/C002.tmp", "more scratch");
  for (int round = 0; round < 2; ++round) {  // verify's generation keeps the patterns too
    const InPlaceReport report = VerifyInPlace(On(Card()), nullptr, nullptr);
    EXPECT_EQ(report.Count(FileStatus::kNew), 0u) << "round " << round;
    EXPECT_EQ(report.Count(FileStatus::kVerified), 3u);
  }
}

TEST_F(InPlaceTest, DiffHashesNothingAndWritesNothing) {
  ASSERT_TRUE(Create(On(Card())).Succeeded());
  Write(mTemp / "A001/CLIPS/C001.MXF", "changed, and diff cannot tell");
  fs::remove(mTemp / "A001/AUDIO/C001.WAV");
  Write(mTemp / "A001/AUDIO/C002.WAV", "new");
  const InPlaceReport report = DiffInPlace(On(Card()), nullptr);
  // Comparing the whole map also shows what diff leaves out: the changed C001.MXF and the
  // untouched C002.MXF are both present on disk, so neither is listed.
  EXPECT_EQ(Statuses(report),
            (std::map<std::string, FileStatus>{{"AUDIO/C001.WAV", FileStatus::kMissing},
                                               {"AUDIO/C002.WAV", FileStatus::kNew}}));
  for (const FileResult& file : report.files) EXPECT_TRUE(file.hashes.Formats().Empty());
  EXPECT_FALSE(report.Succeeded());
  EXPECT_EQ(LoadHistory(Card()).Generations().size(), 1u);
}

TEST_F(InPlaceTest, GenerationsAreDescribedWithTheirRecordsByAction) {
  ASSERT_TRUE(Create(On(Card())).Succeeded());
  Write(mTemp / "A001/CLIPS/C001.MXF", "clip onE");
  VerifyInPlace(On(Card()), nullptr, nullptr);
  std::string error;
  const auto generations = DescribeGenerations(Card(), &error);
  ASSERT_TRUE(generations) << error;
  ASSERT_EQ(generations->size(), 2u);
  const GenerationSummary& first = (*generations)[0];
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(first.Files(HashAction::kOriginal), 3u);
  EXPECT_EQ(first.directories, 2u);
  EXPECT_TRUE(first.rootHash);
  EXPECT_EQ(first.creator.toolName, "test");
  const GenerationSummary& second = (*generations)[1];
  EXPECT_EQ(second.Files(HashAction::kVerified), 2u);
  EXPECT_EQ(second.Files(HashAction::kFailed), 1u);
  // Create recorded a root hash for the first generation; the one verify appended has none.
  EXPECT_FALSE(second.rootHash);

  const auto single = DescribeGenerations(Card() + "/ascmhl/" + first.fileName, &error);
  ASSERT_TRUE(single) << error;
  ASSERT_EQ(single->size(), 1u);
  // Read by its own path, the manifest gets sequence 0, although the same file is number 1 when
  // the whole history is described.
  EXPECT_EQ((*single)[0].sequence, 0u);
  EXPECT_EQ((*single)[0].Files(HashAction::kOriginal), 3u);
}

TEST_F(InPlaceTest, RefusesWhatItCannotWorkOn) {
  Write(mTemp / "loose.mhl", "not a manifest");
  struct Case {
    const char* what;
    std::string target, scope;
    bool create;
    std::string named;  // what the failure must name
  };
  // Each row is refused for its own reason, and the last column is the path the message must
  // contain, so an empty or general message fails. The `create` flag picks the operation; the
  // remaining rows go through verify.
  const std::vector<Case> cases = {
      {"missing target", mTemp / "nowhere", "", false, mTemp / "nowhere"},
      {"verify without a history", Card(), "", false, Card()},
      {"a scope with a folder", Card(), mTemp.Path().string(), false, Card()},
      {"create on a file", mTemp / "loose.mhl", "", true, mTemp / "loose.mhl"},
      {"a manifest that does not read", mTemp / "loose.mhl", "", false, mTemp / "loose.mhl"},
  };
  for (const Case& c : cases) {
    InPlaceOptions options = On(c.target);
    options.scope = c.scope;
    const InPlaceReport report = c.create ? CreateInPlace(options, nullptr, nullptr)
                                          : VerifyInPlace(options, nullptr, nullptr);
    EXPECT_FALSE(report.Succeeded()) << c.what;
    EXPECT_NE(report.failure.find(c.named), std::string::npos) << c.what << ": " << report.failure;
    EXPECT_TRUE(report.manifestPath.empty()) << c.what;
  }
  // Verifying a card that has no history is refused without starting one.
  EXPECT_FALSE(fs::exists(mTemp / "A001/ascmhl"));
  std::string error;
  EXPECT_FALSE(DescribeGenerations(Card(), &error));
  EXPECT_NE(error.find(Card()), std::string::npos) << error;
}

}  // namespace
