// The logging service's file, opened the platform's way: appending, without
// following a link at the path, a plain file only. Internal to the reference
// host; the platform's headers stay in TEVLogFile<platform>.cpp, away from
// the service, whose result codes are the interface's.
//
//   tev::LogFile file = tev::OpenLogForAppend(path, &why);   // null: refused, and why
//   std::fwrite(line.data(), 1, line.size(), file.get());
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tev {

struct LogFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, LogFileCloser>;

// Opens `path` (UTF-8, native separators) for appending; null when it cannot
// be opened or is refused, with why in `*refusal`: a link (a reparse point on
// Windows), anything but a regular file, a file with other names (hard
// links) and, on POSIX, a file of another user. On POSIX a new file is
// readable and writable by its owner only; on Windows others may read it
// while it is open.
LogFile OpenLogForAppend(const std::string& path, std::string* refusal);

}  // namespace tev
