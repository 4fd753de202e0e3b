// The version-resource reader, the same on every platform. All arithmetic on
// offsets read from the file is done in 64 bits and checked against the
// bytes that are really there before anything is read.

#include "KEOUtilLib/platform/VersionResource.h"

#include <cstring>

namespace KEO {
namespace platform {
namespace version {
namespace {

// The version API reads at most this much: a root block's length is 16 bits.
constexpr std::size_t kMaxResourceSize = 0xFFFF;
constexpr std::size_t kBlockHeaderSize = 6;

// Little- or big-endian fields out of a byte buffer the caller has checked.
tevUInt32 Get16(const unsigned char* p, bool big) {
  return big ? (tevUInt32{p[0]} << 8) | p[1] : (tevUInt32{p[1]} << 8) | p[0];
}
tevUInt32 Get32(const unsigned char* p, bool big) {
  return big ? (Get16(p, true) << 16) | Get16(p + 2, true) : (Get16(p + 2, false) << 16) | Get16(p, false);
}
tevUInt64 Get64(const unsigned char* p, bool big) {
  return big ? (tevUInt64{Get32(p, true)} << 32) | Get32(p + 4, true)
             : (tevUInt64{Get32(p + 4, false)} << 32) | Get32(p, false);
}

// Reads `count` bytes at `offset` into a fresh buffer.
bool ReadBytes(const ByteSource& file, tevUInt64 offset, std::size_t count, std::vector<unsigned char>* out) {
  out->assign(count, 0);
  return file.Read(offset, out->data(), count);
}

// Keeps the root block of `raw` if it is whole: its length covers at least a
// header and no more than the bytes read.
bool KeepRootBlock(std::vector<unsigned char>* raw) {
  if (raw->size() < kBlockHeaderSize) return false;
  const std::size_t length = Get16(raw->data(), false);
  if (length < kBlockHeaderSize || length > raw->size()) return false;
  raw->resize(length);
  return true;
}

// ---- PE ----------------------------------------------------------------

constexpr tevUInt32 kPeResourceDirectoryIndex = 2;
constexpr tevUInt32 kResourceTypeVersion = 16;
constexpr tevUInt32 kVersionResourceName = 1;
constexpr tevUInt32 kEntryIsDirectory = 0x80000000u;
constexpr tevUInt32 kEntryIsNamed = 0x80000000u;
constexpr std::size_t kSectionHeaderSize = 40;

struct PeSection {
  tevUInt32 virtualAddress;
  tevUInt32 virtualSize;
  tevUInt32 rawSize;
  tevUInt32 rawOffset;
};

class PeImage {
 public:
  explicit PeImage(const ByteSource& file) : mFile(file) {}

  bool Load();
  bool FindVersion(std::vector<unsigned char>* resource) const;

 private:
  // The file offset of `count` bytes at `rva`, when one section's raw data
  // holds them all.
  bool RvaToOffset(tevUInt64 rva, tevUInt64 count, tevUInt64* offset) const;
  bool ReadRva(tevUInt64 rva, std::size_t count, std::vector<unsigned char>* out) const;
  // The entry of the directory at `directory` (relative to the resource
  // root) whose id has the best rank; `rank` gives 0 for ids to skip.
  template <class Rank>
  bool PickEntry(tevUInt32 directory, Rank rank, tevUInt32* target) const;

  const ByteSource& mFile;
  std::vector<PeSection> mSections;
  tevUInt32 mResourceRva = 0;
};

bool PeImage::Load() {
  std::vector<unsigned char> dos;
  if (!ReadBytes(mFile, 0, 64, &dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const tevUInt64 peOffset = Get32(&dos[0x3C], false);
  std::vector<unsigned char> headers;
  // Signature, file header and the start of the optional header.
  if (!ReadBytes(mFile, peOffset, 4 + 20 + 2, &headers)) return false;
  if (std::memcmp(headers.data(), "PE\0\0", 4) != 0) return false;
  const tevUInt32 sectionCount = Get16(&headers[6], false);
  const tevUInt32 optionalSize = Get16(&headers[20], false);
  const tevUInt32 magic = Get16(&headers[24], false);
  // Where the directory count and the directories sit in PE32 and PE32+.
  std::size_t countAt = 0;
  if (magic == 0x10B) {
    countAt = 92;
  } else if (magic == 0x20B) {
    countAt = 108;
  } else {
    return false;
  }
  const std::size_t directoriesAt = countAt + 4;
  const std::size_t resourceAt = directoriesAt + 8 * kPeResourceDirectoryIndex;
  if (optionalSize < resourceAt + 8) return false;
  std::vector<unsigned char> optional;
  const tevUInt64 optionalOffset = peOffset + 24;
  if (!ReadBytes(mFile, optionalOffset, optionalSize, &optional)) return false;
  if (Get32(&optional[countAt], false) <= kPeResourceDirectoryIndex) return false;
  mResourceRva = Get32(&optional[resourceAt], false);
  if (mResourceRva == 0) return false;

  std::vector<unsigned char> table;
  if (!ReadBytes(mFile, optionalOffset + optionalSize, sectionCount * kSectionHeaderSize, &table)) return false;
  mSections.reserve(sectionCount);
  for (tevUInt32 i = 0; i < sectionCount; ++i) {
    const unsigned char* header = &table[i * kSectionHeaderSize];
    mSections.push_back({Get32(header + 12, false), Get32(header + 8, false), Get32(header + 16, false),
                         Get32(header + 20, false)});
  }
  return true;
}

bool PeImage::RvaToOffset(tevUInt64 rva, tevUInt64 count, tevUInt64* offset) const {
  for (const PeSection& section : mSections) {
    // Old linkers leave the virtual size 0; the raw data is what the file has.
    tevUInt64 extent = section.rawSize;
    if (section.virtualSize != 0 && section.virtualSize < extent) extent = section.virtualSize;
    if (rva < section.virtualAddress) continue;
    const tevUInt64 into = rva - section.virtualAddress;
    if (into >= extent || count > extent - into) continue;
    *offset = tevUInt64{section.rawOffset} + into;
    return true;
  }
  return false;
}

bool PeImage::ReadRva(tevUInt64 rva, std::size_t count, std::vector<unsigned char>* out) const {
  tevUInt64 offset = 0;
  return RvaToOffset(rva, count, &offset) && ReadBytes(mFile, offset, count, out);
}

template <class Rank>
bool PeImage::PickEntry(tevUInt32 directory, Rank rank, tevUInt32* target) const {
  std::vector<unsigned char> header;
  if (!ReadRva(tevUInt64{mResourceRva} + directory, 16, &header)) return false;
  const std::size_t count = Get16(&header[12], false) + Get16(&header[14], false);
  std::vector<unsigned char> entries;
  if (count == 0 || !ReadRva(tevUInt64{mResourceRva} + directory + 16, count * 8, &entries)) return false;
  int best = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const tevUInt32 name = Get32(&entries[i * 8], false);
    const int score = (name & kEntryIsNamed) != 0 ? 0 : rank(name);
    if (score > best) {
      best = score;
      *target = Get32(&entries[i * 8 + 4], false);
    }
  }
  return best > 0;
}

bool PeImage::FindVersion(std::vector<unsigned char>* resource) const {
  // Type 16, name 1 (as the Windows loader asks for it), then a language:
  // neutral first, then US English, then whichever comes first.
  tevUInt32 names = 0;
  tevUInt32 languages = 0;
  tevUInt32 data = 0;
  if (!PickEntry(0, [](tevUInt32 id) { return id == kResourceTypeVersion ? 1 : 0; }, &names) ||
      (names & kEntryIsDirectory) == 0)
    return false;
  if (!PickEntry(names & ~kEntryIsDirectory, [](tevUInt32 id) { return id == kVersionResourceName ? 1 : 0; },
                 &languages) ||
      (languages & kEntryIsDirectory) == 0)
    return false;
  if (!PickEntry(languages & ~kEntryIsDirectory,
                 [](tevUInt32 id) { return id == 0 ? 3 : id == 0x409 ? 2 : 1; }, &data) ||
      (data & kEntryIsDirectory) != 0)
    return false;
  std::vector<unsigned char> entry;
  if (!ReadRva(tevUInt64{mResourceRva} + data, 16, &entry)) return false;
  const tevUInt32 dataRva = Get32(&entry[0], false);
  tevUInt32 size = Get32(&entry[4], false);
  if (size > kMaxResourceSize) size = kMaxResourceSize;
  return ReadRva(dataRva, size, resource) && KeepRootBlock(resource);
}

// ---- ELF ---------------------------------------------------------------

constexpr tevUInt32 kElfSectionNoBits = 8;
constexpr tevUInt32 kElfExtendedIndex = 0xFFFF;

struct ElfSection {
  tevUInt32 name;
  tevUInt32 type;
  tevUInt64 offset;
  tevUInt64 size;
  tevUInt32 link;
};

class ElfFile {
 public:
  explicit ElfFile(const ByteSource& file) : mFile(file) {}
  bool FindVersion(std::vector<unsigned char>* resource);

 private:
  bool ReadSection(tevUInt64 index, ElfSection* section) const;
  bool SectionData(const ElfSection& section, tevUInt64 maximum, std::vector<unsigned char>* out) const;

  const ByteSource& mFile;
  bool mWide = false;
  bool mBig = false;
  tevUInt64 mTableOffset = 0;
  tevUInt64 mEntrySize = 0;
};

bool ElfFile::ReadSection(tevUInt64 index, ElfSection* section) const {
  std::vector<unsigned char> h;
  if (!ReadBytes(mFile, mTableOffset + index * mEntrySize, mWide ? 64 : 40, &h)) return false;
  section->name = Get32(&h[0], mBig);
  section->type = Get32(&h[4], mBig);
  if (mWide) {
    section->offset = Get64(&h[24], mBig);
    section->size = Get64(&h[32], mBig);
    section->link = Get32(&h[40], mBig);
  } else {
    section->offset = Get32(&h[16], mBig);
    section->size = Get32(&h[20], mBig);
    section->link = Get32(&h[24], mBig);
  }
  return true;
}

bool ElfFile::SectionData(const ElfSection& section, tevUInt64 maximum, std::vector<unsigned char>* out) const {
  if (section.type == kElfSectionNoBits) return false;
  const tevUInt64 size = section.size < maximum ? section.size : maximum;
  return ReadBytes(mFile, section.offset, static_cast<std::size_t>(size), out);
}

bool ElfFile::FindVersion(std::vector<unsigned char>* resource) {
  std::vector<unsigned char> ident;
  if (!ReadBytes(mFile, 0, 16, &ident) || std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0) return false;
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return false;
  mWide = ident[4] == 2;
  mBig = ident[5] == 2;
  std::vector<unsigned char> header;
  if (!ReadBytes(mFile, 0, mWide ? 64 : 52, &header)) return false;
  const unsigned char* h = header.data();
  mTableOffset = mWide ? Get64(h + 0x28, mBig) : Get32(h + 0x20, mBig);
  mEntrySize = Get16(h + (mWide ? 0x3A : 0x2E), mBig);
  tevUInt64 count = Get16(h + (mWide ? 0x3C : 0x30), mBig);
  tevUInt32 namesIndex = Get16(h + (mWide ? 0x3E : 0x32), mBig);
  if (mTableOffset == 0 || mEntrySize < (mWide ? 64u : 40u)) return false;

  // Many sections: the real count and names index live in section 0.
  ElfSection first{};
  if (!ReadSection(0, &first)) return false;
  if (count == 0) count = first.size;
  if (namesIndex == kElfExtendedIndex) namesIndex = first.link;
  // The whole table must be in the file; that also bounds the walk below.
  const tevUInt64 fileSize = mFile.Size();
  if (mTableOffset > fileSize || count > (fileSize - mTableOffset) / mEntrySize) return false;
  if (namesIndex >= count) return false;

  ElfSection names{};
  if (!ReadSection(namesIndex, &names) || names.type == kElfSectionNoBits) return false;
  if (names.offset > fileSize || names.size > fileSize - names.offset) return false;
  constexpr std::size_t kNameSize = sizeof kElfSectionName;
  for (tevUInt64 i = 1; i < count; ++i) {
    ElfSection section{};
    if (!ReadSection(i, &section)) return false;
    if (section.name >= names.size || names.size - section.name < kNameSize) continue;
    unsigned char name[kNameSize];
    if (!mFile.Read(names.offset + section.name, name, kNameSize)) continue;
    if (std::memcmp(name, kElfSectionName, kNameSize) != 0) continue;
    return SectionData(section, kMaxResourceSize, resource) && KeepRootBlock(resource);
  }
  return false;
}

// ---- The block tree -------------------------------------------------------

constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One block, its parts as offsets into the resource.
struct Block {
  std::size_t begin;
  std::size_t end;
  std::size_t keyBegin;
  std::size_t keyUnits;  // without the terminator
  std::size_t valueBegin;
  std::size_t declaredLength;  // units for text, bytes otherwise
  std::size_t valueBytes;      // as declared, possibly beyond the block
  bool text;
  std::size_t childrenBegin;
};

// The block at `begin`, which must lie within [begin, limit).
bool ParseBlock(const unsigned char* data, std::size_t begin, std::size_t limit, Block* block) {
  if (begin > limit || limit - begin < kBlockHeaderSize) return false;
  const std::size_t length = Get16(data + begin, false);
  if (length < kBlockHeaderSize || length > limit - begin) return false;
  block->begin = begin;
  block->end = begin + length;
  const std::size_t valueLength = Get16(data + begin + 2, false);
  block->text = Get16(data + begin + 4, false) == 1;
  block->keyBegin = begin + kBlockHeaderSize;
  std::size_t at = block->keyBegin;
  while (true) {
    if (block->end - at < 2) return false;  // the key runs out of the block
    if (Get16(data + at, false) == 0) break;
    at += 2;
  }
  block->keyUnits = (at - block->keyBegin) / 2;
  block->valueBegin = Align4(at + 2);
  block->declaredLength = valueLength;
  block->valueBytes = block->text ? valueLength * 2 : valueLength;
  block->childrenBegin = Align4(block->valueBegin + block->valueBytes);
  return true;
}

unsigned short AsciiLower(unsigned short unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<unsigned short>(unit + ('a' - 'A')) : unit;
}

bool KeyIs(const unsigned char* data, const Block& block, const unsigned short* key, std::size_t keyUnits) {
  if (block.keyUnits != keyUnits) return false;
  for (std::size_t i = 0; i < keyUnits; ++i)
    if (AsciiLower(static_cast<unsigned short>(Get16(data + block.keyBegin + 2 * i, false))) != AsciiLower(key[i]))
      return false;
  return true;
}

// The child of `parent` with the key `key`. Every child is at least a header
// long, so the walk ends.
bool FindChild(const unsigned char* data, const Block& parent, const unsigned short* key, std::size_t keyUnits,
               Block* child) {
  std::size_t at = parent.childrenBegin;
  while (at < parent.end) {
    if (!ParseBlock(data, at, parent.end, child)) return false;
    if (KeyIs(data, *child, key, keyUnits)) return true;
    at = Align4(child->end);
  }
  return false;
}

}  // namespace

bool MemorySource::Read(tevUInt64 offset, void* out, std::size_t count) const {
  if (offset > mSize || count > mSize - offset) return false;
  if (count != 0) std::memcpy(out, mData + offset, count);
  return true;
}

bool ExtractVersionResource(const ByteSource& file, std::vector<unsigned char>* resource) {
  resource->clear();
  unsigned char magic[4] = {};
  bool found = false;
  if (file.Read(0, magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0) {
    found = ElfFile(file).FindVersion(resource);
  } else if (file.Read(0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z') {
    PeImage image(file);
    found = image.Load() && image.FindVersion(resource);
  }
  if (!found) resource->clear();
  return found;
}

bool QueryVersionValue(const unsigned char* block, std::size_t size, const unsigned short* subBlock,
                       VersionValue* value) {
  if (block == nullptr || subBlock == nullptr || value == nullptr) return false;
  Block current{};
  if (!ParseBlock(block, 0, size, &current)) return false;
  const unsigned short* key = subBlock;
  while (*key != 0) {
    if (*key == '\\') {
      ++key;
      continue;
    }
    std::size_t units = 0;
    while (key[units] != 0 && key[units] != '\\') ++units;
    Block child{};
    if (!FindChild(block, current, key, units, &child)) return false;
    current = child;
    key += units;
  }
  // The value may start past a block that ends inside its padding.
  const std::size_t begin = current.valueBegin < current.end ? current.valueBegin : current.end;
  value->data = block + begin;
  value->declared = static_cast<tevUInt32>(current.declaredLength);
  value->text = current.text;
  value->room = current.end - begin;
  return true;
}

bool FixedRecordBytes(const VersionValue& value, tevUInt32* bytes) {
  if (value.text || value.declared > value.room) return false;
  *bytes = value.declared;
  return true;
}

tevUInt32 TextUnits(const VersionValue& value) {
  if (value.declared == 0) return 0;
  const std::size_t room = value.room / 2;
  std::size_t units = 0;
  while (units < room) {
    if (Get16(value.data + 2 * units, false) == 0) return static_cast<tevUInt32>(units + 1);
    ++units;
  }
  return static_cast<tevUInt32>(units);
}

}  // namespace version
}  // namespace platform
}  // namespace KEO
