// POSIX only: version data read from the file by the portable reader, and the
// executable's path from /proc/self/exe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KEOUtilLib/platform/PlatformVersion.h"
#include "KEOUtilLib/platform/VersionResource.h"
#include "KEOUtilLib/platform/posix/PosixPath.h"

namespace KEO {
namespace platform {
namespace {

// Finds the running executable's path and reads version data out of files. A version read turns
// the name into a native path, opens it, and hands a bounded reader to the portable extractor; the
// size call and the data call each do this afresh. Callers ask for the size, supply a buffer, fill
// it, and then query the filled buffer, which touches no file. Failures come back as 0 or false.
constexpr std::size_t kLongestLinkTarget = 1 << 20;

// Borrows the descriptor: ReadResource closes it after the extractor returns. The size is the one
// seen at opening.
class FileSource final : public version::ByteSource {
 public:
  FileSource(int descriptor, tevUInt64 size) : mDescriptor(descriptor), mSize(size) {}
  tevUInt64 Size() const override { return mSize; }
  bool Read(tevUInt64 offset, void* out, std::size_t count) const override {
    // Written as a subtraction so that huge values cannot wrap: with size 100 and offset 90, a
    // count of 20 exceeds the 10 left and is refused.
    if (offset > mSize || count > mSize - offset) return false;
    unsigned char* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      const ssize_t got = pread(mDescriptor, to, count, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // Zero here means the file has become shorter since its size was taken.
      if (got <= 0) return false;
      to += got;
      offset += static_cast<tevUInt64>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int mDescriptor;
  tevUInt64 mSize;
};

// The version resource of a regular file. Opened without blocking so that a
// FIFO or device named by mistake cannot stall the caller.
bool ReadResource(const unsigned short* fileName, std::vector<unsigned char>* resource) {
  if (fileName == nullptr) return false;
  std::string path;
  if (posix::ToNativePath(fileName, &path) != 0) return false;
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool found = false;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    const FileSource file(descriptor, static_cast<tevUInt64>(status.st_size));
    // Turns a failed allocation into false, so that the descriptor is still closed below.
    try {
      found = version::ExtractVersionResource(file, resource);
    } catch (const std::bad_alloc&) {
      found = false;
    }
  }
  close(descriptor);
  return found;
}

}  // namespace

tevUInt32 GetExecutableFilePath(unsigned short* buffer, tevUInt32 capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  // Later failures thus leave an empty string.
  buffer[0] = 0;
  std::vector<char> target(4096);
  while (true) {
    const ssize_t got = readlink("/proc/self/exe", target.data(), target.size());
    if (got < 0) return 0;
    // readlink cuts a long target without saying so and adds no terminator, so a completely full
    // buffer may be incomplete. The buffer doubles from 4096 until the limit is reached.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      break;
    }
    if (target.size() >= kLongestLinkTarget) return 0;
    target.resize(target.size() * 2);
  }
  WideText path;  // zero-terminated
  posix::WideFromName(target.data(), target.size(), &path);
  // `size()` includes the terminator, so a path of 10 units needs a capacity of 11; the returned
  // length leaves it out.
  if (path.size() > capacity) return 0;
  std::memcpy(buffer, path.data(), path.size() * sizeof(unsigned short));
  return static_cast<tevUInt32>(path.size() - 1);
}

// Extracts the whole resource just to measure it.
tevUInt32 ReadVersionDataSize(const unsigned short* fileName) {
  std::vector<unsigned char> resource;
  if (!ReadResource(fileName, &resource)) return 0;
  return static_cast<tevUInt32>(resource.size());
}

bool ReadVersionData(const unsigned short* fileName, tevUInt32 size, void* data) {
  std::vector<unsigned char> resource;
  if (data == nullptr || !ReadResource(fileName, &resource)) return false;
  // The file may have changed since its size was asked for.
  if (resource.size() > size) return false;
  std::memcpy(data, resource.data(), resource.size());
  return true;
}

bool QueryVersionRecord(const void* data, tevUInt32 size, const void** record, tevUInt32* bytes) {
  // A lone `\` asks for the root block.
  static const unsigned short kRoot[] = {'\\', 0};
  version::VersionValue value;
  if (record == nullptr || bytes == nullptr ||
      !version::QueryVersionValue(static_cast<const unsigned char*>(data), size, kRoot, &value) ||
      !version::FixedRecordBytes(value, bytes))
    return false;
  *record = value.data;
  return true;
}

bool QueryVersionText(const void* data, tevUInt32 size, const unsigned short* subBlock, const void** text,
                      tevUInt32* units) {
  version::VersionValue value;
  if (text == nullptr || units == nullptr ||
      !version::QueryVersionValue(static_cast<const unsigned char*>(data), size, subBlock, &value))
    return false;
  *text = value.data;
  *units = version::TextUnits(value);
  return true;
}

// A zero size or a failed allocation leaves the handle null, which Lock then returns.
MovableBlock::MovableBlock(tevUInt32 size)
    : mHandle(size == 0 ? nullptr : new (std::nothrow) unsigned char[size]), mLocked(nullptr) {}

MovableBlock::~MovableBlock() {
  Unlock();
  delete[] static_cast<unsigned char*>(mHandle);
}

void* MovableBlock::Lock() {
  mLocked = mHandle;
  return mLocked;
}

// Locks are not counted, and the memory stays allocated until destruction.
void MovableBlock::Unlock() { mLocked = nullptr; }

}  // namespace platform
}  // namespace KEO
