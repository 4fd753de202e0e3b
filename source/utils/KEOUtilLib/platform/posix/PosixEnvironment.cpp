// POSIX only: environment and local date.
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KEOUtilLib/platform/PlatformEnvironment.h"

namespace KEO {
namespace platform {

bool ReadEnvironmentVariable(const char* name, std::string* value) {
  const char* found = std::getenv(name);
  // An unset variable leaves `*value` untouched; one set to nothing still succeeds, with an empty
  // string.
  if (found == nullptr) return false;
  *value = found;
  return true;
}

bool ReadTemporaryFolder(const char* variable, std::string* folder) {
  // An empty value counts as unset here, so the search moves on and finally settles for /tmp.
  for (const char* name : {variable, "TMPDIR"})
    if (ReadEnvironmentVariable(name, folder) && !folder->empty()) return true;
  *folder = "/tmp";
  return true;
}

std::string FormatLocalDateNow(const char* format, unsigned capacity) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::string();
  std::vector<char> buffer(capacity == 0 ? 1 : capacity);
  // The capacity includes the terminator: "%Y-%m-%d" needs 11, and with 10 strftime returns 0,
  // giving an empty string.
  const std::size_t written = std::strftime(buffer.data(), buffer.size(), format, &local);
  return std::string(buffer.data(), written);
}

}  // namespace platform
}  // namespace KEO
