// Directory hashes: a tree with nested, empty and non-ASCII folders and files
// against an independent Python computation of the ASC MHL rules in every
// format, the hash of hashes on its own, and what the content and structure
// hashes must and must not notice.

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/DirectoryHash.h"

namespace {

using KEO::Ingest::DirectoryHashValue;
using KEO::Ingest::HashFormat;
using KEO::Ingest::TreeHashes;
using Files = std::map<std::string, std::string>;
using Folders = std::set<std::string>;

// Each file's content is its own path, so its hash is this.
std::string FileHash(HashFormat format, const std::string& path) {
  return KEO::Ingest::HashBytes(format, path.data(), path.size());
}

Files HashedFiles(HashFormat format, const std::vector<std::string>& paths) {
  Files files;
  for (const std::string& path : paths) files[path] = FileHash(format, path);
  return files;
}

const std::vector<std::string> kFilePaths = {
    "A001.mov",
    "Clips/B002.mov",
    "Clips/Day1/C003.mov",
    "Clips/Day1/\u00dcn\u00efc\u00f8d\u00e9 \u00e9.wav",
    "Sound/\u65e5\u672c\u8a9e.wav",
    "Sound/a.wav",
    "Sound/Z.wav",
};
// "Empty2" is implied by its empty sub-folder; "Clips" and "Sound" are named twice.
const Folders kFolders = {"Clips", "Clips/Day1", "Clips/Empty", "Sound", "Empty2/Nested"};

// The expected values, from Debian's python3 with python3-xxhash, written
// from the rules alone:
//   A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
//   def c4text(digest):
//       n = int.from_bytes(digest, 'big'); s = ''
//       while n: n, r = divmod(n, 58); s = A[r] + s
//       return 'c4' + s.rjust(88, '1')
//   def c4bytes(text):
//       n = 0
//       for ch in text[2:]: n = n * 58 + A.index(ch)
//       return n.to_bytes(64, 'big')
//   H = {'md5': lambda d: hashlib.md5(d).hexdigest(), 'sha1': lambda d:
//   hashlib.sha1(d).hexdigest(),
//        'xxh64': lambda d: xxhash.xxh64(d).hexdigest(), 'xxh3': lambda d:
//        xxhash.xxh3_64(d).hexdigest(), 'xxh128': lambda d: xxhash.xxh3_128(d).hexdigest(), 'c4':
//        lambda d: c4text(hashlib.sha512(d).digest())}
//   def tobytes(f, t): return c4bytes(t) if f == 'c4' else bytes.fromhex(t)
//   def hoh(f, l): return H[f](b''.join(tobytes(f, t) for t in sorted(l)))
//   files = [the paths above]; folders = {the folders above}
//   for p in files + list(folders):
//       parts = p.split('/')
//       for i in range(1, len(parts)): folders.add('/'.join(parts[:i]))
//   def parent(p): return p.rsplit('/', 1)[0] if '/' in p else ''
//   def name(p): return p.rsplit('/', 1)[-1]
//   def tree(f):
//       out = {}
//       for d in sorted(folders | {''}, key=lambda p: -p.count('/') - (p != '')):
//           content, structure = [], []
//           for p in files:
//               if parent(p) == d:
//                   h = H[f](p.encode()); content.append(h)
//                   structure.append(H[f](name(p).encode() + tobytes(f, h)))
//           for s in folders:
//               if parent(s) == d:
//                   c, st = out[s]; content.append(c)
//                   structure.append(H[f](name(s).encode() + tobytes(f, st)))
//           out[d] = (hoh(f, content), hoh(f, structure))
//       return out
//   print(tree('xxh64')); print(tree(f)[''] for every format)
const struct {
  const char* path;
  const char* content;
  const char* structure;
} kXxh64Folders[] = {
    {"Clips", "44567e9dce3209cc", "9e499d5fbeabf1cb"},
    {"Clips/Day1", "71e733ad009dc48c", "0bc95a8002ef49fc"},
    {"Clips/Empty", "ef46db3751d8e999", "ef46db3751d8e999"},
    {"Empty2", "f1d7771e64cb3720", "7d5877ad79d16907"},
    {"Empty2/Nested", "ef46db3751d8e999", "ef46db3751d8e999"},
    {"Sound", "45d6f0124a35ba18", "9c3cb3250983ebbd"},
};

const struct {
  HashFormat format;
  const char* content;
  const char* structure;
} kRoots[] = {
    {HashFormat::kC4,
     "c43PB52sZPss6owCWLdsYkRgBJDAtPRqpoX5mhDqvjkvY2vC1obh4Xi4xQ2P63o5pZJqRbT6nkFrzNY2T5upBNxytv",
     "c41xn9TmGDHaJMM6LNTwpDMpfJ1rTkaXyjZDnYq26KjnLMVZcjJYp3wpiyjsUb8ZqJft9vWs48FwhLWZorPNfi7RgX"},
    {HashFormat::kMd5, "6293c2347e9cec6aa0558dfbe28422b5", "af7482d8db27bd5366deaf129ea20186"},
    {HashFormat::kSha1, "d8bf915beb89c9d470d9d675a60827ebc65abf63",
     "b48660e6966ec10244b15e559b3489276dd34fae"},
    {HashFormat::kXxh128, "f4066c4436213a26a8c85a942c03951c", "47bd0d2f78c0dd4a54ba2e579fb60858"},
    {HashFormat::kXxh3, "805a64769053860d", "5e478b1f750aedc7"},
    {HashFormat::kXxh64, "d3c1905a9efba1cf", "086e98d4b16d7198"},
};

TEST(DirectoryHashTest, TreeMatchesAnIndependentComputationInEveryFormat) {
  const TreeHashes xxh64 = KEO::Ingest::HashTree(
      HashFormat::kXxh64, HashedFiles(HashFormat::kXxh64, kFilePaths), kFolders);
  ASSERT_EQ(xxh64.folders.size(), std::size(kXxh64Folders));
  for (const auto& folder : kXxh64Folders) {
    const auto found = xxh64.folders.find(folder.path);
    ASSERT_NE(found, xxh64.folders.end()) << folder.path;
    EXPECT_EQ(found->second.content, folder.content) << folder.path;
    EXPECT_EQ(found->second.structure, folder.structure) << folder.path;
  }
  for (const auto& root : kRoots) {
    const TreeHashes tree =
        KEO::Ingest::HashTree(root.format, HashedFiles(root.format, kFilePaths), kFolders);
    EXPECT_EQ(tree.root.content, root.content) << KEO::Ingest::HashFormatName(root.format);
    EXPECT_EQ(tree.root.structure, root.structure) << KEO::Ingest::HashFormatName(root.format);
  }
}

TEST(DirectoryHashTest, EmptyFolderHashesNoBytes) {
  for (HashFormat format : KEO::Ingest::kAllHashFormats) {
    const std::string empty = KEO::Ingest::HashBytes(format, "", 0);
    const DirectoryHashValue value = KEO::Ingest::HashDirectory(format, {});
    EXPECT_EQ(value.content, empty);
    EXPECT_EQ(value.structure, empty);
    const TreeHashes tree = KEO::Ingest::HashTree(format, {}, {});
    EXPECT_EQ(tree.root.content, empty);
    EXPECT_TRUE(tree.folders.empty());
  }
}

TEST(DirectoryHashTest, HashOfHashesSortsAndKeepsEveryEntry) {
  // python3 -c 'import xxhash; print(xxhash.xxh64(bytes.fromhex(
  //   "0000000000000001ef46db3751d8e999")).hexdigest())'   and with "ef46...e999" twice
  EXPECT_EQ(KEO::Ingest::HashOfHashes(HashFormat::kXxh64, {"ef46db3751d8e999", "0000000000000001"}),
            "68210b2fa9928071");
  EXPECT_EQ(KEO::Ingest::HashOfHashes(HashFormat::kXxh64, {"0000000000000001", "ef46db3751d8e999"}),
            "68210b2fa9928071");
  EXPECT_EQ(KEO::Ingest::HashOfHashes(HashFormat::kXxh64, {"ef46db3751d8e999", "ef46db3751d8e999"}),
            "cf4b060700272aa6");
}

TEST(DirectoryHashTest, MalformedHashIsRefusedByName) {
  try {
    KEO::Ingest::HashTree(HashFormat::kXxh64, {{"Clips/A.mov", "EF46DB3751D8E999"}}, {});
    FAIL() << "an upper-case hash was taken";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("EF46DB3751D8E999"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(KEO::Ingest::HashOfHashes(HashFormat::kMd5, {"ef46db3751d8e999"}),
               std::invalid_argument);
}

// What a change of the tree does to the hashes of the folder holding it.
TEST(DirectoryHashTest, ContentFollowsDataAndStructureFollowsNamesToo) {
  const HashFormat format = HashFormat::kXxh3;
  const Files base = HashedFiles(format, {"Clips/A.mov", "Clips/B.mov", "Other/C.mov"});
  const TreeHashes before = KEO::Ingest::HashTree(format, base, {});

  Files renamed = base;
  renamed["Clips/Renamed.mov"] = renamed.at("Clips/A.mov");
  renamed.erase("Clips/A.mov");
  Files changed = base;
  changed["Clips/A.mov"] = FileHash(format, "other data");
  Files moved = base;
  moved["Other/A.mov"] = moved.at("Clips/A.mov");
  moved.erase("Clips/A.mov");
  Files folderRenamed;
  for (const auto& [path, hash] : base)
    folderRenamed[path.rfind("Clips/", 0) == 0 ? "Takes/" + path.substr(6) : path] = hash;

  const struct {
    const char* change;
    const Files& files;
    const char* folder;
    bool contentChanges;
    bool structureChanges;
  } kChanges[] = {
      {"file renamed", renamed, "Clips", false, true},
      {"file's data changed", changed, "Clips", true, true},
      {"file moved out", moved, "Clips", true, true},
      {"file moved in", moved, "Other", true, true},
      {"sub-folder renamed", folderRenamed, "", false, true},
  };
  auto hashesOf = [](const TreeHashes& tree, const std::string& folder) {
    return folder.empty() ? tree.root : tree.folders.at(folder);
  };
  for (const auto& test : kChanges) {
    const TreeHashes after = KEO::Ingest::HashTree(format, test.files, {});
    const DirectoryHashValue old = hashesOf(before, test.folder);
    const DirectoryHashValue now = hashesOf(after, test.folder);
    EXPECT_EQ(old.content != now.content, test.contentChanges) << test.change;
    EXPECT_EQ(old.structure != now.structure, test.structureChanges) << test.change;
  }
  // The root notices any change below it in its content hash but a renamed
  // file only in its structure hash.
  const TreeHashes afterRename = KEO::Ingest::HashTree(format, renamed, {});
  EXPECT_EQ(afterRename.root.content, before.root.content);
  EXPECT_NE(afterRename.root.structure, before.root.structure);
}

// HashDirectory on children given directly agrees with the tree's own folders.
TEST(DirectoryHashTest, DirectoryOfChildrenAgreesWithTheTree) {
  const HashFormat format = HashFormat::kC4;
  const TreeHashes tree = KEO::Ingest::HashTree(format, HashedFiles(format, kFilePaths), kFolders);
  const std::vector<KEO::Ingest::DirectoryChild> rootChildren = {
      {"A001.mov", false, FileHash(format, "A001.mov"), {}},
      {"Clips", true, {}, tree.folders.at("Clips")},
      {"Empty2", true, {}, tree.folders.at("Empty2")},
      {"Sound", true, {}, tree.folders.at("Sound")},
  };
  const DirectoryHashValue root = KEO::Ingest::HashDirectory(format, rootChildren);
  EXPECT_EQ(root.content, tree.root.content);
  EXPECT_EQ(root.structure, tree.root.structure);
}

}  // namespace
