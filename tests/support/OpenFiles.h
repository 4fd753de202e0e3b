// Whether the process still holds a file open, so that a test can see the
// library close what it opened.
//
//   EXPECT_FALSE(keotest::HoldsFileOpen(path)) << "the file is closed";
#pragma once

#include <string>

namespace keotest {

// True when the process holds the file at `utf8` (a UTF-8 path) open.
// POSIX: an entry of /proc/self/fd is that file. Windows: the file cannot be
// opened without sharing. (A count of the process's handles would not do
// there: the system opens handles of its own at first use of many calls.)
// Throws std::runtime_error when the file cannot be examined, so that no
// check passes by looking at nothing.
bool HoldsFileOpen(const std::string& utf8);

}  // namespace keotest
