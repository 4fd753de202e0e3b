// Owners of the offload's operating-system resources: a file descriptor and
// an aligned block of memory. Internal to the ingest component.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace KEO::Ingest::detail {

// One file descriptor, closed at scope exit. Default state: no file.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  explicit FileHandle(int fd) noexcept : mFd(fd) {}
  FileHandle(FileHandle&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.mFd, -1));
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Reset(); }

  int Get() const noexcept { return mFd; }
  bool Valid() const noexcept { return mFd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Closes the file held, if any, and holds `fd` instead.
  void Reset(int fd = -1) noexcept {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
  }
  // Gives the descriptor up to a new owner.
  int Release() noexcept { return std::exchange(mFd, -1); }
  // Closes the file, reporting close(2)'s own result (0, or -1 with errno).
  int Close() noexcept { return ::close(std::exchange(mFd, -1)); }

 private:
  int mFd = -1;
};

struct AlignedFree {
  void operator()(std::byte* block) const noexcept { std::free(block); }
};
using AlignedBlock = std::unique_ptr<std::byte[], AlignedFree>;

// `size` bytes aligned to a page, so that reads may go straight to the device.
inline AlignedBlock AllocateAligned(std::size_t size) {
  void* block = nullptr;
  if (::posix_memalign(&block, 4096, size) != 0) throw std::bad_alloc();
  return AlignedBlock(static_cast<std::byte*>(block));
}

}  // namespace KEO::Ingest::detail
