// POSIX only: file reading opens regular files alone, and nothing it is
// pointed at can make it wait; names with a backslash and paths past the
// system's limit, at the layer's own calls.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "KEOUtilLib/platform/Platform.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"
#include "support/TempFolder.h"

namespace {

using namespace KEO::platform;

// 16-bit text of a UTF-8 path, plain (a `\` is a separator).
WideText W(const std::string& utf8) {
  WideText wide;
  posix::WideFromNarrow(utf8.data(), utf8.size(), &wide);
  return wide;
}

// A listening socket bound to `path`, closed at the end of the test.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : mSocket(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    mBound = mSocket.IsOpen() &&
             bind(mSocket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             listen(mSocket.Get(), 1) == 0;
  }
  bool Bound() const { return mBound; }

 private:
  posix::UniqueDescriptor mSocket;
  bool mBound = false;
};

// A FIFO without a writer would block a plain open(2) for reading forever;
// a test that hangs here has found the fault.
TEST(PosixFileReading, RefusesAllButRegularFilesAtOnce) {
  keotest::TempFolder folder;
  const std::string fifo = folder.String() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = folder.String() + "/sock";
  BoundSocket bound(socketPath);
  ASSERT_TRUE(bound.Bound());
  std::ofstream(folder.String() + "/plain") << "x";

  static const struct {
    const char* what;
    std::string path;
    tevUInt32 error;
  } kCases[] = {
      {"a FIFO", fifo, kErrorAccessDenied},
      {"a socket", socketPath, kErrorAccessDenied},
      {"a character device", "/dev/null", kErrorAccessDenied},
      {"a character device that never ends", "/dev/zero", kErrorAccessDenied},
      {"a folder", folder.String(), kErrorAccessDenied},
      {"a regular file", folder.String() + "/plain", kErrorSuccess},
      {"nothing", folder.String() + "/none", kErrorFileNotFound},
  };
  for (const auto& c : kCases) {
    ReadOnlyFile file;
    EXPECT_EQ(file.Open(W(c.path).data()), c.error) << c.what;
    EXPECT_EQ(file.IsOpen(), c.error == kErrorSuccess) << c.what;
  }
}

}  // namespace
