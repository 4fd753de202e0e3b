// The portable reader of version resources, internal to the platform layer.
//
// A version resource is a tree of blocks (a 16-bit length, a 16-bit value
// length, a 16-bit type, a zero-terminated UTF-16 key, the value, the
// children), every part aligned to 32 bits from the start of the resource.
// The reader takes the resource out of a PE image (32- or 64-bit, any EXE or
// DLL) or out of the section ".keo_version" of an ELF file, and looks values
// up by path as the Windows version API does:
//
//   MemorySource file(bytes.data(), bytes.size());
//   std::vector<unsigned char> resource;
//   VersionValue record;
//   tevUInt32 bytes = 0;
//   if (ExtractVersionResource(file, &resource) &&
//       QueryVersionValue(resource.data(), resource.size(), root, &record) &&
//       FixedRecordBytes(record, &bytes)) ...
//
// Input is never trusted: every offset and length is checked against what
// is there, so a corrupt or truncated file gives false, never a read past
// its end or an endless walk.
#pragma once

#include <cstddef>
#include <vector>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {
namespace version {

// The ELF section that carries the raw resource.
inline constexpr char kElfSectionName[] = ".keo_version";

// The fixed version record's signature, in its first 32-bit word.
inline constexpr tevUInt32 kFixedInfoSignature = 0xFEEF04BDu;
inline constexpr std::size_t kFixedInfoSize = 52;

// Random access to the bytes of a file.
class ByteSource {
 public:
  virtual tevUInt64 Size() const = 0;
  // Exactly `count` bytes at `offset` into `out`; false when they are not
  // all there.
  virtual bool Read(tevUInt64 offset, void* out, std::size_t count) const = 0;

 protected:
  ~ByteSource() = default;
};

// A ByteSource over bytes in memory, which it does not own.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const unsigned char* data, std::size_t size) : mData(data), mSize(size) {}
  tevUInt64 Size() const override { return mSize; }
  bool Read(tevUInt64 offset, void* out, std::size_t count) const override;

 private:
  const unsigned char* mData;
  std::size_t mSize;
};

// The version resource of `file` into `resource`, cut to the length its root
// block gives. False, with `resource` empty, when the file is neither PE nor
// ELF, carries no version resource, or anything on the way is inconsistent.
bool ExtractVersionResource(const ByteSource& file, std::vector<unsigned char>* resource);

// A value as the resource gives it.
struct VersionValue {
  // The value's first byte, inside its block.
  const unsigned char* data = nullptr;
  // The value length the block declares: bytes for a binary value, UTF-16
  // units for a text; not checked against what is there.
  tevUInt32 declared = 0;
  // The block's type says text.
  bool text = false;
  // Bytes from `data` to the end of the value's block.
  std::size_t room = 0;
};

// Finds `subBlock` (zero-terminated UTF-16) in the resource `block` of `size`
// bytes: "\" is the root's value (the fixed version record), "\A\B" the
// value of child B of child A. Keys compare without regard to ASCII case.
// False when the path is absent or a block on the way is corrupt.
bool QueryVersionValue(const unsigned char* block, std::size_t size, const unsigned short* subBlock,
                       VersionValue* value);

// The length in bytes of `value` read as the fixed version record: a binary
// value that fits its block. False otherwise.
bool FixedRecordBytes(const VersionValue& value, tevUInt32* bytes);

// The UTF-16 units of `value` read as a text: 0 when it declares no value,
// else the units up to and including its first zero unit, or up to the end
// of its block when there is none. Real resources count text in units or in
// bytes, with or without the terminator, and some type it binary; the text
// found is the same in every case and never reaches past its block.
tevUInt32 TextUnits(const VersionValue& value);

}  // namespace version
}  // namespace platform
}  // namespace KEO
