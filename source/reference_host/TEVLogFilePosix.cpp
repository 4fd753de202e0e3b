#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TEVLogFile.h"

namespace tev {

// Readable and writable by its owner only. A symbolic link at the path is
// refused, not followed, and so is anything that is not a regular file: in
// a shared folder another user could otherwise have the log appended to a
// file of their choosing. A FIFO without a reader fails at once instead of
// blocking.
std::FILE* OpenLogForAppend(const std::string& path) {
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      fcntl(descriptor, F_SETFL, O_APPEND) == 0)
    file = fdopen(descriptor, "a");
  if (file == nullptr) close(descriptor);
  return file;
}

}  // namespace tev
