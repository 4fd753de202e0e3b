// Opening the day's log file, the one step of the logging service that
// differs by system. Internal to the reference host.
#pragma once

#include <cstdio>
#include <string>

namespace tev {

// `path` (UTF-8) opened for appending, created if missing, or null when it
// cannot be opened or is not a plain file. Never follows a link at `path`.
std::FILE* OpenLogForAppend(const std::string& path);

}  // namespace tev
