/*
 * Makes a new folder under the system's temporary directory on construction and deletes it with
 * its contents on destruction. If none can be made the constructor throws, so no destructor runs.
 */
#include "support/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <random>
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
  // Test programs run side by side, so the name must differ between
  // processes, not only between attempts.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    mPath = base / ("keo-test-" + std::to_string(entropy()) + "-" + std::to_string(tick));
    std::error_code exists;
    // False without an error means the name already exists; only a folder made here is kept, since
    // the destructor deletes it.
    if (std::filesystem::create_directory(mPath, exists)) return;
  }
  throw std::runtime_error("no temporary folder could be made");
#else
  std::string pattern = (base / "keo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the X's in place and needs a terminated string.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = buffer.data();
#endif
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing from the destructor.
  std::filesystem::remove_all(mPath, ignored);
}

}  // namespace keotest
