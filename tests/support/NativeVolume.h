// What the system itself says about drives, file times and the time zone,
// for tests that compare the library against it. Kept out of the test files
// so that <windows.h> does not replace the interface's result codes there.
//
//   std::string label;
//   tevUInt32 serial = 0;
//   if (keotest::QueryDrive("C:\\", &label, &serial)) { /* compare */ }
#pragma once

#include <ctime>
#include <string>

#include <cstdint>

namespace keotest {

// Sets the modification (and access) time of the file at `utf8` to `seconds`
// since 1970 plus `nanoseconds`. False when the system refuses.
bool SetModificationTime(const std::string& utf8, std::time_t seconds, std::int32_t nanoseconds);

#if defined(_WIN32)
// The label (UTF-8, empty when none) and serial number of the drive whose
// root is `root` (C:\). False when the system cannot read them.
bool QueryDrive(const std::string& root, std::string* label, std::uint32_t* serial);

// A drive letter with colon (Y:) that names no drive; empty when all do.
std::string UnusedDriveLetter();

// Whether the system's time zone changes to daylight saving time.
bool ZoneHasDaylightSaving();
#endif

}  // namespace keotest
