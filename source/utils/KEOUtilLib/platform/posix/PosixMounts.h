// POSIX only: the mount table (Linux /proc/self/mountinfo) and the file
// system identifiers that stand for a Windows volume serial number.
// Internal to the platform layer (and its tests).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {
namespace posix {

struct MountEntry {
  dev_t device = 0;         // the major:minor field: st_dev of the files on it
  std::string mountPoint;   // unescaped
  std::string type;         // file system type, e.g. ext4, vfat, nfs4, tmpfs
  std::string source;       // unescaped, e.g. /dev/sdb1 or //server/share
};

// The entries of mountinfo `text`, in its order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// The entries of this process's mount table; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();

// The entry that holds the canonical path `path`: the longest mount point
// that is `path` or a folder above it, the later of equals (it hides the
// earlier), preferring entries whose device is `device`. Null when none.
const MountEntry* FindMountFor(const std::vector<MountEntry>& mounts, const std::string& path,
                               dev_t device);

// Network file systems (NFS, SMB and the like).
bool IsNetworkFileSystem(const std::string& type);

// The 32-bit serial number a file system identifier stands for, as the
// UUID text that blkid prints: XXXX-XXXX (FAT, exFAT) is the number itself,
// sixteen hex digits (NTFS) give their low 32 bits as Windows shows them, a
// 128-bit UUID its first 32 bits. False for anything else.
bool SerialFromUuidText(const std::string& uuid, tevUInt32* serial);

// Undoes the \xNN escapes of udev's /dev/disk/by-label names.
std::string UnescapeUdevName(const std::string& name);

}  // namespace posix
}  // namespace platform
}  // namespace KEO
