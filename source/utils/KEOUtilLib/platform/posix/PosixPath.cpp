// POSIX only: Windows-form paths to POSIX paths, text conversion for names,
// errno to Windows error numbers.
#include "KEOUtilLib/platform/posix/PosixPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "KEOUtilLib/platform/PlatformEnvironment.h"
#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/posix/PosixMounts.h"

namespace KEO {
namespace platform {
namespace posix {
namespace {

// The private-use code point that stands for a `\` inside a name.
constexpr unsigned short kMappedBackslash = 0xF05C;

// Narrow treats `a\b` as `a\b` for text and names but as `a/b` for paths. U+F05C becomes the byte
// `\` for names and paths, and stays the three bytes EF 81 9C for text. WidenInto only asks
// whether the mapping is kText or not.
enum class Mapping {
  kText,  // plain text
  kName,  // a name: `\` is U+F05C
  kPath,  // a path: also `\` and `/` are both `/`
};

// Expects a code point up to U+10FFFF that is no surrogate; Narrow pairs or replaces surrogates
// first. The lead byte takes the top bits and each later byte six more: U+F05C gives EF, 81, 9C.
void AppendUtf8(tevUInt32 codePoint, std::string* out) {
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at `text`, 0 if it is not
// one; overlong forms, surrogates and values above U+10FFFF are ill-formed.
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t available, tevUInt32* codePoint) {
  // Reads one byte before looking at `available`, so callers must have at least one left.
  // `codePoint` is written only on success.
  const unsigned char lead = text[0];
  std::size_t length = 0;
  tevUInt32 value = 0;
  tevUInt32 minimum = 0;
  // C0 and C1 could only start overlong forms, and F5 and up only values above U+10FFFF, so these
  // leads are refused along with stray continuation bytes.
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end when a sequence is cut
  // short.
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 is the
  // surrogate U+D800; F4 90 80 80 is 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

// Paths reach MapPath with `/` as their only separator; a `\` there is a
// byte of a name.
bool IsSeparator(char c) { return c == '/'; }

// Converts unit by unit, with the narrower cases tested before the ranges that contain them. It
// undoes WidenInto when both use the same mapping of text or name.
std::string Narrow(const unsigned short* text, std::size_t length, Mapping mapping) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const tevUInt32 unit = text[i];
    if (unit < 0x80) {
      out.push_back(mapping == Mapping::kPath && unit == '\\' ? '/' : static_cast<char>(unit));
    } else if (unit == kMappedBackslash && mapping != Mapping::kText) {
      out.push_back('\\');
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // A pair is joined before lone surrogates are looked at, since its low half may itself lie
      // in U+DC80..U+DCFF. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra step
      // of `i` skips the low half.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      // Gives back the raw byte that WidenInto stored: U+DCEF becomes EF. Testing this after the
      // general surrogate case would turn such bytes into U+FFFD.
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

// True when the eight bytes at `bytes` are ASCII and none is `\`, so that
// each is its own unit under every mapping.
bool IsPlainBlock(const unsigned char* bytes) {
  constexpr tevUInt64 kOnes = 0x0101010101010101ull;
  constexpr tevUInt64 kHighBits = 0x8080808080808080ull;
  tevUInt64 word;
  std::memcpy(&word, bytes, sizeof word);
  // A byte of this is zero exactly where the text has a `\`. Subtracting one from each byte then
  // sets the high bit at a zero byte; a borrow can mark a wrong neighbour only when a real zero
  // byte exists, so the yes or no answer holds. Byte order does not matter either.
  const tevUInt64 backslashes = word ^ (kOnes * '\\');
  return ((word | ((backslashes - kOnes) & ~backslashes)) & kHighBits) == 0;
}

// Writes the units of `text` to `out`, at most one per byte; their count.
std::size_t WidenInto(const char* text, std::size_t length, Mapping mapping, unsigned short* out) {
  unsigned short* const start = out;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const bool name = mapping != Mapping::kText;
  std::size_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      // Names are mostly ASCII: eight bytes at a time, the last eight of the
      // text once fewer are left. Those of them already written were plain
      // too, so writing them again changes nothing.
      if (length >= 8) {
        // With length 10, the first block writes bytes 0 to 7; then `i` is 8 and `block` is 2, so
        // `out` steps back 6 units and bytes 2 to 9 are written, ending at 10. Stepping back by
        // bytes is right only because plain bytes give one unit each.
        const std::size_t block = std::min(i, length - 8);
        if (IsPlainBlock(bytes + block)) {
          out -= i - block;
          for (std::size_t k = 0; k < 8; ++k) out[k] = bytes[block + k];
          out += 8;
          i = block + 8;
          continue;
        }
      }
      *out++ = name && bytes[i] == '\\' ? kMappedBackslash : bytes[i];
      ++i;
      continue;
    }
    tevUInt32 codePoint = 0;
    const std::size_t sequence = Utf8SequenceAt(bytes + i, length - i, &codePoint);
    if (sequence == 0 || (name && codePoint == kMappedBackslash)) {
      // Byte by byte, so that U+F05C written in a name stays apart from `\`.
      for (const std::size_t end = i + (sequence == 0 ? 1 : sequence); i < end; ++i)
        *out++ = static_cast<unsigned short>(0xDC00 + bytes[i]);
    } else if (codePoint >= 0x10000) {
      // The reverse of the sum in Narrow: U+1F600 less 0x10000 is 0xF600, which splits into D83D
      // and DE00. Four bytes give two units, so the bound of one unit per byte holds.
      codePoint -= 0x10000;
      *out++ = static_cast<unsigned short>(0xD800 + (codePoint >> 10));
      *out++ = static_cast<unsigned short>(0xDC00 + (codePoint & 0x3FF));
      i += sequence;
    } else {
      *out++ = static_cast<unsigned short>(codePoint);
      i += sequence;
    }
  }
  return static_cast<std::size_t>(out - start);
}

void Widen(const char* text, std::size_t length, Mapping mapping, WideText* wide) {
  // WidenInto does not check for room, so the buffer is first sized for the worst case of one unit
  // per byte plus the terminator, then cut to the units written. The final size counts the zero:
  // callers take `size() - 1` as the text length.
  wide->resize(length + 1);
  wide->resize(WidenInto(text, length, mapping, wide->data()));
  wide->push_back(0);
}

// Folds only a to z, independent of the locale; bytes of non-ASCII letters must match exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// `rest` below the folder `base`, with its `.` and `..` resolved in the
// text and never above `base`; a trailing separator is kept.
std::string JoinUnder(const std::string& base, const std::string& rest) {
  // The views point into `rest`, which must stay unchanged until the names are joined. With `rest`
  // as `/Media/../x/` and base `/mnt/card`, Media is pushed and popped, x is kept, and the result
  // is `/mnt/card/x/`.
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string_view name(rest.data() + start, end - start);
    if (name == "..") {
      // A `..` with nothing left to pop is dropped, and this is what keeps the result at or below
      // `base`.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string joined = base;
  // With no names left the base is returned as it stands, without a separator added even if `rest`
  // ended in one. An empty base means the root.
  if (names.empty()) return joined.empty() ? std::string("/") : joined;
  for (const std::string_view name : names) {
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(name.data(), name.size());
  }
  if (rest.back() == '/') joined.push_back('/');
  return joined;
}

// `M:x` and `M:/x` give the same path, because JoinUnder supplies the separator. An unset and an
// empty variable both count as an unmapped drive.
tevUInt32 MapDrive(char letter, const std::string& rest, std::string* native) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const std::string variable = std::string("KEO_DRIVE_") + letter;
  std::string folder;
  if (!ReadEnvironmentVariable(variable.c_str(), &folder) || folder.empty())
    return kErrorPathNotFound;
  *native = JoinUnder(folder, rest);
  return kErrorSuccess;
}

// `text` begins after the two leading separators of a UNC path. The mount
// table is read only for such paths, unless the caller gave one.
tevUInt32 MapShare(const std::string& text, const std::vector<MountEntry>* givenMounts,
                   std::string* native) {
  const std::size_t serverEnd = text.find_first_of("\\/");
  // Both a server and a share are needed: an empty server, or a server with nothing after it,
  // names no folder. The check on `shareEnd` below does the same for an empty share.
  if (serverEnd == 0 || serverEnd == std::string::npos) return kErrorPathNotFound;
  std::size_t shareEnd = text.find_first_of("\\/", serverEnd + 1);
  if (shareEnd == std::string::npos) shareEnd = text.size();
  if (shareEnd == serverEnd + 1) return kErrorPathNotFound;
  // For `server/share/a/b`, `serverEnd` is 6 and `shareEnd` 12, so this is `//server/share` and
  // `/a/b` is left to join to the mount point.
  const std::string wanted = "//" + text.substr(0, serverEnd) + "/" +
                             text.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  std::vector<MountEntry> readMounts;
  if (givenMounts == nullptr) readMounts = ReadMountTable();
  const std::vector<MountEntry>& mounts = givenMounts != nullptr ? *givenMounts : readMounts;
  // The last mount of a share is the one in use.
  for (auto entry = mounts.rbegin(); entry != mounts.rend(); ++entry) {
    if (!IsNetworkFileSystem(entry->type)) continue;
    std::string source = entry->source;
    // Brings the source to the form of `wanted`, so that `\\server\share\` matches too. The size
    // test below keeps the two leading separators from being stripped.
    for (char& c : source)
      if (c == '\\') c = '/';
    while (source.size() > 2 && source.back() == '/') source.pop_back();
    if (!EqualsIgnoringAsciiCase(source, wanted)) continue;
    *native = JoinUnder(entry->mountPoint, text.substr(shareEnd));
    return kErrorSuccess;
  }
  return kErrorPathNotFound;
}

// Looks at two characters only, so a relative name such as `a:b` is taken for a drive as well.
bool HasDrive(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// `text` has `/` as its only separator.
tevUInt32 MapPath(const std::string& text, const std::vector<MountEntry>* mounts,
                  std::string* native) {
  if (HasDrive(text)) return MapDrive(text[0], text.substr(2), native);
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    // The long-path prefix \\?\ (or \\.\) in front of a drive or UNC form.
    if (text.size() >= 4 && (text[2] == '?' || text[2] == '.') && IsSeparator(text[3])) {
      // The prefix is tested before plain UNC, or `?` would be read as a server name. After it
      // only a drive or `UNC/` in any case is accepted; other device forms end as path not found.
      const std::string rest = text.substr(4);
      if (HasDrive(rest)) return MapDrive(rest[0], rest.substr(2), native);
      if (rest.size() >= 4 && EqualsIgnoringAsciiCase(rest.substr(0, 3), "UNC") &&
          IsSeparator(rest[3]))
        return MapShare(rest.substr(4), mounts, native);
      return kErrorPathNotFound;
    }
    return MapShare(text.substr(2), mounts, native);
  }
  *native = text;
  return kErrorSuccess;
}

}  // namespace

void WideFromName(const char* name, std::size_t length, WideText* wide) {
  Widen(name, length, Mapping::kName, wide);
}

std::size_t WideFromNameInto(const char* name, std::size_t length, unsigned short* out) {
  return WidenInto(name, length, Mapping::kName, out);
}

std::string NameFromWide(const unsigned short* text, std::size_t length) {
  return Narrow(text, length, Mapping::kName);
}

void WideFromNarrow(const char* text, std::size_t length, WideText* wide) {
  Widen(text, length, Mapping::kText, wide);
}

std::string NarrowFromWide(const unsigned short* text, std::size_t length) {
  return Narrow(text, length, Mapping::kText);
}

// A null path is treated as empty text: it succeeds with an empty native path.
tevUInt32 ToNativePath(const unsigned short* path, std::string* native) {
  std::size_t length = 0;
  if (path != nullptr)
    while (path[length] != 0) ++length;
  return MapPath(Narrow(path, length, Mapping::kPath), nullptr, native);
}

namespace {

std::string PathFromUtf8(const char* utf8Path) {
  if (utf8Path == nullptr) return std::string();
  WideText wide;
  // Widened as plain text on purpose: the name mapping would turn each `\` into U+F05C, and Narrow
  // would then make it part of a name instead of a separator. The length passed on leaves out the
  // terminator.
  WideFromNarrow(utf8Path, std::char_traits<char>::length(utf8Path), &wide);
  return Narrow(wide.data(), wide.size() - 1, Mapping::kPath);
}

}  // namespace

tevUInt32 ToNativePath(const char* utf8Path, std::string* native) {
  return MapPath(PathFromUtf8(utf8Path), nullptr, native);
}

// Passing the table's address is what stops MapShare from reading the process's own.
tevUInt32 ToNativePath(const char* utf8Path, const std::vector<MountEntry>& mounts,
                       std::string* native) {
  return MapPath(PathFromUtf8(utf8Path), &mounts, native);
}

void UniqueDescriptor::Reset() noexcept {
  if (mDescriptor >= 0) close(mDescriptor);
  // Marks the descriptor as gone, so a second Reset or the destructor cannot close a number the
  // system has since given to another file.
  mDescriptor = -1;
}

int ReachPath(const std::string& native, ReachedPath* reached) {
  reached->held.Reset();
  reached->folder = AT_FDCWD;
  std::size_t start = 0;
  // Stops once the rest has fewer than PATH_MAX bytes, which leaves room for the terminator the
  // system counts in its limit.
  while (native.size() - start >= PATH_MAX) {
    // The longest run of whole names that the system still takes at once.
    const std::size_t cut = native.rfind('/', start + PATH_MAX - 1);
    // No separator beyond `start` means a single name fills the whole window, and no split can
    // shorten it.
    if (cut == std::string::npos || cut <= start) return ENAMETOOLONG;
    const std::string piece = native.substr(start, cut - start);
#ifdef O_PATH
    // O_PATH needs no read permission on the folder, just as ordinary path lookup does not; the
    // fallback does need it.
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    UniqueDescriptor next(openat(reached->folder, piece.c_str(), flags));
    if (!next.IsOpen()) return errno;
    // The next folder is opened relative to the previous one before this assignment closes the
    // previous one. Skipping the separators afterwards matters: a piece starting with `/` would be
    // looked up from the root, not from `folder`.
    reached->held = std::move(next);
    reached->folder = reached->held.Get();
    start = cut;
    while (start < native.size() && native[start] == '/') ++start;
  }
  // When only separators followed the last cut, the folder itself is meant, and `.` names it. An
  // empty `native` stays empty, so the system still refuses it.
  reached->rest = start == native.size() && start > 0 ? std::string(".") : native.substr(start);
  return 0;
}

int StatNativePath(const std::string& native, struct stat* status) {
  ReachedPath reached;
  const int failure = ReachPath(native, &reached);
  if (failure != 0) return failure;
  // `reached` owns the folder descriptor and must outlive the call. The errno value is taken
  // before its destructor closes anything.
  return fstatat(reached.folder, reached.rest.c_str(), status, 0) == 0 ? 0 : errno;
}

int OpenNativePath(const std::string& native, int flags, UniqueDescriptor* descriptor) {
  ReachedPath reached;
  const int failure = ReachPath(native, &reached);
  if (failure != 0) return failure;
  // No mode is passed, so `flags` must not ask for a file to be created. `descriptor` is left
  // alone on failure.
  UniqueDescriptor opened(openat(reached.folder, reached.rest.c_str(), flags | O_CLOEXEC));
  if (!opened.IsOpen()) return errno;
  *descriptor = std::move(opened);
  return 0;
}

tevUInt32 ErrorFromErrno(int errorNumber, const std::string& nativePath) {
  switch (errorNumber) {
    case 0:
      return kErrorSuccess;
    case ENOENT: {
      // `/a/b/` is cut to `/a/b`, then to its parent `/a`; for `/x` the cut is at 0 and one
      // character is kept, the root. This asks the file system again, so the answer reflects the
      // moment of this call.
      std::string parent = nativePath;
      while (!parent.empty() && parent.back() == '/') parent.pop_back();
      const std::size_t cut = parent.find_last_of('/');
      if (cut == std::string::npos) return kErrorFileNotFound;  // relative to the current folder
      parent.resize(cut == 0 ? 1 : cut);
      struct stat status;
      if (StatNativePath(parent, &status) == 0 && S_ISDIR(status.st_mode))
        return kErrorFileNotFound;
      return kErrorPathNotFound;
    }
    // A file standing where a folder is needed, or a chain of links that does not end, means the
    // path cannot be followed, whatever the last name is.
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return kErrorNotReady;
#endif
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace posix
}  // namespace platform
}  // namespace KEO
