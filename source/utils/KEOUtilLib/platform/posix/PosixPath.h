// POSIX only: the one place where paths in Windows form become POSIX paths,
// and where errno becomes a Windows error number. Internal to the platform
// layer (and its tests).
//
//   std::string native;
//   if (ToNativePath(u"C:\\Media\\A001.MXF", &native) == 0) { /* /mnt/card/Media/A001.MXF */ }
//   struct stat status;
//   int failure = StatNativePath(native, &status);   // any length
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

// Names and paths. The library sees a POSIX name as UTF-16 and gives it back
// in paths whose separators are `\` or `/`, so a name must never hold
// either as itself. The mapping, one to one in both directions:
// - the byte `\` (0x5C) is U+F05C, the private-use code point other
//   Windows-on-POSIX layers use for it;
// - a byte that is not part of well-formed UTF-8 is the lone surrogate
//   U+DC00 + byte (U+DC80..U+DCFF);
// - the bytes EF 81 9C (U+F05C itself, written in a name) are the three
//   lone surrogates U+DCEF U+DC81 U+DC9C, so they cannot be taken for `\`;
// - every other well-formed sequence is its code point.
// Going back, a lone surrogate outside U+DC80..U+DCFF becomes U+FFFD: such
// text never came from a name.
void WideFromName(const char* name, std::size_t length, WideText* wide);
// The same units, unterminated, written to `out`, which has room for
// `length` units (no byte gives more than one); returns their count.
std::size_t WideFromNameInto(const char* name, std::size_t length, unsigned short* out);
std::string NameFromWide(const unsigned short* text, std::size_t length);

// Plain text (labels and the like), without the name mapping: bytes that
// are not UTF-8 still round-trip as U+DC80..U+DCFF, `\` is itself.
void WideFromNarrow(const char* text, std::size_t length, WideText* wide);
std::string NarrowFromWide(const unsigned short* text, std::size_t length);

// The POSIX path of `path` in Windows or POSIX form (16-bit text, both `\`
// and `/` separators, names mapped as above):
// - X:rest: the folder named by KEO_DRIVE_X (X upper-cased) followed by rest;
// - \\server\share\rest: the mount point of the network mount whose source
//   is //server/share (ASCII case ignored) followed by rest;
// - \\?\X:\rest and \\?\UNC\server\share\rest: as the forms they prefix;
// - anything else: itself, `..` left to the system.
// Below a drive or share, `.` and `..` are resolved in the text, as Windows
// does, and `..` stops at the mapped folder (M:\..\x is M:\x), so no such
// path reaches outside it. Returns 0, or 3 when the drive is not mapped or
// the share not mounted (`native` is then untouched).
tevUInt32 ToNativePath(const unsigned short* path, std::string* native);
// The same for UTF-8 text in Windows form (read as plain text, so `\` is a
// separator there too).
tevUInt32 ToNativePath(const char* utf8Path, std::string* native);
// The same with the mount table `mounts` in place of this process's.
tevUInt32 ToNativePath(const char* utf8Path, const std::vector<MountEntry>& mounts,
                       std::string* native);

// Owns a file descriptor; -1 is none.
class UniqueDescriptor {
 public:
  UniqueDescriptor() noexcept = default;
  explicit UniqueDescriptor(int descriptor) noexcept : mDescriptor(descriptor) {}
  ~UniqueDescriptor() { Reset(); }
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : mDescriptor(other.Release()) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      mDescriptor = other.Release();
    }
    return *this;
  }

  int Get() const { return mDescriptor; }
  bool IsOpen() const { return mDescriptor >= 0; }
  // Gives the descriptor up without closing it.
  int Release() noexcept {
    const int descriptor = mDescriptor;
    mDescriptor = -1;
    return descriptor;
  }
  void Reset() noexcept;

 private:
  int mDescriptor = -1;
};

// A native path of any length as the *at calls take it: `rest` relative to
// `folder` (AT_FDCWD, or the descriptor `held` owns). Paths below the
// system's limit stay whole; longer ones have their leading folders opened
// piece by piece, each piece below the limit.
struct ReachedPath {
  UniqueDescriptor held;
  int folder = AT_FDCWD;
  std::string rest;
};

// 0 or the errno value of the folder that could not be opened.
int ReachPath(const std::string& native, ReachedPath* reached);

// stat(2) (following a symbolic link) and open(2) for native paths of any
// length; 0 or the errno value.
int StatNativePath(const std::string& native, struct stat* status);
int OpenNativePath(const std::string& native, int flags, UniqueDescriptor* descriptor);

// The Windows error number for `errorNumber` (an errno value) from an
// operation on `nativePath`. ENOENT is 2 when the folder holding the last
// name exists and 3 when it does not, as Windows tells a missing file from
// a missing path.
tevUInt32 ErrorFromErrno(int errorNumber, const std::string& nativePath);

}  // namespace posix
}  // namespace platform
}  // namespace KEO
