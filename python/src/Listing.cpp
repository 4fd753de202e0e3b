/*
 * Lists one folder and examines its entries one at a time, keeping no state between calls: what is
 * found travels in the returned records. ListFolder opens the native path, takes the names from
 * the library's volume and has NativeFolder ask the system what each one is; for a walk it then
 * parts the folders to enter from those that loop. Examine later adds an entry's date, URL and
 * identifier. The volume must already be in the folder the native path names, which EnterFolder
 * arranges in a walk.
 */
#include "Listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "NameText.h"
#include "NativeName.h"

namespace KEO::Python {
namespace {

// Inode numbers repeat across file systems, so the device goes with them; the pair names the same
// folder whatever path or link led to it.
FolderId IdOf(const struct stat& status) {
  return {static_cast<unsigned long long>(status.st_dev),
          static_cast<unsigned long long>(status.st_ino)};
}

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISDIR(mode)) return Kind::kFolder;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

// Why a link was not followed: the reason, and for a link to nothing the
// word for it.
std::string LinkReason(int error) {
  // The target is missing, the chain of links is circular or too long, or a file stands where the
  // path needs a folder. Another error, such as EACCES, leaves open whether the target exists.
  const bool dangling = error == ENOENT || error == ELOOP || error == ENOTDIR;
  return std::string(dangling ? "dangling link (" : "link not followed (") +
         keoutil::SystemReason(error) + ")";
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// The length of the native path of the folder among `ancestors` that `id`
// names, or 0.
std::size_t Ancestor(const Ancestors& ancestors, const FolderId& id) {
  for (const auto& ancestor : ancestors)
    if (ancestor.first == id) return ancestor.second;
  // 0 is free to mean none: the lengths count the separator, so even the root has length 1.
  return 0;
}

const unsigned short* UnitsOf(const KEO::KEOString& text) { return text.GetUTF16String(); }

// The library's kinds by the names a Python user reads.
const char* VolumeKindName(KEO::_KEOVolumeType kind) {
  switch (kind) {
    case KEO::kKEOVolumeTypeFixed: return "fixed";
    case KEO::kKEOVolumeTypeRemovable: return "removable";
    case KEO::kKEOVolumeTypeRemote: return "remote";
    case KEO::kKEOVolumeTypeCDROM: return "optical";
    default: return "unknown";
  }
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFile: return "file";
    case Kind::kFolder: return "folder";
    case Kind::kLink: return "link";
    case Kind::kOther: return "other";
    default: return nullptr;
  }
}

NativeFolder::NativeFolder(const std::string& path) {
  mFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (mFd < 0 && errno == ENAMETOOLONG) {
    // Past the system's limit: one name at a time from the root.
    mFd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // For "/a//b/" this opens "a" (1 to 2), skips the empty name at 3, opens "b" (4 to 5) and ends
    // with start at 6, the size.
    for (std::size_t start = 1; mFd >= 0 && start < path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) {
        const int next =
            openat(mFd, path.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // close may change errno, so the error of openat is kept across it: mError is read from
        // errno after the loop.
        const int error = errno;
        close(mFd);
        mFd = next;
        errno = error;
      }
      start = end + 1;
    }
  }
  // Looking a name up needs search permission, which opening does not.
  struct stat status;
  if (mFd >= 0 && fstatat(mFd, ".", &status, 0) != 0) {
    const int error = errno;
    close(mFd);
    mFd = -1;
    errno = error;
  }
  mError = mFd < 0 ? errno : 0;
  // status is filled only when the check above succeeded; otherwise mId stays zero.
  if (mFd >= 0) mId = IdOf(status);
}

NativeFolder::~NativeFolder() {
  if (mFd >= 0) close(mFd);
}

ListedEntry NativeFolder::Describe(std::string name, std::vector<unsigned short> units,
                                   const KEO::KEOVolume& volume) const {
  ListedEntry entry;
  entry.nativeName = std::move(name);
  entry.name = std::move(units);
  bool known = false;
  struct stat status;
  if (fstatat(mFd, entry.nativeName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    known = true;
    entry.kind = KindOf(status.st_mode);
    if (entry.kind == Kind::kLink) {
      // This overwrites status, so for a link that reaches something the id and size below are the
      // target's. ListFolder compares that id with the folders above to find a loop.
      if (fstatat(mFd, entry.nativeName.c_str(), &status, 0) == 0)
        entry.target = KindOf(status.st_mode);
      else
        entry.linkError = errno;
    }
    entry.id = IdOf(status);
    entry.size = static_cast<std::uint64_t>(status.st_size);
  }
  // Gone since it was listed, or not the system's to say: as the library
  // sees it.
  if (!known)
    entry.kind = volume.DirExists(KEO::KEOString(entry.name.data()).InArg()) != 0 ? Kind::kFolder
                                                                                    : Kind::kFile;
  return entry;
}

FolderListing ListFolder(KEO::KEOVolume& volume, const std::string& native, bool walk, bool follow,
                         const Ancestors& ancestors) {
  const NativeFolder folder(native);
  if (folder.Error() != 0)
    throw Problem{folder.Error(), S_OK, keoutil::SystemReason(folder.Error()), native};
  FolderListing listing;
  listing.id = folder.Id();
  const KEO::KEOString libraryPath(volume.GetFullPath(), 1);
  // No zero is added: Examine appends an entry's name to this path, and the name brings the
  // terminator.
  listing.libraryPath.assign(UnitsOf(libraryPath), UnitsOf(libraryPath) + libraryPath.GetNumCharacters());
  // Every folder lists at least "." on POSIX, so nothing at all is a failure.
  const KEO::KEOString everything(reinterpret_cast<const unsigned char*>("*"));
  tevUInt64 token = 0;
  bool listed = false;
  for (ITEVString* name = volume.GetFirstFile(everything.InArg(), token); name != nullptr;
       name = volume.GetNextFile(token)) {
    // Set before the dot names are skipped, so a folder holding nothing else counts as listed and
    // gives no entries.
    listed = true;
    const KEO::KEOString held(name, 1);
    const unsigned short* const units = UnitsOf(held);
    const std::size_t count = held.GetNumCharacters();
    std::string nativeName = keoutil::NativeBytes(units, count);
    if (IsDotName(nativeName)) continue;
    std::vector<unsigned short> text(units, units + count);
    text.push_back(0);
    listing.entries.push_back(folder.Describe(std::move(nativeName), std::move(text), volume));
  }
  if (!listed) throw Problem{0, KEO_E_DIR_NOT_FOUND, "cannot be listed", native};
  if (!walk) return listing;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    const bool enters = entry.kind == Kind::kFolder ||
                        (follow && entry.kind == Kind::kLink && entry.target == Kind::kFolder);
    if (!enters) continue;
    // In "/a/b/", with "/a/" among the ancestors at length 3, a followed link "up" to /a gives 3:
    // the problem names "/a/", the first 3 bytes of native, and has the path "/a/b/up". The folder
    // itself is tested apart, as ancestors holds those above it.
    const std::size_t loop = entry.id == listing.id ? native.size() : Ancestor(ancestors, entry.id);
    if (loop == 0)
      listing.subfolders.push_back(i);
    else
      listing.loops.push_back({ELOOP, S_OK,
                               "a loop back to " + keoutil::EscapeName(native.substr(0, loop)),
                               native + entry.nativeName});
  }
  return listing;
}

EntryRecord Examine(const KEO::KEOVolume* volume, const std::vector<unsigned short>& libraryFolder,
                    const std::string& nativeFolder, const ListedEntry& entry) {
  EntryRecord record;
  record.kind = entry.kind;
  record.target = entry.target;
  record.size = entry.size;
  tevResult result = S_OK;
  int error = 0;
  try {
    record.nameStart = nativeFolder.size();
    record.path = nativeFolder + entry.nativeName;
    std::vector<unsigned short> units(libraryFolder);
    units.insert(units.end(), entry.name.begin(), entry.name.end());
    const KEO::KEOString path(units.data());
    if (volume != nullptr)
      record.modified = volume->GetModificationDate(KEO::KEOString(entry.name.data()).InArg());
    if (entry.kind != Kind::kFolder) {
      ITEVString* made = nullptr;
      KEO_THROW_IF_FAILED(KEO::MakeURLPathFromFilePath(path.InArg(), &made));
      const KEO::KEOString held(made, 1);
      record.url = keoutil::Utf8Of(made);
    }
    if (entry.Identifiable()) {
      _aafUID_t umid{};
      // Cleared so that a value left by an earlier call is not taken for the reason, and copied
      // right after the call, before another can change it.
      errno = 0;
      result = KEO::GenerateUMIDFromFileContent(path.InArg(), &umid);
      error = errno;
      if (result >= 0) record.umid = keoutil::IdentifierText(umid);
    }
  } catch (tevInt32 code) {
    result = code;
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  // The system's reason is preferred; with error 0, as after a thrown code, the library's result
  // is named instead. A dangling link is not identifiable, so it arrives here with S_OK unless its
  // date or URL failed, and linkError explains it.
  if (result < 0)
    record.error = error != 0 ? keoutil::SystemReason(error)
                              : std::string("cannot be identified (") + keoutil::ResultName(result) + ")";
  else if (entry.Dangling())
    record.error = LinkReason(entry.linkError);
  return record;
}

VolumeInfo ReadVolumeInfo(KEO::KEOVolume& volume, std::string root) {
  VolumeInfo info;
  info.root = std::move(root);
  info.label = keoutil::TakeNativeText(volume.GetVolumeLabel());
  info.serial = volume.GetVolumeSerialNumber();
  info.kind = VolumeKindName(volume.GetVolumeType());
  return info;
}

std::vector<unsigned short> LibraryText(const std::string& native) {
  return keoutil::WideFromNative(native, keoutil::Backslash::kInName);
}

bool EnterFolder(KEO::KEOVolume& volume, const std::vector<unsigned short>& below) {
  // Back to the top first: below is counted from there, and a walk takes the same volume from
  // folder to folder.
  volume.ChangeDir(nullptr);
  // A size of 1 is the zero alone, which means the top itself. A result other than S_OK counts as
  // a refusal.
  return below.size() == 1 || volume.ChangeDir(KEO::KEOString(below.data()).InArg()) == S_OK;
}

}  // namespace KEO::Python
