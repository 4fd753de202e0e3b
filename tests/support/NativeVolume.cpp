/*
 * Asks the operating system directly about file times, drives and the time zone, without going
 * through the library under test. File times work on both platforms, while the drive and zone
 * queries exist on Windows alone.
 */
#include "support/NativeVolume.h"

#include <filesystem>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace keotest {

#if defined(_WIN32)

bool SetModificationTime(const std::string& utf8, std::time_t seconds, std::int32_t nanoseconds) {
  const std::wstring path = std::filesystem::u8path(utf8).wstring();
  // The right to write attributes is enough to set times, and OPEN_EXISTING keeps a wrong path
  // from creating a file.
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // 100 ns ticks since 1601.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(seconds) + 11644473600ull) * 10000000ull +
                          static_cast<ULONGLONG>(nanoseconds / 100);
  // Seconds 1 and nanoseconds 250 give 116444736010000002 ticks, split here into two 32-bit
  // halves. Seconds before 1970 wrap in the unsigned cast, and the addition wraps them back.
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The null leaves the creation time alone.
  const BOOL set = SetFileTime(file, nullptr, &time, &time);
  CloseHandle(file);
  return set != FALSE;
}

bool QueryDrive(const std::string& root, std::string* label, std::uint32_t* serial) {
  const std::wstring path = std::filesystem::u8path(root).wstring();
  wchar_t name[MAX_PATH + 1] = {};
  DWORD number = 0;
  if (!GetVolumeInformationW(path.c_str(), name, MAX_PATH + 1, &number, nullptr, nullptr, nullptr,
                             0))
    return false;
  *label = std::filesystem::path(name).u8string();
  *serial = number;
  return true;
}

std::string UnusedDriveLetter() {
  const DWORD drives = GetLogicalDrives();
  // Bit 0 stands for A. With Z in use (bit 25) and bit 24 clear, the result is "Y:". A to C are
  // not offered.
  for (char letter = 'Z'; letter > 'C'; --letter)
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  return "";
}

bool ZoneHasDaylightSaving() {
  TIME_ZONE_INFORMATION zone;
  // A zero month is how Windows marks a zone without daylight saving.
  return GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.DaylightDate.wMonth != 0;
}

#else

bool SetModificationTime(const std::string& utf8, std::time_t seconds, std::int32_t nanoseconds) {
  // Access time comes first, modification time second.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return utimensat(AT_FDCWD, utf8.c_str(), times, 0) == 0;
}

#endif

}  // namespace keotest
