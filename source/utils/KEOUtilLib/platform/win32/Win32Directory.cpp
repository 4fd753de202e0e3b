// Windows only: file search, attributes and times through the Windows API,
// which already lists, matches and orders as the rest of the library expects.
#include "KEOUtilLib/platform/win32/Win32.h"

#include <ctime>

#include "KEOUtilLib/platform/PlatformDirectory.h"
#include "KEOUtilLib/platform/PlatformErrors.h"

namespace KEO {
namespace platform {

// One running search: the handle and the record that the latest find call wrote. StartFileSearch
// creates it, ContinueFileSearch advances it and EndFileSearch destroys it.
class FileSearch {
 public:
  win32::FindHandle mHandle;  // closed with the search
  WIN32_FIND_DATAW mData{};

  void Fill(FindData* data) const {
    data->attributes = mData.dwFileAttributes;
    // This points into mData, which the next FindNextFileW overwrites and EndFileSearch frees.
    data->fileName = reinterpret_cast<const unsigned short*>(mData.cFileName);
    // Counted in 16-bit units, without the terminator.
    data->fileNameLength = static_cast<tevUInt32>(lstrlenW(mData.cFileName));
  }
};

namespace {

const wchar_t* Wide(const unsigned short* text) { return reinterpret_cast<const wchar_t*>(text); }

FileTime FromFiletime(const FILETIME& time) {
  FileTime result;
  result.ticks = (static_cast<tevUInt64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return result;
}

FILETIME ToFiletime(const FileTime& time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time.ticks);
  result.dwHighDateTime = static_cast<DWORD>(time.ticks >> 32);
  return result;
}

}  // namespace

FileSearch* StartFileSearch(const unsigned short* pattern, FindData* first, tevUInt32* error) {
  FileSearch* search = new FileSearch;
  search->mHandle.reset(FindFirstFileW(Wide(pattern), &search->mData));
  if (!search->mHandle) {
    *error = GetLastError();
    // Deleted only after the error is read, since freeing memory may change the thread's last
    // error. The caller gets null and has no search to end.
    delete search;
    return nullptr;
  }
  search->Fill(first);
  return search;
}

bool ContinueFileSearch(FileSearch* search, FindData* next, tevUInt32* error) {
  if (search == nullptr) {
    *error = kErrorInvalidHandle;
    return false;
  }
  // The end of the list also arrives here, as false with ERROR_NO_MORE_FILES. The search stays
  // open until EndFileSearch.
  if (!FindNextFileW(search->mHandle.get(), &search->mData)) {
    *error = GetLastError();
    return false;
  }
  search->Fill(next);
  return true;
}

void EndFileSearch(FileSearch* search) {
  // The handle closes with the object; null is accepted.
  delete search;
}

tevUInt32 QueryFileAttributes(const unsigned short* path, tevUInt32* error) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  // `*error` is written only on failure, so callers must test the returned value first.
  if (attributes == INVALID_FILE_ATTRIBUTES) *error = GetLastError();
  return attributes;
}

bool QueryFileAttributeData(const unsigned short* path, FileAttributeData* data, tevUInt32* error) {
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &found)) {
    *error = GetLastError();
    return false;
  }
  data->attributes = found.dwFileAttributes;
  data->creationTime = FromFiletime(found.ftCreationTime);
  data->lastAccessTime = FromFiletime(found.ftLastAccessTime);
  data->lastWriteTime = FromFiletime(found.ftLastWriteTime);
  // Joins the halves: high 1 and low 0 are 4294967296 bytes.
  data->size = (static_cast<tevUInt64>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return true;
}

bool ConvertToLocalFileTime(const FileTime& utc, FileTime* local, tevUInt32* error) {
  const FILETIME in = ToFiletime(utc);
  FILETIME out;
  // The system applies the present offset from UTC, daylight saving included, even to dates in the
  // other half of the year.
  if (!FileTimeToLocalFileTime(&in, &out)) {
    *error = GetLastError();
    return false;
  }
  *local = FromFiletime(out);
  return true;
}

bool ConvertToSystemTime(const FileTime& time, SystemTime* fields, tevUInt32* error) {
  const FILETIME in = ToFiletime(time);
  SYSTEMTIME out;
  // Splits the time without shifting its zone, so local fields need a time that went through
  // ConvertToLocalFileTime.
  if (!FileTimeToSystemTime(&in, &out)) {
    *error = GetLastError();
    return false;
  }
  fields->year = out.wYear;
  fields->month = out.wMonth;
  fields->dayOfWeek = out.wDayOfWeek;
  fields->day = out.wDay;
  fields->hour = out.wHour;
  fields->minute = out.wMinute;
  fields->second = out.wSecond;
  fields->milliseconds = out.wMilliseconds;
  return true;
}

// Reads the fields as local time and normalizes them in place; -1 means the time cannot be
// represented.
tevInt64 MakeTime64(std::tm* fields) { return _mktime64(fields); }

}  // namespace platform
}  // namespace KEO
