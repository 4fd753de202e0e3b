// Tree listing on real temporary trees: order, kinds, sizes and times; links
// (dangling, looping, to folders), FIFOs; names of any bytes; an unreadable
// folder; a path longer than PATH_MAX; ignored folders left unopened. As root
// the permission cases run in a child that has become nobody, since root
// reads every folder.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/Tree.h"

namespace {

using KEO::Ingest::EntryKind;
using KEO::Ingest::IgnoreRules;
using KEO::Ingest::ListTree;
using KEO::Ingest::TreeListing;

// Removes `name` below the folder open at `parent`, descriptor by
// descriptor, so that neither depth nor a folder without rights stops it.
void RemoveBelow(int parent, const char* name) {
  struct stat status;
  // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a folder is unlinked below and its
  // target is left alone. A name that can't be examined is passed over silently.
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // A folder left with mode 0, as "locked" is in a test below, could not be opened or emptied by
    // an ordinary user, so its owner gets full rights back first.
    fchmodat(parent, name, 0700, 0);
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
      // closedir also closes the descriptor given to fdopendir. The duplicate goes to the stream,
      // so `folder` stays open for the calls on the children.
      if (DIR* directory = fdopendir(dup(folder))) {
        // Names are gathered before anything is removed, so the stream never reads a folder that
        // is changing. It is closed before going deeper, which leaves one open descriptor per
        // level instead of two.
        std::vector<std::string> names;
        while (const dirent* item = readdir(directory))
          if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
            names.push_back(item->d_name);
        closedir(directory);
        for (const std::string& child : names) RemoveBelow(folder, child.c_str());
      }
      close(folder);
    }
    // Only an empty folder can be removed this way, so this has to follow the loop over the
    // children.
    unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    unlinkat(parent, name, 0);
  }
}

// A fresh folder that anyone may read, with everything in it removed at the end.
class TempTree {
 public:
  TempTree() {
    std::string pattern =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/keo-tree-XXXXXX";
    // mkdtemp overwrites the six X's in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
    // mkdtemp creates the folder with mode 0700, which would shut out the child that runs as
    // nobody.
    chmod(mPath.c_str(), 0755);
    mFd = open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~TempTree() {
    // RemoveBelow wants an open parent and a single name: "/tmp/keo-tree-ab12cd" splits into
    // "/tmp" and "keo-tree-ab12cd". The constructor's "/keo-tree-" guarantees a slash.
    const std::size_t slash = mPath.rfind('/');
    const int parent = open(mPath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveBelow(parent, mPath.c_str() + slash + 1);
    close(parent);
    close(mFd);
  }
  // A copy would remove the folder and close the descriptor a second time.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Path() const { return mPath; }
  // Borrowed: the tree closes it, so a caller that needs to close its descriptor takes a dup.
  int Fd() const { return mFd; }

  void Folder(const std::string& path, mode_t mode = 0755) const {
    ASSERT_EQ(mkdirat(mFd, path.c_str(), 0755), 0) << path;
    // mkdirat's mode is cut by the umask; setting it again makes it exact. A failed ASSERT leaves
    // only this helper, and the calling test carries on.
    ASSERT_EQ(fchmodat(mFd, path.c_str(), mode, 0), 0) << path;
  }
  void File(const std::string& path, const std::string& content = "") const {
    // O_EXCL makes a name used twice fail the test instead of reopening the first file.
    const int fd = openat(mFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  void Link(const std::string& path, const std::string& target) const {
    // The target is stored as text and need not exist, which is what allows dangling links and a
    // loop whose second half is made later.
    ASSERT_EQ(symlinkat(target.c_str(), mFd, path.c_str()), 0) << path;
  }
  void Fifo(const std::string& path) const {
    ASSERT_EQ(mkfifoat(mFd, path.c_str(), 0644), 0) << path;
  }
  void Modified(const std::string& path, std::int64_t seconds, long nanoseconds) const {
    // The first element is the access time, left as it is by UTIME_OMIT; only the modification
    // time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(mFd, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

 private:
  std::string mPath;
  int mFd = -1;
};

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile:
      return "file";
    case EntryKind::kFolder:
      return "folder";
    case EntryKind::kLink:
      return "link";
    case EntryKind::kSpecial:
      return "special";
  }
  return "?";
}

// The listing as lines, easy to compare whole.
std::vector<std::string> Lines(const TreeListing& listing) {
  // Three groups follow each other, each in the listing's own order, so a skipped entry deep in
  // the tree still comes after every listed one.
  std::vector<std::string> lines;
  for (const auto& entry : listing.entries)
    lines.push_back(std::string(KindName(entry.kind)) + " " + entry.path);
  for (const auto& entry : listing.skipped)
    lines.push_back("skipped " + std::string(KindName(entry.kind)) + " " + entry.path);
  for (const auto& problem : listing.problems)
    lines.push_back("problem " + problem.path + ": " + problem.reason);
  return lines;
}

std::vector<std::string> ListLines(const std::string& root,
                                   const IgnoreRules& rules = IgnoreRules()) {
  TreeListing listing;
  std::string error;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(ListTree(root, rules, &listing, &error)) << error;
  return Lines(listing);
}

// The lines of a listing of `tree` made without root's rights: as nobody in
// a child process when running as root (its folder reached before the
// rights are given up), else here.
std::vector<std::string> ListLinesWithoutPrivilege(const TempTree& tree, const IgnoreRules& rules) {
  // Without root, the mode bits already bind this process and no child is needed.
  if (geteuid() != 0) return ListLines(tree.Path(), rules);
  int channel[2];
  if (pipe(channel) != 0) return {"pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string text;
    // The order matters: the folder is entered while root can still pass any parent folder, and
    // the user id goes last because without root the groups could no longer be changed. The
    // listing then starts from ".".
    if (fchdir(tree.Fd()) == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
        setuid(65534) == 0) {
      TreeListing listing;
      std::string error;
      if (ListTree(".", rules, &listing, &error))
        for (const std::string& line : Lines(listing)) text += line + '\n';
      else
        text = "root failed: " + error + '\n';
    } else {
      text = "could not become nobody\n";
    }
    const bool written =
        write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit ends the child here. Returning would run the rest of the test twice, and the child's
    // copy of the TempTree would try to remove the tree the parent still uses.
    _exit(written ? 0 : 1);
  }
  // While the parent holds a write end, read never reports the end of the data and the loop below
  // would hang.
  close(channel[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid: a child with more text than the pipe holds would block in
  // write while the parent waited for it.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  // Every line ends in a newline, so none is lost at the end: "a\nb\n" yields "a" from 0 to 1 and
  // "b" from 2 to 3. A name containing a newline would be split, so such names are tested through
  // ListLines.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(TreeTest, FoldersComeBeforeTheirContentsAndNamesInByteOrder) {
  TempTree tree;
  tree.Folder("a");
  tree.Folder("a/c");
  tree.File("a/c/d.txt", "four");
  tree.File("a/z.txt");
  tree.File("a.txt", "twelve bytes");
  tree.File("b.txt");
  tree.Folder("B");
  tree.Modified("a.txt", 1700000000, 123456789);

  TreeListing listing;
  std::string error;
  ASSERT_TRUE(ListTree(tree.Path(), IgnoreRules(), &listing, &error)) << error;
  // "B" (0x42) sorts before "a" (0x61). Order is decided name by name within a folder: "a"
  // precedes "a.txt", and its contents follow it at once, although as whole paths "a.txt" would
  // sort before "a/z.txt" ('.' is 0x2E, '/' is 0x2F).
  EXPECT_EQ(Lines(listing),
            (std::vector<std::string>{"folder B", "folder a", "folder a/c", "file a/c/d.txt",
                                      "file a/z.txt", "file a.txt", "file b.txt"}));
  EXPECT_EQ(listing.entries[3].size, 4u);
  EXPECT_EQ(listing.entries[5].size, 12u);
  EXPECT_EQ(listing.entries[5].modifiedSeconds, 1700000000);
  EXPECT_EQ(listing.entries[5].modifiedNanoseconds, 123456789u);
  EXPECT_EQ(listing.entries[0].size, 0u) << "a folder has no size of its own";
}

// A FIFO opened would block the test; a link followed would list "to-a/..."
// or loop.
TEST(TreeTest, LinksAndSpecialFilesAreSkippedUnopened) {
  TempTree tree;
  tree.Folder("a");
  tree.File("a/x");
  tree.Link("to-a", "a");
  tree.Link("to-x", "a/x");
  tree.Link("dangling", "nowhere");
  tree.Link("loop1", "loop2");
  tree.Link("loop2", "loop1");
  tree.Fifo("a/pipe");
  EXPECT_EQ(
      ListLines(tree.Path()),
      (std::vector<std::string>{"folder a", "file a/x", "skipped special a/pipe",
                                "skipped link dangling", "skipped link loop1", "skipped link loop2",
                                "skipped link to-a", "skipped link to-x"}));
}

TEST(TreeTest, NamesAreKeptAsTheirBytes) {
  TempTree tree;
  tree.File("new\nline");
  tree.File("back\\slash");
  tree.File("\xff\xfe");
  tree.Folder("caf\xc3\xa9");
  tree.File("caf\xc3\xa9/x");
  // The name starting with 0xff comes last, so bytes compare as unsigned; as signed chars it would
  // come first. It is not valid UTF-8 either, and must come through unchanged.
  EXPECT_EQ(ListLines(tree.Path()),
            (std::vector<std::string>{"file back\\slash", "folder caf\xc3\xa9",
                                      "file caf\xc3\xa9/x", "file new\nline", "file \xff\xfe"}));
}

TEST(TreeTest, UnreadableFolderIsAProblemAndTheWalkGoesOn) {
  TempTree tree;
  tree.Folder("a");
  tree.File("a/x");
  tree.Folder("locked");
  tree.File("locked/secret");
  tree.Folder("z");
  tree.File("z/y");
  // Rights are taken away only now, because an ordinary user could not have created
  // "locked/secret" afterwards.
  ASSERT_EQ(fchmodat(tree.Fd(), "locked", 0, 0), 0);
  // The locked folder is still listed as an entry; only its contents are missing, and the problem
  // names it.
  EXPECT_EQ(ListLinesWithoutPrivilege(tree, IgnoreRules()),
            (std::vector<std::string>{"folder a", "file a/x", "folder locked", "folder z",
                                      "file z/y", "problem locked: Permission denied"}));
}

// An ignored folder is never opened: locked, it would be a problem if it were.
TEST(TreeTest, IgnoredEntriesAreLeftOutAndIgnoredFoldersUnopened) {
  TempTree tree;
  tree.File(".DS_Store");
  tree.Folder("ascmhl");
  tree.File("ascmhl/0001.mhl");
  tree.Folder("Cache");
  tree.File("Cache/index");
  tree.Folder("Clips");
  tree.File("Clips/A001.mov");
  tree.File("Clips/A001.tmp");
  tree.File("Clips/.DS_Store");
  tree.Link("Clips/link.tmp", "A001.mov");
  ASSERT_EQ(fchmodat(tree.Fd(), "Cache", 0, 0), 0);
  ASSERT_EQ(fchmodat(tree.Fd(), "ascmhl", 0, 0), 0);
  // Only two rules are added, yet ".DS_Store" and "ascmhl" are expected to be absent too: a
  // default IgnoreRules already covers them. "Clips/link.tmp" shows that an ignored link isn't
  // even reported as skipped.
  IgnoreRules rules;
  rules.Add("Cache/");
  rules.Add("*.tmp");
  EXPECT_EQ(ListLinesWithoutPrivilege(tree, rules),
            (std::vector<std::string>{"folder Clips", "file Clips/A001.mov"}));
}

TEST(TreeTest, PathsLongerThanPathMax) {
  TempTree tree;
  // 250 bytes stays below the usual limit of 255 for one name. Twenty of them with 19 slashes make
  // 5019 bytes, and "/deep.txt" brings it to 5028, past Linux's PATH_MAX of 4096.
  const std::string name(250, 'd');
  std::string path;
  // The loop closes each folder once the next is open; the dup keeps it from closing the tree's
  // own descriptor. Going down one name at a time is needed because a system call refuses the
  // whole path.
  int folder = dup(tree.Fd());
  for (int depth = 0; depth < 20; ++depth) {
    ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    ASSERT_GE(folder = next, 0);
    path += (path.empty() ? "" : "/") + name;
  }
  const int file = openat(folder, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(write(file, "xyz", 3), 3);
  close(file);
  close(folder);

  TreeListing listing;
  std::string error;
  ASSERT_TRUE(ListTree(tree.Path(), IgnoreRules(), &listing, &error)) << error;
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(listing.problems.empty()) << listing.problems.front().reason;
  // Twenty folders and the one file.
  ASSERT_EQ(listing.entries.size(), 21u);
  EXPECT_EQ(listing.entries.back().path, path + "/deep.txt");
  EXPECT_GT(listing.entries.back().path.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(listing.entries.back().size, 3u);
}

TEST(TreeTest, RootThatIsNoFolderFailsWithTheReason) {
  TempTree tree;
  tree.File("file");
  tree.Folder("real");
  tree.File("real/x");
  tree.Link("link", "real");
  const struct {
    std::string root;
    const char* reason;
  } kRoots[] = {
      {tree.Path() + "/missing", "No such file or directory"},
      {tree.Path() + "/file", "Not a directory"},
  };
  for (const auto& test : kRoots) {
    TreeListing listing;
    // Planted beforehand to show that a failed call also clears what the listing held.
    listing.problems.push_back({"stale", "stale"});
    std::string error;
    EXPECT_FALSE(ListTree(test.root, IgnoreRules(), &listing, &error)) << test.root;
    EXPECT_EQ(error, test.reason);
    EXPECT_TRUE(listing.problems.empty() && listing.entries.empty());
  }
  // The path is "x", not "link/x": entries are named relative to the root.
  EXPECT_EQ(ListLines(tree.Path() + "/link"), (std::vector<std::string>{"file x"}))
      << "a link given as the root is followed";
}

}  // namespace
