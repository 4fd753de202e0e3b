// POSIX only: file search with the Windows matching rules and NTFS order,
// file attributes and times, and the Windows local-time conversion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/PlatformDirectory.h"
#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/PlatformSeparators.h"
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

// The entries of one search. Names are gathered as the folder lists them,
// then ordered by compact keys and laid out again in that order, so that
// handing them out reads the storage from start to end.
class FileSearch {
 public:
  // Room for about `entries` names of `units` units in all, so that the
  // storage is allocated once.
  void Reserve(std::size_t entries, std::size_t units) {
    mKeys.reserve(entries);
    mUnits.reserve(units + kHeaderUnits * entries);
  }

  // Decodes the listed name `bytes` after the names kept so far; it stays
  // when Keep follows, and the next Decode writes over it otherwise.
  const unsigned short* Decode(const char* bytes, std::size_t count, std::size_t* length) {
    unsigned short* name = Room(count);
    mPendingLength = posix::WideFromNameInto(bytes, count, name);
    *length = mPendingLength;
    return name;
  }

  // False when the storage cannot take the name (past 2^32 units).
  bool Keep(tevUInt32 attributes) {
    const std::size_t offset = mKeptUnits;
    if (offset + kHeaderUnits + mPendingLength > UINT32_MAX) return false;
    mUnits[offset] = static_cast<unsigned short>(mPendingLength);
    mUnits[offset + 1] = static_cast<unsigned short>(attributes);
    const unsigned short* name = mUnits.data() + offset + kHeaderUnits;
    if (posix::DotRank(name, mPendingLength) < 2) {
      mDots.push_back(static_cast<tevUInt32>(offset));
    } else {
      Cursor start;
      mKeys.push_back(KeyOf(name, mPendingLength, &start, static_cast<tevUInt32>(offset)));
    }
    mKeptUnits = offset + kHeaderUnits + mPendingLength;
    return true;
  }

  // A name of a file system entry, so of at most 255 units.
  void Add(const unsigned short* name, std::size_t length, tevUInt32 attributes) {
    std::copy(name, name + length, Room(length));
    mPendingLength = length;
    Keep(attributes);
  }

  bool Empty() const { return mKeys.empty() && mDots.empty(); }

  // The order of CompareFileNames: "." and ".." first, the others by key,
  // the keys that follow deciding between equal keys, and the full names
  // only between names that are equal once upper-cased.
  void Order() {
    std::sort(mDots.begin(), mDots.end(),
              [this](tevUInt32 a, tevUInt32 b) { return Before(a, b); });
    mScratch.resize(mKeys.size());
    SortRun(mKeys.data(), mKeys.data() + mKeys.size(), Cursor{});
    std::vector<Key>().swap(mScratch);
    mCount = mDots.size() + mKeys.size();
    // Uninitialised: every unit and entry is written once below.
    mNames.reset(new unsigned short[mKeptUnits - (kHeaderUnits - 1) * mCount]);
    mListed.reset(new Listed[mCount]);
    for (tevUInt32 offset : mDots) LayOut(offset);
    // The names are read in an order unrelated to where they lie: asking
    // for them a few entries ahead overlaps the cache misses.
    for (std::size_t i = 0; i < mKeys.size(); ++i) {
      if (i + kAhead < mKeys.size()) __builtin_prefetch(mUnits.data() + mKeys[i + kAhead].offset);
      LayOut(mKeys[i].offset);
    }
    std::vector<Key>().swap(mKeys);
    std::vector<tevUInt32>().swap(mDots);
    std::vector<unsigned short>().swap(mUnits);
    mKeptUnits = 0;
  }

  bool Next(FindData* data) {
    if (mNext >= mCount) return false;
    const Listed& entry = mListed[mNext++];
    data->attributes = entry.attributes;
    data->fileName = mNames.get() + mNextName;
    data->fileNameLength = entry.length;
    mNextName += entry.length + 1;
    return true;
  }

 private:
  // Each gathered name follows its length and its attributes.
  static constexpr std::size_t kHeaderUnits = 2;

  struct Listed {
    tevUInt32 length;
    tevUInt32 attributes;
  };
  // Twelve bytes of the code of a name's upper-cased units, each unit below
  // U+00FF as one byte and every other as 0xFF and its two bytes, zeros
  // past the name's end: an order-keeping code, so that keys that differ
  // order their names as CompareFileNames does, and most names differ
  // within their first key.
  struct Key {
    tevUInt64 head;
    tevUInt32 tail;
    tevUInt32 offset;  // of the name's header in mUnits
  };
  static constexpr std::size_t kKeyBytes = 12;
  // A place in a name's code: a unit, and how many bytes of its code lie
  // before the place.
  struct Cursor {
    std::size_t unit = 0;
    std::size_t skip = 0;
  };
  // How far ahead of their use names are fetched when read out of order.
  static constexpr std::size_t kAhead = 8;

  // Room after the kept names for a name of up to `count` units. The
  // storage grows into what was reserved, then by doubling, so that it is
  // zero-filled about once over and a small folder costs no large block.
  unsigned short* Room(std::size_t count) {
    const std::size_t needed = mKeptUnits + kHeaderUnits + count;
    if (mUnits.size() < needed)
      mUnits.resize(std::max({needed, mUnits.capacity(), 2 * mUnits.size()}));
    return mUnits.data() + mKeptUnits + kHeaderUnits;
  }

  // The key of the code of `name` from `at` on; `at` moves past it.
  static Key KeyOf(const unsigned short* name, std::size_t length, Cursor* at, tevUInt32 offset) {
    Key key;
    if (at->skip == 0 && length - at->unit >= kKeyBytes &&
        AsciiKeyOf(name + at->unit, offset, &key)) {
      at->unit += kKeyBytes;
      return key;
    }
    return CodedKeyOf(name, length, at, offset);
  }

  // The usual key: twelve ASCII units, a byte each. False when a unit is
  // not ASCII.
  static bool AsciiKeyOf(const unsigned short* units, tevUInt32 offset, Key* key) {
    unsigned short all = 0;
    tevUInt64 head = 0;
    tevUInt64 tail = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      all |= units[i];
      head = (head << 8) | units[i];
    }
    for (std::size_t i = 8; i < kKeyBytes; ++i) {
      all |= units[i];
      tail = (tail << 8) | units[i];
    }
    *key = Key{AsciiUpperBytes(head), static_cast<tevUInt32>(AsciiUpperBytes(tail)), offset};
    return all < 0x80;
  }

  static Key CodedKeyOf(const unsigned short* name, std::size_t length, Cursor* at,
                        tevUInt32 offset) {
    // The key's twelve bytes so far as a 96-bit number: its last eight in
    // `low`, the ones before in `high`.
    tevUInt64 high = 0;
    tevUInt64 low = 0;
    std::size_t filled = 0;
    const auto append = [&](tevUInt32 bytes, std::size_t count) {
      const unsigned bits = static_cast<unsigned>(8 * count);  // 8 to 24
      high = (high << bits) | (low >> (64 - bits));
      low = (low << bits) | bytes;
      filled += count;
    };
    while (filled < kKeyBytes && at->unit < length) {
      const unsigned short unit = name[at->unit];
      const tevUInt32 upper = unit < 0x80 ? posix::AsciiUpper(unit) : posix::UpCaseUnit(unit);
      if (upper < 0xFF) {
        // A byte of its own, so never cut: `at` is at its start.
        append(upper, 1);
        ++at->unit;
        continue;
      }
      const std::size_t left = 3 - at->skip;
      const tevUInt32 code = (0xFF0000u | upper) & ((1u << (8 * left)) - 1);
      const std::size_t room = kKeyBytes - filled;
      if (left > room) {
        append(code >> (8 * (left - room)), room);
        at->skip += room;
        break;
      }
      append(code, left);
      ++at->unit;
      at->skip = 0;
    }
    // Zeros past the end.
    const unsigned pad = static_cast<unsigned>(8 * (kKeyBytes - filled));
    if (pad >= 64) {
      high = low << (pad - 64);
      low = 0;
    } else if (pad > 0) {
      high = (high << pad) | (low >> (64 - pad));
      low <<= pad;
    }
    return Key{(high << 32) | (low >> 32), static_cast<tevUInt32>(low), offset};
  }

  // Eight bytes below 0x80 with their letters upper-cased at once: no sum
  // carries into the next byte.
  static tevUInt64 AsciiUpperBytes(tevUInt64 bytes) {
    constexpr tevUInt64 kOnes = 0x0101010101010101ull;
    const tevUInt64 fromA = bytes + kOnes * (0x80 - 'a');
    const tevUInt64 pastZ = bytes + kOnes * (0x80 - 'z' - 1);
    return bytes - ((fromA & ~pastZ & (kOnes * 0x80)) >> 2);
  }

  static bool SameKey(const Key& a, const Key& b) { return a.head == b.head && a.tail == b.tail; }

  bool Before(tevUInt32 a, tevUInt32 b) const {
    const unsigned short* units = mUnits.data();
    return posix::CompareFileNames(units + a + kHeaderUnits, units[a], units + b + kHeaderUnits,
                                   units[b]) < 0;
  }

  // Orders [first, last), whose keys were taken at `from` in every name:
  // by key, then each run of equal keys by the keys that follow.
  void SortRun(Key* first, Key* last, Cursor from) {
    SortKeys(first, last);
    for (Key* run = first; run != last;) {
      Key* end = run + 1;
      while (end != last && SameKey(*end, *run)) ++end;
      if (end - run > 1) Refine(run, end, from);
      run = end;
    }
  }

  // Names whose keys are equal have equal codes up to the key's end, so
  // all of them go on from the same place, found in any one of them.
  void Refine(Key* first, Key* last, Cursor from) {
    const unsigned short* units = mUnits.data();
    Cursor next = from;
    KeyOf(units + first->offset + kHeaderUnits, units[first->offset], &next, 0);
    bool goesOn = false;
    for (Key* key = first; key != last; ++key) {
      if (last - key > static_cast<std::ptrdiff_t>(kAhead))
        __builtin_prefetch(units + key[kAhead].offset);
      const unsigned short* header = units + key->offset;
      goesOn = goesOn || header[0] > next.unit;
      Cursor at = next;
      *key = KeyOf(header + kHeaderUnits, header[0], &at, key->offset);
    }
    if (goesOn) {
      SortRun(first, last, next);
    } else {
      // Equal once upper-cased: their own units decide.
      std::sort(first, last, [this](const Key& a, const Key& b) { return Before(a.offset, b.offset); });
    }
  }

  // By head, then tail: a radix sort by bytes from the last, skipping the
  // bytes that all keys share; std::sort for a few keys.
  void SortKeys(Key* first, Key* last) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    if (count < 256) {
      std::sort(first, last, [](const Key& a, const Key& b) {
        return a.head != b.head ? a.head < b.head : a.tail < b.tail;
      });
      return;
    }
    const auto byte = [](const Key& key, std::size_t at) {
      return at < 4 ? (key.tail >> (8 * at)) & 0xFF : (key.head >> (8 * (at - 4))) & 0xFF;
    };
    mCounts.assign(kKeyBytes * 256, 0);
    for (const Key* key = first; key != last; ++key)
      for (std::size_t at = 0; at < kKeyBytes; ++at) ++mCounts[at * 256 + byte(*key, at)];
    Key* from = first;
    Key* to = mScratch.data() + (first - mKeys.data());
    for (std::size_t at = 0; at < kKeyBytes; ++at) {
      std::size_t* start = mCounts.data() + at * 256;
      if (start[byte(from[0], at)] == count) continue;
      std::size_t sum = 0;
      for (std::size_t value = 0; value < 256; ++value) {
        const std::size_t here = start[value];
        start[value] = sum;
        sum += here;
      }
      for (std::size_t i = 0; i < count; ++i) to[start[byte(from[i], at)]++] = from[i];
      std::swap(from, to);
    }
    if (from != first) std::copy(from, from + count, first);
  }

  void LayOut(tevUInt32 offset) {
    const unsigned short* header = mUnits.data() + offset;
    const unsigned short* name = header + kHeaderUnits;
    unsigned short* const laid = mNames.get() + mLaidUnits;
    std::copy(name, name + header[0], laid);
    laid[header[0]] = 0;
    mLaidUnits += header[0] + 1u;
    mListed[mLaid++] = Listed{header[0], header[1]};
  }

  // While gathering: every kept name behind its header, one after the other.
  std::vector<unsigned short> mUnits;
  std::size_t mKeptUnits = 0;
  std::size_t mPendingLength = 0;
  std::vector<Key> mKeys;
  std::vector<tevUInt32> mDots;
  // While ordering: the radix sort's other buffer and its counts.
  std::vector<Key> mScratch;
  std::vector<std::size_t> mCounts;
  // Once ordered: the names in order, each zero-terminated.
  std::unique_ptr<unsigned short[]> mNames;
  std::unique_ptr<Listed[]> mListed;
  std::size_t mCount = 0;
  std::size_t mLaid = 0;
  std::size_t mLaidUnits = 0;
  std::size_t mNext = 0;
  std::size_t mNextName = 0;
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
  const int failure = posix::StatNativePath(native, status);
  if (failure == 0) return true;
  *error = posix::ErrorFromErrno(failure, native);
  return false;
}

constexpr std::size_t kMostEntriesReserved = std::size_t(1) << 21;
constexpr std::size_t kMostUnitsReserved = std::size_t(1) << 24;

// Lists `folder` into `search`, keeping the names `pattern` matches.
tevUInt32 ListFolder(const std::string& folder, const posix::FilePattern& pattern,
                     FileSearch* search) {
  posix::UniqueDescriptor opened;
  int failure = posix::OpenNativePath(folder, O_RDONLY | O_DIRECTORY, &opened);
  posix::UniqueDirectory directory(failure == 0 ? fdopendir(opened.Get()) : nullptr);
  if (directory == nullptr) {
    if (failure == 0) failure = errno;
    const tevUInt32 error = posix::ErrorFromErrno(failure, folder);
    return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  opened.Release();  // the stream owns it now
  // A folder's size is about its entries' records: a hint, capped, for the
  // storage to be allocated once.
  struct stat status;
  if (fstat(dirfd(directory.get()), &status) == 0 && status.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    search->Reserve(std::min<std::size_t>(size / 16, kMostEntriesReserved),
                    std::min<std::size_t>(size, kMostUnitsReserved));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory.get());
    if (entry == nullptr) {
      const int failure = errno;
      if (failure != 0) return posix::ErrorFromErrno(failure, folder);
      return kErrorSuccess;
    }
    std::size_t length = 0;
    const unsigned short* name =
        search->Decode(entry->d_name, std::char_traits<char>::length(entry->d_name), &length);
    if (!pattern.Matches(name, length)) continue;
    tevUInt32 attributes = kFileAttributeNormal;
    if (entry->d_type == DT_DIR) {
      attributes = kFileAttributeDirectory;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      if (fstatat(dirfd(directory.get()), entry->d_name, &status, 0) == 0)
        attributes = AttributesOf(status);
    }
    if (!search->Keep(attributes)) return kErrorNotEnoughMemory;
  }
}

}  // namespace

FileSearch* StartFileSearch(const unsigned short* pattern, FindData* first, tevUInt32* error) {
  std::size_t length = 0;
  if (pattern != nullptr)
    while (pattern[length] != 0) ++length;
  // The folder is everything up to the last separator (or the drive of C:name).
  std::size_t nameStart = length;
  while (nameStart > 0 && !IsPathSeparator(pattern[nameStart - 1])) --nameStart;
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
    const std::string path = folder + "/" + posix::NameFromWide(name, nameLength);
    struct stat status;
    if (posix::StatNativePath(path, &status) == 0)
      search->Add(name, nameLength, AttributesOf(status));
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
  }
  search->Order();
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

namespace {

// The local time zone's offset to UTC in seconds in force now; false when
// the C library cannot tell. Asking it takes tzset and a conversion, each
// under a lock of the whole process, so each thread asks once a second and
// whenever TZ changes; the answer cannot change in between but for a new
// zone file.
bool LocalOffsetNow(long* offset) {
  struct Asked {
    std::time_t second = -1;
    bool zoneSet = false;
    std::string zone;
    long offset = 0;
  };
  thread_local Asked asked;
  const char* const zone = std::getenv("TZ");
  const std::time_t now = std::time(nullptr);
  if (now != asked.second || (zone != nullptr) != asked.zoneSet ||
      (zone != nullptr && asked.zone != zone)) {
    tzset();
    std::tm fields{};
    if (localtime_r(&now, &fields) == nullptr) return false;
    asked.second = now;
    asked.zoneSet = zone != nullptr;
    asked.zone = zone != nullptr ? zone : "";
    asked.offset = fields.tm_gmtoff;
  }
  *offset = asked.offset;
  return true;
}

}  // namespace

bool ConvertToLocalFileTime(const FileTime& utc, FileTime* local, tevUInt32* error) {
  long seconds = 0;
  if (!LocalOffsetNow(&seconds)) {
    *error = kErrorInvalidParameter;
    return false;
  }
  const tevInt64 offset = static_cast<tevInt64>(seconds) * static_cast<tevInt64>(kTicksPerSecond);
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
