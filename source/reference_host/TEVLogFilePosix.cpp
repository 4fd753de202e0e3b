// The log file on POSIX. In a shared folder such as /tmp another user could
// plant a link, a FIFO, a hard link or a file of their own at the log's path
// to have the log appended where they choose, or to read it: each is refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TEVLogFile.h"

namespace tev {
namespace {

// Owns a descriptor until a stream takes it over.
class Descriptor {
 public:
  explicit Descriptor(int value) : mValue(value) {}
  ~Descriptor() {
    if (mValue >= 0) close(mValue);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return mValue; }
  LogFile Stream() {
    LogFile file(fdopen(mValue, "a"));
    if (file != nullptr) mValue = -1;
    return file;
  }

 private:
  int mValue;
};

}  // namespace

// O_NONBLOCK lets a FIFO without a reader fail at once instead of blocking;
// it is cleared again before any write.
LogFile OpenLogForAppend(const std::string& path) {
  Descriptor descriptor(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat status {};
  if (descriptor.Get() < 0 || fstat(descriptor.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != geteuid() || status.st_nlink != 1 ||
      fcntl(descriptor.Get(), F_SETFL, O_APPEND) != 0)
    return nullptr;
  return descriptor.Stream();
}

}  // namespace tev
