// The log file on POSIX. In a shared folder such as /tmp another user could
// plant a link, a FIFO, a hard link or a file of their own at the log's path
// to have the log appended where they choose, or to read it: each is refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// What another user could have planted at the path, or empty.
std::string Planted(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "is a link";
  if (S_ISDIR(status.st_mode)) return SystemMessage(EISDIR);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (status.st_uid != geteuid()) return "belongs to another user";
  if (status.st_nlink != 1) return "has other hard links";
  return std::string();
}

// Where the open itself fails, what lies at the path says more than the
// system's reason (a link fails as a loop, a FIFO as a missing device).
std::string OpenFailure(const std::string& path, int error) {
  struct stat status {};
  const std::string planted = lstat(path.c_str(), &status) == 0 ? Planted(status) : std::string();
  return planted.empty() ? SystemMessage(error) : planted;
}

}  // namespace

// O_NONBLOCK lets a FIFO without a reader fail at once instead of blocking;
// it is cleared again before any write.
LogFile OpenLogForAppend(const std::string& path, std::string* refusal) {
  const auto refuse = [refusal](std::string why) {
    *refusal = std::move(why);
    return LogFile();
  };
  Descriptor descriptor(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (descriptor.Get() < 0) return refuse(OpenFailure(path, errno));
  struct stat status {};
  if (fstat(descriptor.Get(), &status) != 0) return refuse(SystemMessage(errno));
  std::string planted = Planted(status);
  if (!planted.empty()) return refuse(std::move(planted));
  if (fcntl(descriptor.Get(), F_SETFL, O_APPEND) != 0) return refuse(SystemMessage(errno));
  LogFile file = descriptor.Stream();
  if (file == nullptr) return refuse(SystemMessage(errno));
  return file;
}

}  // namespace tev
