// The process environment and the local calendar date.
#pragma once

#include <string>

namespace KEO {
namespace platform {

// The narrow value of environment variable `name`, as the runtime returns it.
// False when the variable is not set (an empty value is set).
bool ReadEnvironmentVariable(const char* name, std::string* value);

// The folder for temporary files that environment variable `variable`
// (TEMP for the library) names. On Windows, where TEMP is the system's own
// name for it, the value as it is, even empty; false when it is not set. On
// POSIX, which seldom sets TEMP, an empty value is taken for none (it would
// put files at the root): then TMPDIR when it is set and not empty, else
// /tmp; always true.
bool ReadTemporaryFolder(const char* variable, std::string* folder);

// The local date now, formatted with strftime's `format` into at most
// `capacity` bytes including the terminator; empty when it does not fit.
std::string FormatLocalDateNow(const char* format, unsigned capacity);

}  // namespace platform
}  // namespace KEO
