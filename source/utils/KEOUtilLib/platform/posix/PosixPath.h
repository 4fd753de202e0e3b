// POSIX only: the one place where paths in Windows form become POSIX paths,
// and where errno becomes a Windows error number. Internal to the platform
// layer (and its tests).
//
//   std::string native;
//   if (ToNativePath(u"C:\\Media\\A001.MXF", &native) == 0) { /* /mnt/card/Media/A001.MXF */ }
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/PlatformVolume.h"
#include "KEOUtilLib/platform/posix/PosixMounts.h"

namespace KEO {
namespace platform {
namespace posix {

// Owns an open directory stream.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// UTF-16 to the bytes of a POSIX name. Ill-formed UTF-16 loses nothing that
// came from the other direction: a lone U+DC80..U+DCFF is the byte 0x80..0xFF
// it stands for; any other lone surrogate becomes U+FFFD.
std::string NarrowFromWide(const unsigned short* text, std::size_t length);

// The bytes of a POSIX name to UTF-16. A byte that is not part of well-formed
// UTF-8 becomes the lone surrogate U+DC00 + byte, so that the name comes back
// byte for byte through NarrowFromWide.
void WideFromNarrow(const char* text, std::size_t length, WideText* wide);

// The POSIX path of `path` in Windows or POSIX form:
// - X:rest: the folder named by KEO_DRIVE_X (X upper-cased) followed by rest;
// - \\server\share\rest: the mount point of the network mount whose source
//   is //server/share (ASCII case ignored) followed by rest;
// - \\?\X:\rest and \\?\UNC\server\share\rest: as the forms they prefix;
// - anything else: itself.
// Every `\` becomes `/`. Returns 0, or 3 when the drive is not mapped or the
// share not mounted (`native` is then untouched).
tevUInt32 ToNativePath(const unsigned short* path, std::string* native);
tevUInt32 ToNativePath(const char* utf8Path, std::string* native);
// The same with the mount table `mounts` in place of this process's.
tevUInt32 ToNativePath(const char* utf8Path, const std::vector<MountEntry>& mounts,
                       std::string* native);

// The Windows error number for `errorNumber` (an errno value) from an
// operation on `nativePath`. ENOENT is 2 when the folder holding the last
// name exists and 3 when it does not, as Windows tells a missing file from
// a missing path.
tevUInt32 ErrorFromErrno(int errorNumber, const std::string& nativePath);

}  // namespace posix
}  // namespace platform
}  // namespace KEO
