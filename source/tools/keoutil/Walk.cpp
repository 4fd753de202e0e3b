#include "Walk.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "Host.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "NameText.h"
#include "NativeName.h"

namespace keoutil {
namespace {

const unsigned char* Text(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::string NativeOf(const KEO::KEOString& name) {
  return NativeBytes(name.GetUTF16String(), name.GetNumCharacters());
}

std::string NativeOf(ITEVString* name) { return NativeOf(KEO::KEOString(name, 0)); }

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

#if !defined(_WIN32)

// The library's code for what errno says about a folder.
tevResult FolderCode(int error) {
  if (error == ENOENT || error == ENOTDIR) return KEO_E_DIR_NOT_FOUND;
  if (error == EACCES || error == EPERM) return E_ACCESSDENIED;
  return E_FAIL;
}

// An inode number is unique only within its device, so loops are recognised by the pair.
FolderId IdOf(const struct stat& status) {
  return {static_cast<unsigned long long>(status.st_dev),
          static_cast<unsigned long long>(status.st_ino)};
}

// Why a link was not followed: the reason, and for a link to nothing the
// word for it.
std::string LinkReason(int error) {
  // ELOOP counts as dangling too: a chain of links that circles never reaches anything. Other
  // errors, such as EACCES, leave open whether a target exists.
  const bool dangling = error == ENOENT || error == ELOOP || error == ENOTDIR;
  return std::string(dangling ? "dangling link (" : "link not followed (") + SystemReason(error) +
         ")";
}

// kSymlink can come only from a status taken without following; a followed status gives the kind
// of the target.
EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  if (S_ISCHR(mode)) return EntryKind::kCharDevice;
  if (S_ISBLK(mode)) return EntryKind::kBlockDevice;
  return EntryKind::kUnknown;
}

// A native folder held open while its entries are examined, so that each
// costs one fstatat whatever the length of its path.
class NativeFolder {
 public:
  explicit NativeFolder(const std::string& path) {
    mFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only an over-long path is worth a second try. After any other failure mFd stays -1 and errno
    // goes straight to mError.
    if (mFd < 0 && errno == ENAMETOOLONG) OpenPieceByPiece(path);
    // Looking a name up needs search permission, which opening does not.
    struct stat status;
    if (mFd >= 0 && fstatat(mFd, ".", &status, 0) != 0) Close();
    // Reads the errno of whichever call failed last, which is why Close and OpenPieceByPiece put
    // errno back after their own calls to close.
    mError = mFd < 0 ? errno : 0;
    if (mFd >= 0) mId = IdOf(status);
  }
  ~NativeFolder() { Close(); }
  NativeFolder(const NativeFolder&) = delete;
  NativeFolder& operator=(const NativeFolder&) = delete;

  // 0 when open, else the errno of the failure.
  int Error() const { return mError; }
  const FolderId& Id() const { return mId; }

  // 0, or the errno of the failure.
  int Stat(const std::string& name, bool follow, struct stat* status) const {
    return fstatat(mFd, name.c_str(), status, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }

 private:
  // A path past the system's limit, one name at a time from the root.
  void OpenPieceByPiece(const std::string& path) {
    // The first character decides the start: the root for an absolute path, the current folder for
    // a relative one.
    mFd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (mFd >= 0 && start < path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      // Empty pieces are skipped, so leading, doubled and trailing slashes do no harm. For
      // "/mnt/card/" the first piece is empty, then "mnt" (1 to 4) and "card" (5 to 9) are opened,
      // and start becomes 10, the size, which ends the loop.
      if (end > start) {
        const int next = openat(mFd, path.substr(start, end - start).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Kept across close, which may change errno; when openat failed, next is -1, the loop ends
        // and the constructor still needs the reason.
        const int error = errno;
        close(mFd);
        mFd = next;
        errno = error;
      }
      start = end + 1;
    }
  }
  void Close() {
    if (mFd < 0) return;
    const int error = errno;
    close(mFd);
    mFd = -1;
    errno = error;
  }

  int mFd = -1;
  int mError = 0;
  FolderId mId;
};

#endif

}  // namespace

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile: return "file";
    case EntryKind::kDirectory: return "directory";
    case EntryKind::kSymlink: return "symlink";
    case EntryKind::kFifo: return "fifo";
    case EntryKind::kSocket: return "socket";
    case EntryKind::kCharDevice: return "char-device";
    case EntryKind::kBlockDevice: return "block-device";
    default: return "unknown";
  }
}

// The stored folder path has no terminating zero, so the name follows it directly and one zero is
// added at the end.
KEO::KEOString WalkFolder::LibraryPath(const WalkEntry& entry) const {
  std::vector<unsigned short> path(libraryPath);
  for (const unsigned short* unit = Name(entry); *unit != 0; ++unit) path.push_back(*unit);
  path.push_back(0);
  return KEO::KEOString(path.data());
}

// The date is asked by bare name, so `volume` must already be in this folder; in another it would
// look up the wrong entry. Folders return before the URL is made.
EntryDetails WalkFolder::Details(const WalkEntry& entry, const KEO::KEOVolume* volume,
                                 const KEO::KEOString& path) const {
  EntryDetails details;
  if (volume != nullptr)
    details.modified = volume->GetModificationDate(KEO::KEOString(Name(entry)).InArg());
  if (entry.kind == EntryKind::kDirectory) return details;
  ITEVString* made = nullptr;
  KEO_THROW_IF_FAILED(KEO::MakeURLPathFromFilePath(path.InArg(), &made));
  const KEO::KEOString held(made, 1);
  details.url = Utf8Of(made);
  return details;
}

// A link counts by its target: one that reaches a FIFO has target kFifo and gives false, as does a
// dangling one, whose target stays kUnknown.
bool WalkEntry::Identifiable() const {
  return kind == EntryKind::kFile || (kind == EntryKind::kSymlink && target == EntryKind::kFile);
}

bool EnterFolder(KEO::KEOVolume& volume, const std::vector<unsigned short>& below) {
  // `below` is counted from the top, while the volume may still be in the folder listed before, so
  // it goes back first.
  volume.ChangeDir(nullptr);
  // Size 1 means only the terminating zero, which is the top itself, so no second move is needed.
  return below.size() == 1 || volume.ChangeDir(KEO::KEOString(below.data()).InArg()) == S_OK;
}

WalkFolder FolderLister::List(KEO::KEOVolume& volume, const FolderPlace& place,
                              std::vector<FolderPlace>* inner) const {
  // Starts from a fresh WalkFolder with `listed` false, so entries gathered before an exception
  // are not returned as if the listing were whole.
  const auto failed = [&place](const char* reason, tevResult code) {
    WalkFolder folder;
    // Without a native path, the path below the top says which folder.
    folder.path = place.native.empty() ? NativeBytes(place.below.data(), place.below.size() - 1)
                                       : place.native;
    folder.problems.push_back({folder.path, reason, code});
    return folder;
  };
  try {
    if (EnterFolder(volume, place.below)) return ListEntered(volume, place, inner);
    // Gone since it was listed, or refused by the library.
    return failed("cannot be entered", KEO_E_DIR_NOT_FOUND);
  } catch (tevInt32 code) {
    return failed("cannot be listed", code);
  } catch (const std::bad_alloc&) {
    return failed("out of memory", E_OUTOFMEMORY);
  }
}

// With `follow` off a link never gets here as a folder, whatever its target. The name pattern has
// no say.
bool FolderLister::Enters(const WalkEntry& entry) const {
  return entry.kind == EntryKind::kDirectory ||
         (mOptions.follow && entry.kind == EntryKind::kSymlink &&
          entry.target == EntryKind::kDirectory);
}

namespace {

using Names = std::vector<KEO::HostObjectRef<ITEVString>>;

Names ListNames(KEO::KEOVolume& volume, const char* pattern) {
  Names names;
  const KEO::KEOString patternText(Text(pattern));
  tevUInt64 token = 0;
  for (ITEVString* name = volume.GetFirstFile(patternText.InArg(), token); name != nullptr;
       name = volume.GetNextFile(token))
    names.emplace_back(name);
  return names;
}

// The length of the native path of the folder among `ancestors` that `id`
// names, or 0.
std::size_t Ancestor(const std::vector<std::pair<FolderId, std::size_t>>& ancestors,
                     const FolderId& id) {
  // Zero can mean "none" because a native path that is not empty has a length above zero.
  for (const auto& ancestor : ancestors)
    if (ancestor.first == id) return ancestor.second;
  return 0;
}

void Append(std::vector<unsigned short>* units, const unsigned short* text, std::size_t count) {
  units->insert(units->end(), text, text + count);
}

}  // namespace

WalkFolder FolderLister::ListEntered(KEO::KEOVolume& volume, const FolderPlace& place,
                                     std::vector<FolderPlace>* inner) const {
  WalkFolder folder;
  const bool hasNative = !place.native.empty();
  const KEO::KEOString libraryPath(volume.GetFullPath(), 1);
  const unsigned short* const folderUnits = libraryPath.GetUTF16String();
  const std::size_t folderLength = libraryPath.GetNumCharacters();
  folder.path = hasNative ? place.native : NativeOf(libraryPath);
  // The folders a sub-folder must not lead back to: those above and this one.
  std::vector<std::pair<FolderId, std::size_t>> ancestors = place.ancestors;
  ancestors.emplace_back(FolderId(), place.native.size());
#if !defined(_WIN32)
  std::unique_ptr<NativeFolder> native;
  if (hasNative) {
    native = std::make_unique<NativeFolder>(place.native);
    if (native->Error() != 0) {
      folder.problems.push_back(
          {folder.path, SystemReason(native->Error()), FolderCode(native->Error())});
      return folder;
    }
    ancestors.back().first = native->Id();
  }
#endif
  Names names = ListNames(volume, "*");
  // Every folder lists at least "." on POSIX, so nothing at all is a
  // failure to list.
  if (names.empty()) {
    folder.problems.push_back({folder.path, "cannot be listed", KEO_E_DIR_NOT_FOUND});
    return folder;
  }
  folder.listed = true;
  // A pattern's matches come in the same order as the whole listing.
  Names matches;
  const bool everything = mOptions.pattern == "*";
  if (!everything) matches = ListNames(volume, mOptions.pattern.c_str());
  std::size_t match = 0;
  folder.entries.reserve(names.size());
  folder.libraryPath.assign(folderUnits, folderUnits + folderLength);
  folder.names.reserve(names.size() * 16);
  for (KEO::HostObjectRef<ITEVString>& name : names) {
    WalkEntry entry;
    const KEO::KEOString nameText(name.Get(), 0);
    entry.nativeName = NativeOf(nameText);
    if (IsDotName(entry.nativeName)) continue;
    // What the entry is and, for a folder or a link to one, which folder.
    FolderId id;
#if !defined(_WIN32)
    struct stat status;
    if (native && native->Stat(entry.nativeName, false, &status) == 0) {
      entry.kind = KindOf(status.st_mode);
      if (entry.kind == EntryKind::kSymlink) {
        entry.linkError = native->Stat(entry.nativeName, true, &status);
        if (entry.linkError == 0) entry.target = KindOf(status.st_mode);
      }
      id = IdOf(status);
      entry.size = static_cast<unsigned long long>(status.st_size);
    }
#endif
    if (entry.kind == EntryKind::kUnknown)
      entry.kind = volume.DirExists(name.Get()) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
    const unsigned short* const nameUnits = nameText.GetUTF16String();
    const std::size_t nameLength = nameText.GetNumCharacters();
    if (mOptions.recursive && Enters(entry)) {
      const std::size_t loop = hasNative ? Ancestor(ancestors, id) : 0;
      if (loop != 0) {
        folder.problems.push_back({folder.path + entry.nativeName,
                                   "a loop back to " + EscapeName(place.native.substr(0, loop)),
                                   S_OK});
      } else {
        FolderPlace sub;
        sub.below.assign(place.below.begin(), place.below.end() - 1);
        Append(&sub.below, nameUnits, nameLength);
        sub.below.push_back(mSeparator);
        sub.below.push_back(0);
        if (hasNative) sub.native = place.native + entry.nativeName + "/";
        sub.ancestors = ancestors;
        inner->push_back(std::move(sub));
      }
    }
    if (!everything) {
      while (match < matches.size() && NativeOf(matches[match].Get()) != entry.nativeName) ++match;
      if (match == matches.size()) continue;
    }
#if !defined(_WIN32)
    // Listed with its kind, with nothing to identify; a fault only of a walk
    // that follows links, as find -L reports it and find does not.
    if (mOptions.follow && entry.Dangling())
      folder.problems.push_back(
          {folder.path + entry.nativeName, LinkReason(entry.linkError), S_OK});
#endif
    entry.nameOffset = folder.names.size();
    Append(&folder.names, nameUnits, nameLength);
    folder.names.push_back(0);
    folder.entries.push_back(std::move(entry));
  }
  return folder;
}

}  // namespace keoutil
