// UMIDs through the host's digest object, and MobIDs from text.

#include "KEOUtilLib/KEOIdentifiers.h"

#include <cstring>
#include <memory>
#include <new>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace {

constexpr tevUInt32 kSampleBlockSize = 4194304;
constexpr tevInt32 kTwoBlocks = 2 * static_cast<tevInt32>(kSampleBlockSize);

// What the caller's handle variable points at.
struct DigestHandle {
  ITEVDigest* digest = nullptr;
  tevUInt64 context = 0;
};

// Fills `*digest` with a new digest object from the kept component factory.
// The factory's own code is not passed on: any failure is E_UNEXPECTED.
bool CreateDigest(ITEVDigest** digest) {
  const tevResult created = detail::gComponentFactory->CreateInstance(
      kTEVDigestClassID, nullptr, kTEVDigestIID, reinterpret_cast<void**>(digest));
  return created >= 0;
}

// The sampled blocks: the first, the middle one from 8 MiB + 1 byte on, the
// last one from 4 MiB + 1 byte on, by the 32-bit size field.
bool HasMiddleBlock(tevInt32 size) { return size > kTwoBlocks; }
bool HasLastBlock(tevInt32 size) { return size > static_cast<tevInt32>(kSampleBlockSize); }
tevInt64 MiddleBlockStart(tevInt32 size) {
  return (static_cast<tevInt64>(size) - kSampleBlockSize) / 2;
}
constexpr tevInt64 kLastBlockFromEnd = -static_cast<tevInt64>(kSampleBlockSize);

// Asks the system for every block at once, so that the reads of the middle
// and last blocks overlap the hashing of the first. The first is asked for
// too, and first: asked for alone, the later blocks would be read ahead of
// it, and the first read would wait for them.
void PrefetchBlocks(platform::ReadOnlyFile& file, tevInt32 size) {
  file.WillRead(0, platform::SeekOrigin::kBegin, kSampleBlockSize);
  if (HasMiddleBlock(size))
    file.WillRead(MiddleBlockStart(size), platform::SeekOrigin::kBegin, kSampleBlockSize);
  if (HasLastBlock(size))
    file.WillRead(kLastBlockFromEnd, platform::SeekOrigin::kEnd, kSampleBlockSize);
}

// The identifier of the open `file` of `size` bytes. Seeks are not checked:
// each block is what the read before it returned.
tevResult DigestFileBlocks(ITEVDigest* digest, platform::ReadOnlyFile& file, tevInt32 size,
                           unsigned char* buffer, _aafUID_t* identifier) {
  tevUInt64 context = 0;
  tevResult result = digest->BeginDigest(&context);
  if (result < 0) return result;
  auto addBlock = [&] {
    const std::size_t got = file.Read(buffer, kSampleBlockSize);
    return digest->AddDigestData(context, buffer, static_cast<tevUInt32>(got));
  };
  if ((result = addBlock()) < 0) return result;
  if (HasMiddleBlock(size)) {
    file.Seek(MiddleBlockStart(size), platform::SeekOrigin::kBegin);
    if ((result = addBlock()) < 0) return result;
  }
  if (HasLastBlock(size)) {
    file.Seek(kLastBlockFromEnd, platform::SeekOrigin::kEnd);
    if ((result = addBlock()) < 0) return result;
  }
  return digest->FinishDigest(identifier, &context);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The number written by `digits` hexadecimal digits at `text`, most
// significant first.
tevUInt32 ReadHex(const char* text, int digits) {
  tevUInt32 value = 0;
  for (int i = 0; i < digits; ++i) value = (value << 4) | static_cast<tevUInt32>(HexValue(text[i]));
  return value;
}

void ReadBytes(const char* text, unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(ReadHex(text + 2 * i, 2));
}

constexpr std::size_t kMobIDTextLength = 64;

}  // namespace

tevInt32 GenerateUMIDFromData_Begin(void** handle) {
  try {
    if (handle == nullptr) return E_INVALIDARG;
    if (detail::gComponentFactory == nullptr) return KEO_E_NOT_INITIALIZED;
    DigestHandle* record = new DigestHandle();
    *handle = record;
    if (!CreateDigest(&record->digest) || record->digest == nullptr) {
      // Nothing could ever free a handle without its digest: free it here.
      *handle = nullptr;
      delete record;
      return E_UNEXPECTED;
    }
    return record->digest->BeginDigest(&record->context);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

tevInt32 GenerateUMIDFromData_AddData(void** handle, unsigned int count, unsigned char* data) {
  try {
    if (handle == nullptr || *handle == nullptr || count == 0 || data == nullptr)
      return E_INVALIDARG;
    DigestHandle* record = static_cast<DigestHandle*>(*handle);
    if (record->digest == nullptr) return E_UNEXPECTED;
    return record->digest->AddDigestData(record->context, data, count);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

tevInt32 GenerateUMIDFromData_Finish(void** handle, _aafUID_t* identifier) {
  try {
    if (handle == nullptr || *handle == nullptr || identifier == nullptr) return E_INVALIDARG;
    DigestHandle* record = static_cast<DigestHandle*>(*handle);
    if (record->digest == nullptr) return E_UNEXPECTED;
    const tevResult result = record->digest->FinishDigest(identifier, &record->context);
    *handle = nullptr;
    HostObjectRef<ITEVDigest> digest(record->digest);
    delete record;
    return result;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

tevInt32 GenerateUMIDFromFileContent(ITEVString* path, _aafUID_t* identifier) {
  try {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kSampleBlockSize]);
    if (path == nullptr || identifier == nullptr || path->GetNumCharacters() == 0)
      return E_INVALIDARG;
    if (!buffer) return E_OUTOFMEMORY;
    if (detail::gComponentFactory == nullptr) return KEO_E_NOT_INITIALIZED;
    HostObjectRef<ITEVDigest> digest;
    if (!CreateDigest(digest.Put())) return E_UNEXPECTED;
    std::memset(identifier, 0, sizeof *identifier);

    KEOString pathString(path, 0);
    pathString.ConvertTo(kTEVUnicodeTypeWCHAR);
    const unsigned short* widePath = pathString.GetWCHARString();
    if (widePath == nullptr) return E_UNEXPECTED;

    platform::ReadOnlyFile file;
    if (file.Open(widePath) != platform::kErrorSuccess) return E_ACCESSDENIED;
    // A file that vanished since it was opened is sampled by its first block.
    tevInt32 size = 0;
    platform::QueryFileSize32(widePath, &size);
    if (!digest) return E_UNEXPECTED;
    PrefetchBlocks(file, size);
    return DigestFileBlocks(digest.Get(), file, size, buffer.get(), identifier);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

tevInt32 GetMobIDFromString(const char* text, _aafMobID_t* mobID) {
  if (mobID == nullptr || text == nullptr) return E_INVALIDARG;
  // Fields sit at fixed places, so a short text would be read past its end.
  for (std::size_t i = 0; i < kMobIDTextLength; ++i)
    if (text[i] == '\0') return E_INVALIDARG;
  ReadBytes(text, mobID->SMPTELabel, 12);
  mobID->length = static_cast<unsigned char>(ReadHex(text + 24, 2));
  mobID->instanceHigh = static_cast<unsigned char>(ReadHex(text + 26, 2));
  mobID->instanceMid = static_cast<unsigned char>(ReadHex(text + 28, 2));
  mobID->instanceLow = static_cast<unsigned char>(ReadHex(text + 30, 2));
  mobID->material.Data1 = ReadHex(text + 32, 8);
  mobID->material.Data2 = static_cast<unsigned short>(ReadHex(text + 40, 4));
  mobID->material.Data3 = static_cast<unsigned short>(ReadHex(text + 44, 4));
  ReadBytes(text + 48, mobID->material.Data4, 8);
  return S_OK;
}

}  // namespace KEO
