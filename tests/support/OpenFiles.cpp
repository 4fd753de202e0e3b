/*
 * Tells whether a file is in use, by attempting an exclusive open on Windows and by comparing file
 * identities under /proc/self/fd elsewhere.
 */
#include "support/OpenFiles.h"

#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace keotest {

bool HoldsFileOpen(const std::string& utf8) {
  const std::filesystem::path path = std::filesystem::u8path(utf8);
#if defined(_WIN32)
  // Share mode 0 makes the open fail while another handle has the file open for reading or
  // writing.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
  throw std::runtime_error("cannot open " + utf8 + " to see whether it is in use");
#else
  struct stat target;
  if (stat(path.c_str(), &target) != 0) throw std::runtime_error("cannot examine " + utf8);
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) throw std::runtime_error("/proc/self/fd cannot be read");
  bool held = false;
  while (const dirent* entry = readdir(folder)) {
    struct stat open;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // Device and inode together identify a file, so a descriptor opened through another path or
    // hard link counts too. stat follows the /proc link to the open file.
    if (stat(link.c_str(), &open) == 0 && open.st_dev == target.st_dev &&
        open.st_ino == target.st_ino)
      held = true;
  }
  closedir(folder);
  return held;
#endif
}

}  // namespace keotest
