#include "support/TempFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace keotest {

TempFolder::TempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
  for (int attempt = 0;; ++attempt) {
    mPath = base / ("keo-test-" + std::to_string(std::rand()) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(mPath)) break;
  }
#else
  std::string pattern = (base / "keo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = buffer.data();
#endif
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

}  // namespace keotest
