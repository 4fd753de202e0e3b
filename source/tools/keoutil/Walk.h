// One folder of a walk as a plug-in lists it with KEOVolume: a volume of the
// walk's top is moved into the folder with ChangeDir, its entries are listed
// with GetFirstFile/GetNextFile, and each entry's date (GetModificationDate)
// is asked later, on a volume entered into the same folder. Whoever drives
// the walk (ScanPipeline.h) lists one folder at a time on each of its
// threads, each with a volume of its own, and holds only the folders still
// to be listed or printed, so memory follows the width of the folders and
// the depth, never the size of the tree.
//
// The library says only whether a name is a folder; the kind of each entry
// comes from the system, asked about the native folder (fstatat), so that
// links, FIFOs, sockets and devices are told apart without opening them.
// A link to a folder is listed and not entered unless links are followed;
// a folder met again below itself (by device and inode) is a loop, reported
// and not entered. A link that reaches nothing is listed as a link, and is
// a problem only of a walk that follows links.
//
//   FolderLister lister(options, '/');
//   std::vector<FolderPlace> inner;
//   WalkFolder folder = lister.List(volume, FolderPlace::Top("/mnt/card/"), &inner);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOVolume.h"

namespace keoutil {

enum class EntryKind {
  kFile,
  kDirectory,
  kSymlink,
  kFifo,
  kSocket,
  kCharDevice,
  kBlockDevice,
  kUnknown,
};

// "file", "directory", "symlink", "fifo", "socket", "char-device",
// "block-device" or "unknown".
const char* KindName(EntryKind kind);

struct WalkEntry {
  // Where the folder's `names` hold the name as the library listed it.
  std::size_t nameOffset = 0;
  std::string nativeName;
  EntryKind kind = EntryKind::kUnknown;
  // What a link reaches; kUnknown when it reaches nothing, `linkError`
  // then holding the system's reason (0 when the walk has no native path).
  EntryKind target = EntryKind::kUnknown;
  int linkError = 0;
  // The size of the file or of what a link reaches, as the walk saw it; 0
  // when it does not know.
  unsigned long long size = 0;

  // A regular file, or a link to one: reading it cannot block, and there
  // is something to read.
  bool Identifiable() const;
  // A link that reaches nothing the system can name.
  bool Dangling() const { return kind == EntryKind::kSymlink && linkError != 0; }
};

// What examining an entry finds, left to the threads that identify the
// files, since a walk of small files would spend most of its time on it.
struct EntryDetails {
  tevInt64 modified = 0;  // GetModificationDate
  std::string url;        // MakeURLPathFromFilePath; empty for a folder
};

struct WalkProblem {
  std::string path;  // native
  std::string reason;
  tevResult code;  // the library's; S_OK when the library was not asked
};

struct WalkFolder {
  std::string path;  // native, with a separator at the end
  bool listed = false;  // false: nothing could be read; see the problems
  std::vector<WalkEntry> entries;
  std::vector<WalkProblem> problems;
  // The library's path of the folder, with its separator at the end, and
  // the entries' names as it listed them, each zero-terminated: UTF-16, one
  // block each however many entries there are.
  std::vector<unsigned short> libraryPath;
  std::vector<unsigned short> names;

  // The library's name of `entry`, zero-terminated.
  const unsigned short* Name(const WalkEntry& entry) const {
    return names.data() + entry.nameOffset;
  }
  // The library's path of `entry`: the folder's path and the name; on any
  // thread, as it shares nothing.
  KEO::KEOString LibraryPath(const WalkEntry& entry) const;
  // The date of `entry`, read in `volume` (a volume in this folder; none: no
  // date), and the URL of `path`, its LibraryPath. Throws the library's
  // failures.
  EntryDetails Details(const WalkEntry& entry, const KEO::KEOVolume* volume,
                       const KEO::KEOString& path) const;
};

struct WalkOptions {
  std::string pattern = "*";  // the entries listed; folders are walked whatever their names
  bool recursive = false;
  bool follow = false;  // enter links to folders
};

struct FolderId {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Where a folder of the walk is, for whichever thread lists it.
struct FolderPlace {
  // The library's path below the top of the walk (each name followed by
  // the separator), zero-terminated; only the zero for the top.
  std::vector<unsigned short> below = {0};
  // The native path with a separator at the end; empty for a share the
  // tool cannot reach itself (kinds then come from DirExists alone).
  std::string native;
  // The folders above, from the top, each with the length of its native
  // path: a folder among them met again is a loop.
  std::vector<std::pair<FolderId, std::size_t>> ancestors;

  static FolderPlace Top(std::string native) {
    FolderPlace top;
    top.native = std::move(native);
    return top;
  }
};

class FolderLister {
 public:
  // `separator`: the unit that ends each name of the library's paths.
  FolderLister(WalkOptions options, unsigned short separator)
      : mOptions(std::move(options)), mSeparator(separator) {}

  // Moves `volume` (a volume of the walk's top, used by this thread alone)
  // into `place` and lists it. With a recursive walk, the sub-folders to
  // walk go to `inner` in listing order. A failure of the library, or of
  // memory, is a problem of the folder.
  WalkFolder List(KEO::KEOVolume& volume, const FolderPlace& place,
                  std::vector<FolderPlace>* inner) const;

 private:
  WalkFolder ListEntered(KEO::KEOVolume& volume, const FolderPlace& place,
                         std::vector<FolderPlace>* inner) const;
  bool Enters(const WalkEntry& entry) const;

  const WalkOptions mOptions;
  const unsigned short mSeparator;
};

// Moves `volume`, a volume of the walk's top, into the folder `below`
// names (FolderPlace::below); false when the library refuses.
bool EnterFolder(KEO::KEOVolume& volume, const std::vector<unsigned short>& below);

}  // namespace keoutil
