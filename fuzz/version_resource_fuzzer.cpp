// Fuzz target: the version-resource reader on arbitrary files. The input is
// read as a file (PE, ELF or anything) and, whatever comes out, as a
// resource block queried for the keys the library asks for. Any read out of
// bounds or endless walk is a finding.
//
// Its seeds are the version fixtures of tests/data/version.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KEOUtilLib/platform/VersionResource.h"

namespace {

using namespace KEO::platform::version;

const char16_t* const kKeys[] = {
    u"\\",
    u"\\StringFileInfo\\040904E4\\FileDescription",
    u"\\StringFileInfo\\040904E4\\InternalName",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo",
    u"\\\\StringFileInfo\\\\040904e4\\",
};

// Touches every byte a query hands out, so that a value reaching past the
// block is seen by the sanitizer.
unsigned Query(const unsigned char* block, std::size_t size) {
  unsigned sum = 0;
  for (const char16_t* key : kKeys) {
    VersionValue value;
    if (!QueryVersionValue(block, size, reinterpret_cast<const unsigned short*>(key), &value)) continue;
    for (std::size_t i = 0; i < value.room; ++i) sum += value.data[i];
    tevUInt32 bytes = 0;
    if (FixedRecordBytes(value, &bytes))
      for (std::size_t i = 0; i < bytes; ++i) sum += value.data[i];
    const std::size_t units = TextUnits(value);
    for (std::size_t i = 0; i < 2 * units; ++i) sum += value.data[i];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Our own exact-size copy: a read one past the end is a finding.
  std::vector<unsigned char> file(data, data + size);
  MemorySource source(file.data(), file.size());
  std::vector<unsigned char> resource;
  volatile unsigned sink = 0;
  if (ExtractVersionResource(source, &resource)) sink += Query(resource.data(), resource.size());
  sink += Query(file.data(), file.size());
  (void)sink;
  return 0;
}
