// Symbolic links for tests on both platforms: the C++ runtime of the Windows
// cross build makes none.
#pragma once

#include <filesystem>

namespace keotest {

// A symbolic link at `at` to the file `target`, which need not exist; false
// when the system makes none (Windows without the right to, Wine).
bool MakeFileSymlink(const std::filesystem::path& target, const std::filesystem::path& at);

}  // namespace keotest
