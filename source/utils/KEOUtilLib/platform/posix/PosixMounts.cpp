// POSIX only: the mount table and file system identifiers.
#include "KEOUtilLib/platform/posix/PosixMounts.h"

#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace KEO {
namespace platform {
namespace posix {
namespace {

// Turns the text of the Linux mount table into entries and picks the one that holds a path, by
// device number first and by longest mount point second. ReadMountTable hands the kernel's text to
// ParseMountInfo; a table that cannot be opened gives an empty list. FindMountFor returns a
// pointer into the caller's vector, which must stay alive and unchanged while the pointer is used.
// The other functions work on plain strings and share the hex digit helper.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits one byte: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32, a blank. A backslash without three such digits is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool ParseDevice(const std::string& field, dev_t* device) {
  const std::size_t colon = field.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= field.size()) return false;
  char* end = nullptr;
  const unsigned long major = std::strtoul(field.c_str(), &end, 10);
  if (end != field.c_str() + colon) return false;
  const unsigned long minor = std::strtoul(field.c_str() + colon + 1, &end, 10);
  if (*end != '\0') return false;
  *device = makedev(major, minor);
  return true;
}

// The character after the prefix must be a slash, or /mnt/a would also claim /mnt/ab. The root is
// handled apart because its prefix already ends in the slash.
bool IsAtOrBelow(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> words;
    std::string word;
    while (fields >> word) words.push_back(word);
    // The optional fields vary in number, so the dash that ends them is searched for from word 6
    // on; type and source are the two words after it.
    std::size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (words.size() < 6 || dash + 2 >= words.size()) continue;
    MountEntry entry;
    if (!ParseDevice(words[2], &entry.device)) continue;
    // Unescaping has to follow the split into words, since a decoded blank would cut the mount
    // point in two.
    entry.mountPoint = UnescapeMountField(words[4]);
    entry.type = words[dash + 1];
    entry.source = UnescapeMountField(words[dash + 2]);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<MountEntry> ReadMountTable() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMountInfo(text.str());
}

const MountEntry* FindMountFor(const std::vector<MountEntry>& mounts, const std::string& path,
                               dev_t device) {
  const MountEntry* best = nullptr;
  bool bestOnDevice = false;
  for (const MountEntry& entry : mounts) {
    if (!IsAtOrBelow(path, entry.mountPoint)) continue;
    const bool onDevice = entry.device == device;
    if (best != nullptr) {
      // A match on the path's own device beats a longer mount point on another device. Among
      // equals only a shorter one is skipped, so of two mounts on the same point the later entry
      // wins.
      if (bestOnDevice && !onDevice) continue;
      if (bestOnDevice == onDevice && entry.mountPoint.size() < best->mountPoint.size()) continue;
    }
    best = &entry;
    bestOnDevice = onDevice;
  }
  return best;
}

bool IsNetworkFileSystem(const std::string& type) {
  static const char* const kTypes[] = {"nfs",  "nfs4",      "cifs", "smb3",        "smbfs",
                                       "ncpfs", "afs",      "ceph", "fuse.sshfs",  "9p",
                                       "coda", "fuse.glusterfs", "glusterfs", "davfs", "fuse.davfs2"};
  for (const char* known : kTypes)
    if (type == known) return true;
  return false;
}

bool SerialFromUuidText(const std::string& uuid, tevUInt32* serial) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    if (HexValue(c) < 0) return false;
    digits.push_back(c);
  }
  std::size_t start = 0;
  if (digits.size() == 8 || digits.size() == 32) {
    start = 0;
  } else if (digits.size() == 16) {
    // Of 16 digits the last eight count, so 0123456789ABCDEF gives 0x89ABCDEF; of 8 or 32 digits
    // the first eight do.
    start = 8;
  } else {
    return false;
  }
  tevUInt32 value = 0;
  for (std::size_t i = start; i < start + 8; ++i) value = (value << 4) | HexValue(digits[i]);
  *serial = value;
  return true;
}

std::string UnescapeUdevName(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Only a complete \x with two hex digits is decoded: \x20 gives 2 * 16 + 0 = 32, a blank.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && HexValue(name[i + 2]) >= 0 &&
        HexValue(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexValue(name[i + 2]) * 16 + HexValue(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace posix
}  // namespace platform
}  // namespace KEO
