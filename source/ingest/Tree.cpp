// The walk holds one descriptor per folder on the way down and opens each
// folder from its parent's, so a path's length never reaches the system;
// everything is looked at with AT_SYMLINK_NOFOLLOW and only folders are
// ever opened. The stack is explicit: depth costs memory, not the stack.

#include "ingest/Tree.h"
#include "ingest/FileHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace KEO::Ingest {
namespace {

using Descriptor = detail::FileHandle;

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// strerror_r comes in two forms; either answers with the text.
[[maybe_unused]] const char* ReasonText(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* ReasonText(const char* text, const char*) { return text; }

std::string Reason(int error) {
  char buffer[256] = "unknown error";
  return ReasonText(strerror_r(error, buffer, sizeof buffer), buffer);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kSpecial;
}

std::string ChildPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + '/' + name;
}

struct Child {
  std::string name;
  TreeEntry entry;
};

// One folder on the way down: its descriptor, and its children not yet visited.
struct Level {
  Descriptor folder;
  std::vector<Child> children;  // in byte order of their names
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(const IgnoreRules& rules, TreeListing* listing) : mRules(rules), mListing(*listing) {}

  // The children of the folder open at `folder` (path `path`) that the rules
  // keep, examined and sorted: 0, or the errno of a folder that cannot be
  // read at all. A read that fails part way is a problem of the folder.
  int ReadFolder(int folder, const std::string& path, std::vector<Child>* children) {
    // The stream takes a copy: the folder's own descriptor stays open to
    // examine and open the children by.
    Descriptor copy(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy.Valid()) return errno;
    Directory directory(fdopendir(copy.Get()));
    if (!directory) return errno;
    copy.Release();
    for (;;) {
      errno = 0;
      const dirent* item = readdir(directory.get());
      if (item == nullptr) break;
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      AddChild(folder, ChildPath(path, name), name, children);
    }
    if (errno != 0) mListing.problems.push_back({path, Reason(errno)});
    std::sort(children->begin(), children->end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return 0;
  }

  // 0, or the errno of a root that cannot be read.
  int Run(Descriptor root) {
    std::vector<Level> stack(1);
    stack.back().folder = std::move(root);
    if (const int error = ReadFolder(stack.back().folder.Get(), "", &stack.back().children))
      return error;
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.children.size()) {
        stack.pop_back();
        continue;
      }
      Child& child = level.children[level.next++];
      const EntryKind kind = child.entry.kind;
      if (kind == EntryKind::kLink || kind == EntryKind::kSpecial) {
        mListing.skipped.push_back(std::move(child.entry));
        continue;
      }
      mListing.entries.push_back(child.entry);
      if (kind == EntryKind::kFolder) Enter(level.folder.Get(), child, &stack);
    }
    return 0;
  }

 private:
  void AddChild(int folder, std::string path, const std::string& name,
                std::vector<Child>* children) {
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      mListing.problems.push_back({std::move(path), Reason(errno)});
      return;
    }
    const EntryKind kind = KindOf(status.st_mode);
    if (mRules.Ignores(path, kind == EntryKind::kFolder)) return;
    TreeEntry entry;
    entry.path = std::move(path);
    entry.kind = kind;
    // A folder's own size says nothing of its content.
    entry.size = kind == EntryKind::kFolder ? 0 : static_cast<std::uint64_t>(status.st_size);
    entry.modifiedSeconds = status.st_mtim.tv_sec;
    entry.modifiedNanoseconds = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
    children->push_back({name, std::move(entry)});
  }

  // Opens a sub-folder from its parent's descriptor and stacks it; a folder
  // that will not open or read is a problem, and the walk goes on without it.
  void Enter(int parent, const Child& child, std::vector<Level>* stack) {
    Descriptor folder(openat(parent, child.name.c_str(), kFolderFlags));
    std::vector<Child> children;
    const int error =
        folder.Valid() ? ReadFolder(folder.Get(), child.entry.path, &children) : errno;
    if (error != 0) {
      mListing.problems.push_back({child.entry.path, Reason(error)});
      return;
    }
    Level level;
    level.folder = std::move(folder);
    level.children = std::move(children);
    stack->push_back(std::move(level));
  }

  const IgnoreRules& mRules;
  TreeListing& mListing;
};

}  // namespace

bool ListTree(const std::string& root, const IgnoreRules& rules, TreeListing* listing,
              std::string* error) {
  *listing = TreeListing();
  // The root is the caller's choice: a link to it is followed.
  Descriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    if (error != nullptr) *error = Reason(errno);
    return false;
  }
  if (const int failure = Walk(rules, listing).Run(std::move(folder))) {
    if (error != nullptr) *error = Reason(failure);
    return false;
  }
  return true;
}

}  // namespace KEO::Ingest
