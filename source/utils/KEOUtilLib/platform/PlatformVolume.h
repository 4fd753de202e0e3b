// The current directory, volume information and drive kinds.
//
// Paths are zero-terminated UTF-16 in Windows form. On POSIX a drive form
// X:\... reaches the folder that KEO_DRIVE_X names, a UNC form
// \\server\share\... the mount point of a network mount of //server/share,
// and anything else is a POSIX path; `\` and `/` both separate folders.
// `..` below a drive or share never climbs above its folder. A `\` inside
// a POSIX name is U+F05C, bytes that are not UTF-8 lone surrogates (the
// whole mapping in posix/PosixPath.h). Paths may be of any length.
//
//   KEO::platform::WideText cwd;
//   if (KEO::platform::ReadCurrentDirectory(&cwd) == 0) { /* C:\Host\bin or \home\me */ }
//   KEO::platform::VolumeInformation volume;
//   tevUInt32 error = KEO::platform::QueryVolumeInformation(cwd.data(), &volume);
//
// Failures answer with the Windows error numbers of PlatformErrors.h.
#pragma once

#include <vector>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {

// Zero-terminated UTF-16 text of any length; the terminator is the last
// element, so size() - 1 is the length in units.
using WideText = std::vector<unsigned short>;

// The process's current directory with `\` separators and no trailing one
// except for a root (C:\, or \ on POSIX). Returns 0, or 2 when the directory
// has been removed, 5 when a folder above it cannot be read.
tevUInt32 ReadCurrentDirectory(WideText* directory);

// Makes `path` the current directory. Returns 0, 2 or 3 when it does not
// exist (3: a folder on the way is missing, or a drive is not mapped), 5
// without access.
tevUInt32 ChangeCurrentDirectory(const unsigned short* path);

// The values of GetDriveTypeW.
enum DriveType : tevUInt32 {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCDROM = 5,
  kDriveRAMDisk = 6,
};

struct VolumeInformation {
  WideText label = WideText(1, 0);  // empty when the volume has none
  tevUInt32 serialNumber = 0;
  tevUInt32 maximumComponentLength = 0;
  tevUInt32 fileSystemFlags = 0;
};

// The volume that holds the existing folder `path` (a volume root such as
// C:\ or \\server\share\, or any folder on it). Returns 0, 3 when the path
// does not exist or its drive or share is not mapped, 5 without access, 21
// when the drive has no medium. `information` is untouched on failure.
tevUInt32 QueryVolumeInformation(const unsigned short* path, VolumeInformation* information);

// The kind of the volume that holds `path`; kDriveNoRootDir when the path
// does not exist, kDriveRAMDisk for memory file systems.
DriveType QueryDriveType(const unsigned short* path);

}  // namespace platform
}  // namespace KEO
