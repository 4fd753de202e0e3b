// POSIX only: current directory, volume information and drive kinds, from
// the mount table, udev's /dev/disk links and the file system itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/PlatformVolume.h"
#include "KEOUtilLib/platform/posix/PosixMounts.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"

namespace KEO {
namespace platform {
namespace {

using posix::MountEntry;

// File system flags of GetVolumeInformationW that hold for POSIX file systems.
constexpr tevUInt32 kCaseSensitiveSearch = 0x1;
constexpr tevUInt32 kCasePreservedNames = 0x2;
constexpr tevUInt32 kUnicodeOnDisk = 0x4;
constexpr tevUInt32 kReadOnlyVolume = 0x80000;

// An existing path, mapped and canonical, with its status and its mount.
struct ResolvedPath {
  // The output of realpath: absolute and free of symbolic links, so it can be matched against
  // mount points.
  std::string canonical;
  struct stat status;
  std::vector<MountEntry> mounts;
  // Found in `mounts`, so that vector must stay unchanged while this is used. Null when no entry
  // matches.
  const MountEntry* mount = nullptr;
};

// 0, or the error number for a path that does not resolve; a missing path
// is 3 whatever is missing, as for a volume root that is not there.
tevUInt32 Resolve(const unsigned short* path, ResolvedPath* resolved) {
  std::string native;
  // Whatever number the mapping fails with, the caller gets path not found.
  if (posix::ToNativePath(path, &native) != kErrorSuccess) return kErrorPathNotFound;
  if (const int error = posix::StatNativePath(native, &resolved->status)) {
    const tevUInt32 number = posix::ErrorFromErrno(error, native);
    return number == kErrorFileNotFound ? kErrorPathNotFound : number;
  }
  // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(native.c_str(), nullptr),
                                                        &std::free);
  if (canonical == nullptr) {
    // errno is saved first, because later library calls may overwrite it.
    const int error = errno;
    return posix::ErrorFromErrno(error, native);
  }
  resolved->canonical = canonical.get();
  resolved->mounts = posix::ReadMountTable();
  resolved->mount = posix::FindMountFor(resolved->mounts, resolved->canonical,
                                        resolved->status.st_dev);
  // Success does not promise a mount: `mount` may still be null here, and callers test it.
  return kErrorSuccess;
}

// The device numbers that stand for the volume: the files' own and, for a
// block device source, that device's.
std::vector<dev_t> VolumeDevices(const ResolvedPath& resolved) {
  // Some file systems, such as btrfs, report an st_dev that belongs to no block device. The mount
  // source's own number is added for them. On a plain partition both numbers are usually equal,
  // and the duplicate does no harm because callers only look for a match.
  std::vector<dev_t> devices{resolved.status.st_dev};
  // Sources such as "tmpfs" or "server:/share" name no device node and are passed over.
  if (resolved.mount != nullptr && resolved.mount->source.compare(0, 5, "/dev/") == 0) {
    struct stat source;
    if (stat(resolved.mount->source.c_str(), &source) == 0 && S_ISBLK(source.st_mode))
      devices.push_back(source.st_rdev);
  }
  return devices;
}

// The name of the /dev/disk/<folder> link that points at one of `devices`.
bool FindDiskLink(const char* folder, const std::vector<dev_t>& devices, std::string* name) {
  const std::string base = std::string("/dev/disk/") + folder;
  posix::UniqueDirectory directory(opendir(base.c_str()));
  // A system without udev, or without a link of this kind, has no such folder. That counts as no
  // match, not as an error.
  if (directory == nullptr) return false;
  while (const dirent* entry = readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat target;
    // stat follows the link to the device node, so st_rdev below is the number of the device
    // itself. Dangling links are skipped.
    if (stat((base + "/" + entry->d_name).c_str(), &target) != 0 || !S_ISBLK(target.st_mode))
      continue;
    for (dev_t device : devices) {
      if (target.st_rdev == device) {
        *name = entry->d_name;
        // The first match in directory order wins if several links point at the devices.
        return true;
      }
    }
  }
  return false;
}

// XORs the upper half into the lower, so both affect the result: 0x0000000100000005 gives 5 ^ 1 =
// 4. A value that fits in 32 bits comes back unchanged.
tevUInt32 Fold(unsigned long long value) {
  return static_cast<tevUInt32>(value) ^ static_cast<tevUInt32>(value >> 32);
}

// Tries the sources from most to least stable and takes the first that answers: the udev UUID
// link, the kernel's UUID query, the file system id, the device number. It reports no error, since
// the last source is always there.
tevUInt32 SerialNumber(const ResolvedPath& resolved, const std::vector<dev_t>& devices,
                       unsigned long fileSystemId) {
  std::string uuid;
  tevUInt32 serial = 0;
  if (FindDiskLink("by-uuid", devices, &uuid) && posix::SerialFromUuidText(uuid, &serial))
    return serial;
#if defined(__linux__) && defined(FS_IOC_GETFSUUID)
  {
    // The path may name something other than a folder. O_NONBLOCK keeps the open from waiting on a
    // FIFO that has no writer. A failed open just moves on to the next source.
    posix::UniqueDescriptor file(open(resolved.canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    fsuuid2 identifier{};
    if (file.IsOpen() && ioctl(file.Get(), FS_IOC_GETFSUUID, &identifier) == 0 &&
        identifier.len == 16) {
      // The first byte becomes the highest: 12 34 56 78 gives 0x12345678, the first eight digits
      // of the UUID as it is written.
      const tevUInt32 first = (tevUInt32(identifier.uuid[0]) << 24) |
                              (tevUInt32(identifier.uuid[1]) << 16) |
                              (tevUInt32(identifier.uuid[2]) << 8) | identifier.uuid[3];
      // All the bytes are tested, not just `first`, so a UUID that merely starts with four zero
      // bytes still counts.
      bool zero = true;
      for (unsigned char byte : identifier.uuid) zero = zero && byte == 0;
      if (!zero) return first;
    }
  }
#endif
  // No identifier readable without privileges: the kernel's file system id.
  if (fileSystemId != 0) return Fold(fileSystemId);
  return Fold(static_cast<unsigned long long>(resolved.status.st_dev));
}

std::string Label(const ResolvedPath& resolved, const std::vector<dev_t>& devices) {
  std::string label;
  // udev writes special characters in link names as escapes, a space as \x20, so "My\x20Disk" has
  // to be turned back into "My Disk".
  if (FindDiskLink("by-label", devices, &label)) return posix::UnescapeUdevName(label);
#if defined(__linux__) && defined(FS_IOC_GETFSLABEL)
  posix::UniqueDescriptor file(open(resolved.canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char buffer[FSLABEL_MAX + 1] = {};
  if (file.IsOpen() && ioctl(file.Get(), FS_IOC_GETFSLABEL, buffer) == 0) {
    // Ends the text even when the label fills all FSLABEL_MAX bytes.
    buffer[FSLABEL_MAX] = '\0';
    return buffer;
  }
#else
  (void)resolved;
#endif
  // A volume without a label and one whose label cannot be read both give empty text.
  return std::string();
}

bool IsRemovable(const std::vector<dev_t>& devices) {
#if defined(__linux__)
  // One removable device is enough. For 8:1 the folder is /sys/dev/block/8:1; if it holds a
  // "partition" file, the flag is read from /sys/dev/block/8:1/../removable. That folder is a
  // link, so ".." leads to the disk's folder and not to /sys/dev/block.
  for (dev_t device : devices) {
    char base[64];
    std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", static_cast<unsigned>(major(device)),
                  static_cast<unsigned>(minor(device)));
    // A partition's flag is its disk's, one folder up.
    const std::string disk = std::string(base) + (access((std::string(base) + "/partition").c_str(),
                                                         F_OK) == 0
                                                      ? "/.."
                                                      : "");
    if (std::FILE* flag = std::fopen((disk + "/removable").c_str(), "r")) {
      // The file holds a single digit, so one character decides. An empty file gives EOF, which is
      // not '1'.
      const int value = std::fgetc(flag);
      std::fclose(flag);
      if (value == '1') return true;
    }
  }
#else
  (void)devices;
#endif
  return false;
}

}  // namespace

tevUInt32 ReadCurrentDirectory(WideText* directory) {
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means the path did not fit, so the buffer doubles and the call is repeated, for example
  // from 4096 to 8192 bytes. Any other error ends the loop.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    const int error = errno;
    if (error != ERANGE) return error == ENOENT ? kErrorFileNotFound : posix::ErrorFromErrno(error, "");
    buffer.resize(buffer.size() * 2);
  }
  const std::string path(buffer.data());
  posix::WideFromName(path.data(), path.size(), directory);
  // The caller gets Windows separators: /home/a becomes \home\a.
  for (unsigned short& unit : *directory)
    if (unit == '/') unit = '\\';
  return kErrorSuccess;
}

tevUInt32 ChangeCurrentDirectory(const unsigned short* path) {
  std::string native;
  const tevUInt32 mapped = posix::ToNativePath(path, &native);
  if (mapped != kErrorSuccess) return mapped;
  posix::UniqueDescriptor folder;
  // O_DIRECTORY makes the open fail for anything but a folder. The descriptor can close on return,
  // as the process keeps its current directory without it. The change affects every thread.
  int error = posix::OpenNativePath(native, O_RDONLY | O_DIRECTORY, &folder);
  if (error == 0 && fchdir(folder.Get()) != 0) error = errno;
  return error == 0 ? kErrorSuccess : posix::ErrorFromErrno(error, native);
}

tevUInt32 QueryVolumeInformation(const unsigned short* path, VolumeInformation* information) {
  ResolvedPath resolved;
  const tevUInt32 error = Resolve(path, &resolved);
  if (error != kErrorSuccess) return error;
  struct statvfs fileSystem;
  if (statvfs(resolved.canonical.c_str(), &fileSystem) != 0) {
    const int failure = errno;
    return posix::ErrorFromErrno(failure, resolved.canonical);
  }
  const std::vector<dev_t> devices = VolumeDevices(resolved);
  // Filled aside and moved out at the end, so `*information` stays untouched on failure.
  VolumeInformation result;
  result.serialNumber = SerialNumber(resolved, devices, fileSystem.f_fsid);
  const std::string label = Label(resolved, devices);
  posix::WideFromNarrow(label.data(), label.size(), &result.label);
  result.maximumComponentLength = static_cast<tevUInt32>(fileSystem.f_namemax);
  // A writable volume reports 0x1 | 0x2 | 0x4 = 0x7, a read-only one 0x80007.
  result.fileSystemFlags = kCaseSensitiveSearch | kCasePreservedNames | kUnicodeOnDisk |
                           ((fileSystem.f_flag & ST_RDONLY) != 0 ? kReadOnlyVolume : 0);
  *information = std::move(result);
  return kErrorSuccess;
}

DriveType QueryDriveType(const unsigned short* path) {
  ResolvedPath resolved;
  if (Resolve(path, &resolved) != kErrorSuccess) return kDriveNoRootDir;
  // Must come before the null test: without a table `mount` is null too, and the answer would be
  // unknown instead of fixed.
  if (resolved.mounts.empty()) return kDriveFixed;  // no mount table to tell otherwise
  if (resolved.mount == nullptr) return kDriveUnknown;
  const std::string& type = resolved.mount->type;
  if (posix::IsNetworkFileSystem(type)) return kDriveRemote;
  // Tested before the removable flag, which optical drives usually set as well.
  if (type == "iso9660" || type == "udf") return kDriveCDROM;
  if (type == "tmpfs" || type == "ramfs") return kDriveRAMDisk;
  if (IsRemovable(VolumeDevices(resolved))) return kDriveRemovable;
  return kDriveFixed;
}

}  // namespace platform
}  // namespace KEO
