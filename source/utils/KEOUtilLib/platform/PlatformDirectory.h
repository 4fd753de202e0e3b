// File search, file attributes, file times and their local-time conversion.
//
// A search lists the entries of one folder that match a name or a pattern
// with the `*` and `?` wildcards, as Windows does: ASCII case is ignored,
// `.` and `..` come first, then the names in the order NTFS keeps them
// (ordinal comparison after upper-casing), so a folder lists alike on every
// run and every platform.
//
//   KEO::platform::FindData entry;
//   tevUInt32 error = 0;
//   KEO::platform::UniqueFindHandle search(
//       KEO::platform::StartFileSearch(pattern /* C:\Media\*.mxf */, &entry, &error));
//   for (bool more = search != nullptr; more;
//        more = KEO::platform::ContinueFileSearch(search.get(), &entry, &error))
//     Use(entry.fileName, entry.fileNameLength);
//
// Paths follow the rules of PlatformVolume.h; failures answer with the
// Windows error numbers of PlatformErrors.h.
#pragma once

#include <ctime>
#include <memory>

#include "KEOUtilLib/platform/PlatformVolume.h"

namespace KEO {
namespace platform {

constexpr tevUInt32 kFileAttributeReadOnly = 0x1;
constexpr tevUInt32 kFileAttributeDirectory = 0x10;
constexpr tevUInt32 kFileAttributeNormal = 0x80;
constexpr tevUInt32 kInvalidFileAttributes = 0xFFFFFFFFu;

// 100-nanosecond intervals since 1601-01-01, as FILETIME counts them.
struct FileTime {
  tevUInt64 ticks = 0;
};

// The calendar fields of a FileTime, as SYSTEMTIME holds them.
struct SystemTime {
  unsigned short year = 0;
  unsigned short month = 0;  // 1 to 12
  unsigned short dayOfWeek = 0;  // 0 is Sunday
  unsigned short day = 0;
  unsigned short hour = 0;
  unsigned short minute = 0;
  unsigned short second = 0;
  unsigned short milliseconds = 0;
};

struct FileAttributeData {
  tevUInt32 attributes = 0;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
  tevUInt64 size = 0;
};

// One entry of a search. `fileName` is the bare name, zero-terminated, and
// stays valid until the next call on the search or its end. `attributes`
// holds what the listing tells without a further query: the directory bit,
// or kFileAttributeNormal.
struct FindData {
  tevUInt32 attributes = 0;
  const unsigned short* fileName = nullptr;
  tevUInt32 fileNameLength = 0;
};

// An open search; opaque.
class FileSearch;

// Opens a search for `pattern`, a folder path followed by a name or a
// pattern (C:\Media\*.mxf), and fills `first` with its first entry. Returns
// null with `*error` set when nothing matches (2), the folder does not
// exist (3) or cannot be read (5).
FileSearch* StartFileSearch(const unsigned short* pattern, FindData* first, tevUInt32* error);

// The next entry into `next`. False with `*error` 18 at the end of the
// listing (and at every call after it), 6 for a null search.
bool ContinueFileSearch(FileSearch* search, FindData* next, tevUInt32* error);

// Ends a search; null is ignored.
void EndFileSearch(FileSearch* search);

struct FileSearchCloser {
  void operator()(FileSearch* search) const { EndFileSearch(search); }
};
// Owns one open search and ends it when it goes out of scope.
using UniqueFindHandle = std::unique_ptr<FileSearch, FileSearchCloser>;

// The attributes of `path` (a symbolic link is followed), or
// kInvalidFileAttributes with `*error` 2 (missing), 3 (a folder on the way
// is missing) or 5.
tevUInt32 QueryFileAttributes(const unsigned short* path, tevUInt32* error);

// Attributes, times and size of `path`; false with `*error` as above.
bool QueryFileAttributeData(const unsigned short* path, FileAttributeData* data, tevUInt32* error);

// Adds the local time zone's offset to UTC in force now (standard or
// daylight, whatever the date of `utc`), as FileTimeToLocalFileTime does.
// False with 87 when the result leaves the FILETIME range.
bool ConvertToLocalFileTime(const FileTime& utc, FileTime* local, tevUInt32* error);

// Breaks `time` into calendar fields without any time zone, as
// FileTimeToSystemTime does. False with 87 from year 30828 on (ticks with
// the top bit set).
bool ConvertToSystemTime(const FileTime& time, SystemTime* fields, tevUInt32* error);

// `fields` as local time, daylight saving decided by the tm_isdst rules, to
// seconds since the Unix epoch, normalising `fields` as mktime does; -1 for
// a time before 1970-01-01 00:00:00 UTC or after 3000-12-31 23:59:59 UTC,
// as the 64-bit Windows runtime gives.
tevInt64 MakeTime64(std::tm* fields);

}  // namespace platform
}  // namespace KEO
