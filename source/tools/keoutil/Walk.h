// The walk of a folder tree as a plug-in makes it with KEOVolume: list the
// current directory (GetFirstFile/GetNextFile), enter each sub-folder with
// ChangeDir and leave it with ChangeDir(".."); each entry's date
// (GetModificationDate) is asked by the caller, on a volume of its own
// entered into the entry's folder. The levels are kept on the heap, so a deep tree
// costs no stack, and only the sub-folders still to be walked are held, so
// memory follows the width of the folders and the depth, never the size of
// the tree.
//
// The library says only whether a name is a folder; the kind of each entry
// comes from the system, asked about the native folder (fstatat), so that
// links, FIFOs, sockets and devices are told apart without opening them.
// A link to a folder is listed and not entered unless links are followed;
// a folder met again below itself (by device and inode) is a loop, reported
// and not entered.
//
//   FolderWalk walk(volume, "/mnt/card/", options);
//   walk.Run([](WalkFolder folder) { ...; return true; });
#pragma once

#include <functional>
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
  // The library's folder path and the name it listed: UTF-16, zero-terminated.
  std::vector<unsigned short> path;
  KEO::KEOString name;  // as the library listed it
  std::string nativeName;
  EntryKind kind = EntryKind::kUnknown;
  // What a link reaches; kUnknown when it reaches nothing.
  EntryKind target = EntryKind::kUnknown;
  // GetModificationDate and the URL are left to the threads that identify
  // the files (see AddDetails), since a walk of small files would spend
  // most of its time on them.
  tevInt64 modified = 0;
  std::string url;  // empty for a folder

  // A regular file, or a link that does not reach a folder, FIFO, socket or
  // device: reading it cannot block.
  bool Identifiable() const;
  // The path as a library string; on any thread, as it shares nothing.
  KEO::KEOString LibraryPath() const { return KEO::KEOString(path.data()); }
  // Sets `modified` from `folder`, a volume in the entry's folder (none: no
  // date), and the URL (MakeURLPathFromFilePath of `libraryPath`) of an
  // entry that is not a folder.
  void AddDetails(const KEO::KEOVolume* folder, const KEO::KEOString& libraryPath);
};

struct WalkProblem {
  std::string path;  // native
  std::string reason;
  tevResult code;
};

struct WalkFolder {
  std::string path;  // native, with a separator at the end
  // The library's path below the top of the walk (names joined by its
  // separator), zero-terminated; only the zero for the top.
  std::vector<unsigned short> below;
  bool listed = false;  // false: nothing could be read; see the problems
  std::vector<WalkEntry> entries;
  std::vector<WalkProblem> problems;
};

struct WalkOptions {
  std::string pattern = "*";  // the entries listed; folders are walked whatever their names
  bool recursive = false;
  bool follow = false;  // enter links to folders
};

class FolderWalk {
 public:
  // A walk from `volume`'s current directory, whose native path is
  // `nativeTop` (with a separator at the end). Without a native path (a
  // share the tool cannot reach itself) kinds come from DirExists alone.
  FolderWalk(KEO::KEOVolume& volume, std::string nativeTop, WalkOptions options);

  // Hands every folder to `visit` in walk order (a folder, then the walk of
  // each of its sub-folders in listing order) until `visit` returns false.
  // The volume is back in its starting directory at the end. Throws the
  // library's failures.
  void Run(const std::function<bool(WalkFolder)>& visit);

 private:
  struct FolderId {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FolderId& other) const {
      return device == other.device && inode == other.inode;
    }
  };
  struct SubFolder {
    KEO::KEOString name;
    std::string nativeName;
    FolderId id;
  };
  struct Level {
    std::vector<SubFolder> subfolders;
    std::size_t next = 0;
    std::size_t nativeLength = 0;
  };

  // The current directory's entries and problems, its sub-folders to walk
  // into `subfolders`; the directory becomes the innermost ancestor.
  WalkFolder List(std::vector<SubFolder>* subfolders);
  std::vector<KEO::KEOString> Names(const char* pattern);
  bool Enters(const WalkEntry& entry) const;
  // The length of the native path of the folder of the walk that `id`
  // names (the path is a prefix of the current one), or 0.
  std::size_t Ancestor(const FolderId& id) const;

  KEO::KEOVolume& mVolume;
  std::string mNative;
  const bool mHasNative;
  const WalkOptions mOptions;
  std::size_t mTopLength = 0;  // of the library's path of the top
  // The folders from the top to the current one, each with the length of
  // its native path.
  std::vector<std::pair<FolderId, std::size_t>> mAncestors;
};

}  // namespace keoutil
