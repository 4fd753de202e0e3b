// The process environment and the local calendar date.
#pragma once

#include <string>

namespace KEO {
namespace platform {

// The narrow value of environment variable `name`, as the runtime returns it.
// False when the variable is not set (an empty value is set).
bool ReadEnvironmentVariable(const char* name, std::string* value);

// The system's folder for temporary files where TEMP names none: on POSIX
// (which seldom sets TEMP) TMPDIR when it is set and not empty, else /tmp.
// False on Windows, where TEMP is the system's own name for it.
bool ReadFallbackTemporaryFolder(std::string* folder);

// The local date now, formatted with strftime's `format` into at most
// `capacity` bytes including the terminator; empty when it does not fit.
std::string FormatLocalDateNow(const char* format, unsigned capacity);

}  // namespace platform
}  // namespace KEO
