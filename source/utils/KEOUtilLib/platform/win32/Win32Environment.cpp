// Windows only: environment and local date through the C runtime.
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KEOUtilLib/platform/PlatformEnvironment.h"

namespace KEO {
namespace platform {

bool ReadEnvironmentVariable(const char* name, std::string* value) {
  char* found = nullptr;
  std::size_t length = 0;
  if (_dupenv_s(&found, &length, name) != 0 || found == nullptr) return false;
  *value = found;
  std::free(found);
  return true;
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
