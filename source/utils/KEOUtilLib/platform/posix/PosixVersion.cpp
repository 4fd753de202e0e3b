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

namespace KEO {
namespace platform {
namespace {

constexpr tevUInt32 kReplacement = 0xFFFD;
constexpr std::size_t kLongestLinkTarget = 1 << 20;

void AppendUTF8(tevUInt32 c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Zero-terminated UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUTF8(const unsigned short* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    tevUInt32 c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUTF8(c, &out);
  }
  return out;
}

// UTF-8 as UTF-16; ill-formed sequences become U+FFFD.
std::basic_string<unsigned short> ToUTF16(const std::string& text) {
  std::basic_string<unsigned short> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 4;
    tevUInt32 c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    bool valid = extra < 4 && extra < text.size() - i;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    static const tevUInt32 kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(static_cast<unsigned short>(kReplacement));
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<unsigned short>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<unsigned short>(c));
    }
    i += extra + 1;
  }
  return out;
}

// A Windows-form path as a native one: `\` and `/` both separate, and a drive
// X: is the folder named by KEO_DRIVE_X. Empty when the path cannot exist
// here (an unmapped drive).
std::string NativePath(const unsigned short* fileName) {
  std::string path = ToUTF8(fileName);
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
    const std::string variable = std::string("KEO_DRIVE_") + letter;
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == 0) return std::string();
    path = std::string(root) + "/" + path.substr(2);
  }
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class FileSource final : public version::ByteSource {
 public:
  FileSource(int descriptor, tevUInt64 size) : mDescriptor(descriptor), mSize(size) {}
  tevUInt64 Size() const override { return mSize; }
  bool Read(tevUInt64 offset, void* out, std::size_t count) const override {
    if (offset > mSize || count > mSize - offset) return false;
    unsigned char* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      const ssize_t got = pread(mDescriptor, to, count, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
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
  const std::string path = NativePath(fileName);
  if (path.empty()) return false;
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool found = false;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    const FileSource file(descriptor, static_cast<tevUInt64>(status.st_size));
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
  buffer[0] = 0;
  std::vector<char> target(4096);
  while (true) {
    const ssize_t got = readlink("/proc/self/exe", target.data(), target.size());
    if (got < 0) return 0;
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      break;
    }
    if (target.size() >= kLongestLinkTarget) return 0;
    target.resize(target.size() * 2);
  }
  const std::basic_string<unsigned short> path = ToUTF16(std::string(target.data(), target.size()));
  if (path.size() + 1 > capacity) return 0;
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(unsigned short));
  return static_cast<tevUInt32>(path.size());
}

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

void MovableBlock::Unlock() { mLocked = nullptr; }

}  // namespace platform
}  // namespace KEO
