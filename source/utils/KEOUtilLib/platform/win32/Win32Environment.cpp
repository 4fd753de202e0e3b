// Windows only: environment and local date through the C runtime.
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KEOUtilLib/platform/PlatformEnvironment.h"

namespace KEO {
namespace platform {

// getenv, not _dupenv_s: the system msvcrt.dll that mingw-w64 programs use
// has no _dupenv_s. The value is copied at once.
bool ReadEnvironmentVariable(const char* name, std::string* value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  *value = found;
  return true;
}

bool ReadTemporaryFolder(const char* variable, std::string* folder) {
  return ReadEnvironmentVariable(variable, folder);
}

std::string FormatLocalDateNow(const char* format, unsigned capacity) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0) return std::string();
  std::vector<char> buffer(capacity == 0 ? 1 : capacity);
  const std::size_t written = std::strftime(buffer.data(), buffer.size(), format, &local);
  return std::string(buffer.data(), written);
}

}  // namespace platform
}  // namespace KEO
