// The process environment and the local calendar date.
#pragma once

#include <string>

namespace KEO {
namespace platform {

// The narrow value of environment variable `name`, as the runtime returns it.
// False when the variable is not set (an empty value is set).
bool ReadEnvironmentVariable(const char* name, std::string* value);

// The local date now, formatted with strftime's `format` into at most
// `capacity` bytes including the terminator; empty when it does not fit.
std::string FormatLocalDateNow(const char* format, unsigned capacity);

}  // namespace platform
}  // namespace KEO
