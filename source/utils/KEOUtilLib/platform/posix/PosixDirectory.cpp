// POSIX only: file search with the Windows matching rules and NTFS order,
// file attributes and times, and the Windows local-time conversion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/PlatformDirectory.h"
#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/posix/PosixFileNames.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"
#include "KEOUtilLib/platform/posix/PosixUpCase.h"

namespace KEO {
namespace platform {

namespace posix {
namespace {

unsigned short AsciiUpper(unsigned short unit) {
  return (unit >= 'a' && unit <= 'z') ? static_cast<unsigned short>(unit - 'a' + 'A') : unit;
}

bool IsWildcard(unsigned short unit) { return unit == '*' || unit == '?'; }

}  // namespace

// "." and ".." list first.
int DotRank(const unsigned short* name, std::size_t length) {
  if (length == 1 && name[0] == '.') return 0;
  if (length == 2 && name[0] == '.' && name[1] == '.') return 1;
  return 2;
}

FilePattern::FilePattern(const unsigned short* pattern, std::size_t length) {
  mTokens.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned short unit = pattern[i];
    const bool last = i + 1 == length;
    const unsigned short next = last ? 0 : pattern[i + 1];
    if (unit == '?') {
      mTokens.push_back({kQuestion, 0});
    } else if (unit == '*') {
      mTokens.push_back({next == '.' ? kStarToLastDot : kStar, 0});
    } else if (unit == '.' && (last || IsWildcard(next))) {
      mTokens.push_back({kDot, 0});
    } else {
      mTokens.push_back({kLiteral, AsciiUpper(unit)});
    }
    mHasWildcards = mHasWildcards || IsWildcard(unit);
  }
  mMatchesEverything = mTokens.size() == 1 && mTokens[0].kind == kStar;
  mStates.resize(mTokens.size() + 1);
  mNextStates.resize(mTokens.size() + 1);
}

// A set of pattern positions advanced over the name one unit at a time, so
// that no pattern takes more than (pattern length x name length) steps.
bool FilePattern::Matches(const unsigned short* name, std::size_t length) const {
  if (mMatchesEverything) return true;
  const std::size_t count = mTokens.size();
  std::size_t lastDot = length;
  for (std::size_t i = length; i > 0; --i) {
    if (name[i - 1] == '.') {
      lastDot = i - 1;
      break;
    }
  }
  std::fill(mStates.begin(), mStates.end(), 0);
  mStates[0] = 1;
  for (std::size_t i = 0;; ++i) {
    const bool atEnd = i == length;
    const unsigned short unit = atEnd ? 0 : name[i];
    // Moves that consume nothing; positions only grow, so one pass suffices.
    for (std::size_t p = 0; p < count; ++p) {
      if (mStates[p] == 0) continue;
      const Kind kind = mTokens[p].kind;
      if (kind == kStar || kind == kStarToLastDot || (kind == kQuestion && (atEnd || unit == '.')) ||
          (kind == kDot && atEnd))
        mStates[p + 1] = 1;
    }
    if (atEnd) return mStates[count] != 0;
    std::fill(mNextStates.begin(), mNextStates.end(), 0);
    bool any = false;
    const unsigned short upper = AsciiUpper(unit);
    for (std::size_t p = 0; p < count; ++p) {
      if (mStates[p] == 0) continue;
      const Token& token = mTokens[p];
      switch (token.kind) {
        case kStar:
          mNextStates[p] = 1;
          break;
        case kStarToLastDot:
          if (i != lastDot) mNextStates[p] = 1;
          break;
        case kQuestion:
          if (unit != '.') mNextStates[p + 1] = 1;
          break;
        case kDot:
          if (unit == '.') mNextStates[p + 1] = 1;
          break;
        case kLiteral:
          if (token.unit == upper) mNextStates[p + 1] = 1;
          break;
      }
    }
    for (unsigned char state : mNextStates) any = any || state != 0;
    if (!any) return false;
    mStates.swap(mNextStates);
  }
}

int CompareFileNames(const unsigned short* a, std::size_t aLength, const unsigned short* b,
                     std::size_t bLength) {
  const int aRank = DotRank(a, aLength);
  const int bRank = DotRank(b, bLength);
  if (aRank != bRank) return aRank - bRank;
  const std::size_t common = std::min(aLength, bLength);
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned short x = UpCaseUnit(a[i]);
    const unsigned short y = UpCaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aLength != bLength) return aLength < bLength ? -1 : 1;
  for (std::size_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace posix

class FileSearch {
 public:
  void Add(const unsigned short* name, std::size_t length, tevUInt32 attributes) {
    Entry entry;
    entry.offset = mNames.size();
    entry.length = static_cast<tevUInt32>(length);
    entry.attributes = attributes;
    entry.index = mEntries.size();
    entry.rank = static_cast<unsigned char>(posix::DotRank(name, length));
    entry.prefix[0] = entry.prefix[1] = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned short upper = posix::UpCaseUnit(name[i]);
      if (i < kPrefixUnits) entry.prefix[i / 4] |= tevUInt64(upper) << (16 * (3 - i % 4));
      mKeys.push_back(static_cast<unsigned char>(upper >> 8));
      mKeys.push_back(static_cast<unsigned char>(upper));
    }
    mEntries.push_back(entry);
    mNames.insert(mNames.end(), name, name + length);
    mNames.push_back(0);
  }

  bool Empty() const { return mEntries.empty(); }

  // The order of CompareFileNames. The upper-cased names are kept as
  // big-endian bytes, so that memcmp compares them unit by unit; their first
  // eight units, packed into two numbers, settle most comparisons at once.
  void Sort() {
    const unsigned short* names = mNames.data();
    const unsigned char* keys = mKeys.data();
    std::sort(mEntries.begin(), mEntries.end(), [names, keys](const Entry& a, const Entry& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
      if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
      const std::size_t common = std::min(a.length, b.length);
      if (common > kPrefixUnits) {
        const int order = std::memcmp(keys + 2 * (a.offset - a.index) + 2 * kPrefixUnits,
                                      keys + 2 * (b.offset - b.index) + 2 * kPrefixUnits,
                                      2 * (common - kPrefixUnits));
        if (order != 0) return order < 0;
      }
      if (a.length != b.length) return a.length < b.length;
      return posix::CompareFileNames(names + a.offset, a.length, names + b.offset, b.length) < 0;
    });
  }

  bool Next(FindData* data) {
    if (mNext >= mEntries.size()) return false;
    const Entry& entry = mEntries[mNext++];
    data->attributes = entry.attributes;
    data->fileName = mNames.data() + entry.offset;
    data->fileNameLength = entry.length;
    return true;
  }

 private:
  static constexpr std::size_t kPrefixUnits = 8;
  struct Entry {
    tevUInt64 prefix[2];
    std::size_t offset;  // of the name in mNames
    std::size_t index;   // names before this one: its key is at 2 * (offset - index)
    tevUInt32 length;
    tevUInt32 attributes;
    unsigned char rank;
  };

  std::vector<unsigned short> mNames;  // every name, each zero-terminated
  std::vector<unsigned char> mKeys;    // every name upper-cased, big-endian, unterminated
  std::vector<Entry> mEntries;
  std::size_t mNext = 0;
};

namespace {

constexpr tevUInt64 kTicksPerSecond = 10000000;
constexpr tevInt64 kSecondsFrom1601To1970 = 11644473600LL;
constexpr tevUInt64 kLargestFileTime = 0x7FFFFFFFFFFFFFFFull;
// 3000-12-31 23:59:59 UTC, the last second the 64-bit Windows runtime takes.
constexpr tevInt64 kLatestTime64 = 32535215999LL;

tevUInt32 AttributesOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return kFileAttributeDirectory;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kFileAttributeReadOnly;
  return kFileAttributeNormal;
}

FileTime FileTimeOf(const struct timespec& time) {
  FileTime result;
  if (time.tv_sec < -kSecondsFrom1601To1970) return result;
  const tevUInt64 seconds = static_cast<tevUInt64>(time.tv_sec + kSecondsFrom1601To1970);
  if (seconds > (kLargestFileTime - 9999999) / kTicksPerSecond) {
    result.ticks = kLargestFileTime;
    return result;
  }
  result.ticks = seconds * kTicksPerSecond + static_cast<tevUInt64>(time.tv_nsec) / 100;
  return result;
}

bool StatPath(const unsigned short* path, struct stat* status, tevUInt32* error) {
  std::string native;
  const tevUInt32 mapped = posix::ToNativePath(path, &native);
  if (mapped != kErrorSuccess) {
    *error = mapped;
    return false;
  }
  if (stat(native.c_str(), status) == 0) return true;
  const int failure = errno;
  *error = posix::ErrorFromErrno(failure, native);
  return false;
}

bool IsSeparator(unsigned short unit) { return unit == '\\' || unit == '/'; }

// Lists `folder` into `search`, keeping the names `pattern` matches.
tevUInt32 ListFolder(const std::string& folder, const posix::FilePattern& pattern,
                     FileSearch* search) {
  posix::UniqueDirectory directory(opendir(folder.c_str()));
  if (directory == nullptr) {
    const int failure = errno;
    const tevUInt32 error = posix::ErrorFromErrno(failure, folder);
    return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  WideText name;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory.get());
    if (entry == nullptr) {
      const int failure = errno;
      if (failure != 0) return posix::ErrorFromErrno(failure, folder);
      return kErrorSuccess;
    }
    const std::size_t bytes = std::char_traits<char>::length(entry->d_name);
    posix::WideFromNarrow(entry->d_name, bytes, &name);
    if (!pattern.Matches(name.data(), name.size() - 1)) continue;
    tevUInt32 attributes = kFileAttributeNormal;
    if (entry->d_type == DT_DIR) {
      attributes = kFileAttributeDirectory;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status;
      if (fstatat(dirfd(directory.get()), entry->d_name, &status, 0) == 0)
        attributes = AttributesOf(status);
    }
    search->Add(name.data(), name.size() - 1, attributes);
  }
}

}  // namespace

FileSearch* StartFileSearch(const unsigned short* pattern, FindData* first, tevUInt32* error) {
  std::size_t length = 0;
  if (pattern != nullptr)
    while (pattern[length] != 0) ++length;
  // The folder is everything up to the last separator (or the drive of C:name).
  std::size_t nameStart = length;
  while (nameStart > 0 && !IsSeparator(pattern[nameStart - 1])) --nameStart;
  if (nameStart == 0 && length >= 2 && pattern[1] == ':') nameStart = 2;
  if (nameStart == length) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  std::string folder = ".";
  if (nameStart > 0) {
    WideText folderText(pattern, pattern + nameStart);
    folderText.push_back(0);
    const tevUInt32 mapped = posix::ToNativePath(folderText.data(), &folder);
    if (mapped != kErrorSuccess) {
      *error = mapped;
      return nullptr;
    }
  }
  const unsigned short* name = pattern + nameStart;
  const std::size_t nameLength = length - nameStart;
  const posix::FilePattern compiled(name, nameLength);
  std::unique_ptr<FileSearch> search(new FileSearch);
  if (!compiled.HasWildcards()) {
    // A plain name: the entry itself when it exists under that exact name.
    const std::string path = folder + "/" + posix::NarrowFromWide(name, nameLength);
    struct stat status;
    if (stat(path.c_str(), &status) == 0) search->Add(name, nameLength, AttributesOf(status));
  }
  if (search->Empty()) {
    const tevUInt32 listed = ListFolder(folder, compiled, search.get());
    if (listed != kErrorSuccess) {
      *error = listed;
      return nullptr;
    }
    if (search->Empty()) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    search->Sort();
  }
  search->Next(first);
  return search.release();
}

bool ContinueFileSearch(FileSearch* search, FindData* next, tevUInt32* error) {
  if (search == nullptr) {
    *error = kErrorInvalidHandle;
    return false;
  }
  if (search->Next(next)) return true;
  *error = kErrorNoMoreFiles;
  return false;
}

void EndFileSearch(FileSearch* search) { delete search; }

tevUInt32 QueryFileAttributes(const unsigned short* path, tevUInt32* error) {
  struct stat status;
  if (!StatPath(path, &status, error)) return kInvalidFileAttributes;
  return AttributesOf(status);
}

bool QueryFileAttributeData(const unsigned short* path, FileAttributeData* data, tevUInt32* error) {
  struct stat status;
  if (!StatPath(path, &status, error)) return false;
  data->attributes = AttributesOf(status);
  data->lastWriteTime = FileTimeOf(status.st_mtim);
  data->lastAccessTime = FileTimeOf(status.st_atim);
  // POSIX keeps no creation time everywhere; the last write stands in.
  data->creationTime = data->lastWriteTime;
  data->size = S_ISDIR(status.st_mode) ? 0 : static_cast<tevUInt64>(status.st_size);
  return true;
}

bool ConvertToLocalFileTime(const FileTime& utc, FileTime* local, tevUInt32* error) {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  if (localtime_r(&now, &fields) == nullptr) {
    *error = kErrorInvalidParameter;
    return false;
  }
  const tevInt64 offset = static_cast<tevInt64>(fields.tm_gmtoff) * static_cast<tevInt64>(kTicksPerSecond);
  if ((offset < 0 && utc.ticks < static_cast<tevUInt64>(-offset)) ||
      (offset > 0 && utc.ticks > kLargestFileTime - static_cast<tevUInt64>(offset))) {
    *error = kErrorInvalidParameter;
    return false;
  }
  local->ticks = utc.ticks + static_cast<tevUInt64>(offset);
  return true;
}

bool ConvertToSystemTime(const FileTime& time, SystemTime* fields, tevUInt32* error) {
  if (time.ticks > kLargestFileTime) {
    *error = kErrorInvalidParameter;
    return false;
  }
  const tevUInt64 ticksPerDay = kTicksPerSecond * 86400;
  const tevInt64 days = static_cast<tevInt64>(time.ticks / ticksPerDay);
  const tevUInt64 inDay = time.ticks % ticksPerDay;
  // Civil date from a day count (1601-01-01 is day 0, a Monday), by the
  // usual 400-year era arithmetic with March as the first month.
  const tevInt64 z = days - 134774 + 719468;  // days since 0000-03-01
  const tevInt64 era = z / 146097;
  const tevInt64 dayOfEra = z - era * 146097;
  const tevInt64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const tevInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const tevInt64 monthIndex = (5 * dayOfYear + 2) / 153;
  const tevInt64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const tevInt64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const tevInt64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  fields->year = static_cast<unsigned short>(year);
  fields->month = static_cast<unsigned short>(month);
  fields->day = static_cast<unsigned short>(day);
  fields->dayOfWeek = static_cast<unsigned short>((days + 1) % 7);
  fields->hour = static_cast<unsigned short>(inDay / (kTicksPerSecond * 3600));
  fields->minute = static_cast<unsigned short>(inDay / (kTicksPerSecond * 60) % 60);
  fields->second = static_cast<unsigned short>(inDay / kTicksPerSecond % 60);
  fields->milliseconds = static_cast<unsigned short>(inDay / 10000 % 1000);
  return true;
}

tevInt64 MakeTime64(std::tm* fields) {
  const std::time_t result = std::mktime(fields);
  const tevInt64 seconds = static_cast<tevInt64>(result);
  if (seconds < 0 || seconds > kLatestTime64) return -1;
  return seconds;
}

}  // namespace platform
}  // namespace KEO
