#include "Walk.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "Host.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "NameText.h"
#include "NativeName.h"

namespace keoutil {
namespace {

const unsigned char* Text(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::string NativeOf(const KEO::KEOString& name) {
  return NativeBytes(name.GetUTF16String(), name.GetNumCharacters());
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

std::string Utf8Of(ITEVString* string) {
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string);
  return reinterpret_cast<const char*>(utf8.GetUTF8String());
}

#if !defined(_WIN32)

// The library's code for what errno says about a folder.
tevResult FolderCode(int error) {
  if (error == ENOENT || error == ENOTDIR) return KEO_E_DIR_NOT_FOUND;
  if (error == EACCES || error == EPERM) return E_ACCESSDENIED;
  return E_FAIL;
}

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
    if (mFd < 0 && errno == ENAMETOOLONG) OpenPieceByPiece(path);
    // Looking a name up needs search permission, which opening does not.
    struct stat status;
    if (mFd >= 0 && fstatat(mFd, ".", &status, 0) != 0) Close();
    mError = mFd < 0 ? errno : 0;
    if (mFd >= 0) mId = {static_cast<unsigned long long>(status.st_dev),
                         static_cast<unsigned long long>(status.st_ino)};
  }
  ~NativeFolder() { Close(); }
  NativeFolder(const NativeFolder&) = delete;
  NativeFolder& operator=(const NativeFolder&) = delete;

  // 0 when open, else the errno of the failure.
  int Error() const { return mError; }
  std::pair<unsigned long long, unsigned long long> Id() const { return mId; }

  bool Stat(const std::string& name, bool follow, struct stat* status) const {
    return fstatat(mFd, name.c_str(), status, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  // A path past the system's limit, one name at a time from the root.
  void OpenPieceByPiece(const std::string& path) {
    mFd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (mFd >= 0 && start < path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) {
        const int next = openat(mFd, path.substr(start, end - start).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  std::pair<unsigned long long, unsigned long long> mId;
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

void WalkEntry::AddDetails(const KEO::KEOVolume* folder, const KEO::KEOString& libraryPath) {
  if (folder != nullptr) modified = folder->GetModificationDate(name.InArg());
  if (kind == EntryKind::kDirectory) return;
  ITEVString* made = nullptr;
  KEO_THROW_IF_FAILED(KEO::MakeURLPathFromFilePath(libraryPath.InArg(), &made));
  const KEO::KEOString held(made, 1);
  url = Utf8Of(made);
}

bool WalkEntry::Identifiable() const {
  return kind == EntryKind::kFile ||
         (kind == EntryKind::kSymlink &&
          (target == EntryKind::kFile || target == EntryKind::kUnknown));
}

FolderWalk::FolderWalk(KEO::KEOVolume& volume, std::string nativeTop, WalkOptions options)
    : mVolume(volume),
      mNative(std::move(nativeTop)),
      mHasNative(!mNative.empty()),
      mOptions(std::move(options)) {}

void FolderWalk::Run(const std::function<bool(WalkFolder)>& visit) {
  std::vector<Level> levels(1);
  levels.back().nativeLength = mNative.size();
  if (!visit(List(&levels.back().subfolders)) || !mOptions.recursive) return;
  const KEO::KEOString up(Text(".."));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subfolders.size()) {
      levels.pop_back();
      mAncestors.pop_back();
      if (levels.empty()) break;
      KEO_THROW_IF_FAILED(mVolume.ChangeDir(up.InArg()));
      mNative.resize(levels.back().nativeLength);
      continue;
    }
    SubFolder& sub = level.subfolders[level.next++];
    const std::string path = mNative + sub.nativeName + "/";
    const tevInt32 entered = mVolume.ChangeDir(sub.name.InArg());
    if (entered != S_OK) {
      // Gone since it was listed, or refused by the library.
      WalkFolder folder;
      folder.path = path;
      folder.problems.push_back({path, "cannot be entered", entered});
      if (!visit(std::move(folder))) return;
      continue;
    }
    mNative = path;
    Level inner;
    inner.nativeLength = mNative.size();
    WalkFolder folder = List(&inner.subfolders);
    levels.push_back(std::move(inner));
    if (!visit(std::move(folder))) {
      // Back to the top, as a finished walk leaves the volume.
      for (levels.pop_back(); !levels.empty(); levels.pop_back())
        KEO_THROW_IF_FAILED(mVolume.ChangeDir(up.InArg()));
      return;
    }
  }
}

std::vector<KEO::KEOString> FolderWalk::Names(const char* pattern) {
  std::vector<KEO::KEOString> names;
  const KEO::KEOString patternText(Text(pattern));
  tevUInt64 token = 0;
  for (ITEVString* name = mVolume.GetFirstFile(patternText.InArg(), token); name != nullptr;
       name = mVolume.GetNextFile(token))
    names.emplace_back(name, 1);
  return names;
}

bool FolderWalk::Enters(const WalkEntry& entry) const {
  return entry.kind == EntryKind::kDirectory ||
         (mOptions.follow && entry.kind == EntryKind::kSymlink &&
          entry.target == EntryKind::kDirectory);
}

std::size_t FolderWalk::Ancestor(const FolderId& id) const {
  for (const auto& ancestor : mAncestors)
    if (ancestor.first == id) return ancestor.second;
  return 0;
}

WalkFolder FolderWalk::List(std::vector<SubFolder>* subfolders) {
  WalkFolder folder;
  const KEO::KEOString libraryPath(mVolume.GetFullPath(), 1);
  const unsigned short* const folderUnits = libraryPath.GetUTF16String();
  const std::size_t folderLength = libraryPath.GetNumCharacters();
  if (mAncestors.empty()) mTopLength = folderLength;
  folder.below.assign(folderUnits + std::min(mTopLength, folderLength), folderUnits + folderLength);
  folder.below.push_back(0);
  folder.path = mHasNative ? mNative : NativeOf(libraryPath);
  mAncestors.emplace_back(FolderId(), mNative.size());
#if !defined(_WIN32)
  std::unique_ptr<NativeFolder> native;
  if (mHasNative) {
    native = std::make_unique<NativeFolder>(mNative);
    if (native->Error() != 0) {
      folder.problems.push_back(
          {folder.path, SystemReason(native->Error()), FolderCode(native->Error())});
      return folder;
    }
    mAncestors.back().first = {native->Id().first, native->Id().second};
  }
#endif
  std::vector<KEO::KEOString> names = Names("*");
  // Every folder lists at least "." on POSIX, so nothing at all is a
  // failure to list.
  if (names.empty()) {
    folder.problems.push_back({folder.path, "cannot be listed", KEO_E_DIR_NOT_FOUND});
    return folder;
  }
  folder.listed = true;
  // A pattern's matches come in the same order as the whole listing.
  std::vector<KEO::KEOString> matches;
  const bool everything = mOptions.pattern == "*";
  if (!everything) matches = Names(mOptions.pattern.c_str());
  std::size_t match = 0;
  for (KEO::KEOString& name : names) {
    WalkEntry entry;
    entry.nativeName = NativeOf(name);
    if (IsDotName(entry.nativeName)) continue;
    // What the entry is and, for a folder or a link to one, which folder.
    FolderId id;
#if !defined(_WIN32)
    struct stat status;
    if (native && native->Stat(entry.nativeName, false, &status)) {
      entry.kind = KindOf(status.st_mode);
      if (entry.kind == EntryKind::kSymlink && native->Stat(entry.nativeName, true, &status))
        entry.target = KindOf(status.st_mode);
      id = {static_cast<unsigned long long>(status.st_dev),
            static_cast<unsigned long long>(status.st_ino)};
    }
#endif
    if (entry.kind == EntryKind::kUnknown)
      entry.kind = mVolume.DirExists(name.InArg()) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
    if (mOptions.recursive && Enters(entry)) {
      SubFolder sub{name, entry.nativeName, id};
      const std::size_t loop = mHasNative ? Ancestor(sub.id) : 0;
      if (loop != 0)
        folder.problems.push_back({folder.path + entry.nativeName,
                                   "a loop back to " + EscapeName(mNative.substr(0, loop)), E_FAIL});
      else
        subfolders->push_back(std::move(sub));
    }
    if (!everything) {
      while (match < matches.size() && NativeOf(matches[match]) != entry.nativeName) ++match;
      if (match == matches.size()) continue;
    }
    const unsigned short* const nameUnits = name.GetUTF16String();
    entry.path.reserve(folderLength + name.GetNumCharacters() + 1);
    entry.path.assign(folderUnits, folderUnits + folderLength);
    entry.path.insert(entry.path.end(), nameUnits, nameUnits + name.GetNumCharacters());
    entry.path.push_back(0);
    entry.name = std::move(name);
    folder.entries.push_back(std::move(entry));
  }
  return folder;
}

}  // namespace keoutil
