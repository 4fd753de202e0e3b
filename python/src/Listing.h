// One folder listed, and its entries examined, as keoutil scan lists and
// examines them (the tool's Walk.cpp and ScanPipeline.cpp), in two steps that
// any thread can take: ListFolder names the entries and the sub-folders to
// walk, Examine finds an entry's date, URL and identifier. keoutil.scan runs
// both on threads of its own; keoutil.list_folder and keoutil.examine hand
// each step to Python on its own.
//
//   KEO::KEOVolume volume(folderText);                 // a volume in the folder
//   FolderListing listing = ListFolder(volume, "/mnt/card/", true, false, {});
//   EntryRecord record = Examine(&volume, listing.libraryPath, "/mnt/card/", listing.entries[0]);
//
// The kinds come from the system (fstatat on the open folder), so that links
// and special files are told apart without opening them; identifiers are
// read from regular files and links to them only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KEOUtilLib/KEOVolume.h"

namespace KEO::Python {

enum class Kind : std::uint8_t { kFile, kFolder, kLink, kOther, kNone };

// "file", "folder", "link", "other"; null for kNone.
const char* KindName(Kind kind);

struct FolderId {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The folders on the way down from the top of a walk, outermost first, each
// with the length of its native path (separator included): a folder met
// again among them is a loop.
using Ancestors = std::vector<std::pair<FolderId, std::size_t>>;

// What went wrong with a folder, or a loop back to one.
struct Problem {
  int error = 0;          // errno; 0 for a failure the library reported
  tevResult code = S_OK;  // the library's, when error is 0
  std::string message;
  std::string path;  // native
};

struct ListedEntry {
  std::vector<unsigned short> name;  // the library's units, zero-terminated
  std::string nativeName;
  Kind kind = Kind::kOther;
  Kind target = Kind::kNone;  // what a link reaches; kNone when nothing
  int linkError = 0;          // why a link reaches nothing
  std::uint64_t size = 0;     // of the file, or of what a link reaches
  FolderId id;

  bool Identifiable() const {
    return kind == Kind::kFile || (kind == Kind::kLink && target == Kind::kFile);
  }
  bool Dangling() const { return kind == Kind::kLink && linkError != 0; }
};

struct FolderListing {
  FolderId id;
  // The library's path of the folder, its separator at the end, no zero.
  std::vector<unsigned short> libraryPath;
  std::vector<ListedEntry> entries;  // in the library's order, without . and ..
  std::vector<std::size_t> subfolders;  // entries to walk, in listing order
  std::vector<Problem> loops;
};

// An open native folder whose entries are looked at by name, whatever the
// length of its path.
class NativeFolder {
 public:
  // `path`: native, absolute. Error() tells whether it opened.
  explicit NativeFolder(const std::string& path);
  ~NativeFolder();
  NativeFolder(const NativeFolder&) = delete;
  NativeFolder& operator=(const NativeFolder&) = delete;

  int Error() const { return mError; }
  const FolderId& Id() const { return mId; }
  // The entry `name` (native) of the folder; `units` are its library text
  // (zero-terminated), asked of `volume` (in this folder) when the system
  // cannot say what it is.
  ListedEntry Describe(std::string name, std::vector<unsigned short> units,
                       const KEO::KEOVolume& volume) const;

 private:
  int mFd = -1;
  int mError = 0;
  FolderId mId;
};

// Lists the folder `volume` is in, whose native path is `native` (ending in
// its separator). With `walk`, the entries to walk below are marked:
// folders, and with `follow` links to folders, save a folder among
// `ancestors` or the folder itself, which is a loop. Throws the folder's
// Problem when it cannot be opened or listed, and tevInt32 for a failure of
// the library.
FolderListing ListFolder(KEO::KEOVolume& volume, const std::string& native, bool walk, bool follow,
                         const Ancestors& ancestors);

// What examining one entry finds.
struct EntryRecord {
  std::string path;  // native
  std::size_t nameStart = 0;
  Kind kind = Kind::kOther;
  Kind target = Kind::kNone;
  std::uint64_t size = 0;
  tevInt64 modified = 0;  // the library's: 0 for none, -1 out of range
  std::string umid;       // empty: none
  std::string url;        // empty: none (a folder)
  std::string error;      // why there is no umid, when there should be one
};

// Examines `entry` of the folder whose library path is `libraryFolder` and
// native path `nativeFolder`: its date read in `volume` (a volume in the
// folder; null: no date), its URL unless it is a folder, and the identifier
// of a file. Never throws: a failure is the record's error.
EntryRecord Examine(const KEO::KEOVolume* volume, const std::vector<unsigned short>& libraryFolder,
                    const std::string& nativeFolder, const ListedEntry& entry);

struct VolumeInfo {
  std::string root;   // native
  std::string label;  // native; empty: none
  tevUInt32 serial = 0;
  std::string kind = "unknown";  // "fixed", "removable", "remote", "optical"
};

VolumeInfo ReadVolumeInfo(KEO::KEOVolume& volume, std::string root);

// The library's zero-terminated text for a native path; a `\` is a byte of
// a name, never a separator.
std::vector<unsigned short> LibraryText(const std::string& native);

// Moves `volume` (a volume of a walk's top) into the folder `below` names:
// the library's path below the top, each name followed by the separator,
// zero-terminated. False when the library refuses.
bool EnterFolder(KEO::KEOVolume& volume, const std::vector<unsigned short>& below);

}  // namespace KEO::Python
