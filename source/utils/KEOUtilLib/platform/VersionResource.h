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
//   if (ExtractVersionResource(file, &resource)) {
//     const unsigned char* value; tevUInt32 length;
//     QueryVersionValue(resource.data(), resource.size(), u"\\", &value, &length);
//   }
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

// Finds `subBlock` (zero-terminated UTF-16) in the resource `block` of `size`
// bytes: "\" is the root's value (the fixed version record), "\A\B" the
// value of child B of child A. Keys compare without regard to ASCII case.
// `*value` points into `block`; `*length` is in bytes for a binary value and
// in UTF-16 units for a text value, whose length ends at its first zero unit
// (included) or at the end of its block, whichever comes first. A block
// without a value gives true with length 0. `*text`, when given, tells
// which kind the value is. False when the path is absent or a block on the
// way is corrupt.
bool QueryVersionValue(const unsigned char* block, std::size_t size, const unsigned short* subBlock,
                       const unsigned char** value, tevUInt32* length, bool* text = nullptr);

}  // namespace version
}  // namespace platform
}  // namespace KEO
