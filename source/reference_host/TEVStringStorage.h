// Where a reference host string object keeps its texts: the text it holds
// and the converted copies it hands out, at most one per unit width, each a
// run of units ending in a zero unit. Texts that fit lie one after another
// in an area inside the storage, so that a short string costs one
// allocation, its object's own; the others lie on the heap. Internal to the
// reference host.
//
//   TextStorage texts;                       // holds the empty text
//   texts.Hold(1, bytes, count);             // may be the storage's own text
//   char16_t* copy = texts.CopyInside<char16_t>(count);  // null: no room inside
//   texts.KeepCopyInside(2, written);        // `written` units at `copy`
//
// Every change of the held text drops the copies. Operations that allocate
// throw std::bad_alloc and then change nothing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tev {

// One text: `units` units of its width and their terminator, in `room`
// bytes at `data`, inside the storage or on the heap; a block without data
// holds no text, and its other fields mean nothing.
struct TextBlock {
  unsigned char* data;
  std::size_t units;
  std::size_t room;
  bool inside;
};

// Heap bytes for a text not yet handed to the storage.
struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
struct HeapBytes {
  std::unique_ptr<unsigned char, FreeBytes> bytes;
  std::size_t room = 0;
};
HeapBytes AllocateBytes(std::size_t room);

// Room for a text being made, when it cannot be made in place: on the stack
// when it is short, otherwise on the heap, where the storage can take it
// over without copying.
template <class Unit>
class Scratch {
 public:
  // Room for `units` units and a terminator.
  explicit Scratch(std::size_t units) {
    if (units < kShort) return;
    mLong = AllocateBytes((units + 1) * sizeof(Unit));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  Unit* Units() { return mLong.bytes ? reinterpret_cast<Unit*>(mLong.bytes.get()) : mShort; }
  HeapBytes& Heap() { return mLong; }

 private:
  static constexpr std::size_t kShort = 1024 / sizeof(Unit);
  Unit mShort[kShort];  // left unfilled: only what is written is read
  HeapBytes mLong;
};

class TextStorage {
 public:
  // Bytes inside: the held text and one copy of a 64-byte text, whether
  // UTF-8 with its UTF-16 copy or UTF-16 with its UTF-8 copy.
  static constexpr std::size_t kInside = 224;

  // A new storage holds the empty UTF-16 text. Only the copies' data is
  // set: a general zero fill of the blocks costs a string of 64 bytes a
  // tenth of its making. Both are inline, as every string object makes one.
  TextStorage() : mHeld{mInside, 0, kInside, true} {
    for (TextBlock& copy : mCopies) copy.data = nullptr;
    mInside[0] = mInside[1] = 0;
    mUsed = Aligned(2);
  }
  ~TextStorage() {
    Free(mHeld);
    for (TextBlock& copy : mCopies) Free(copy);
  }
  TextStorage(const TextStorage&) = delete;
  TextStorage& operator=(const TextStorage&) = delete;

  const TextBlock& Held() const { return mHeld; }
  const TextBlock& Copy(std::size_t width) const { return mCopies[Slot(width)]; }

  // Holds `units` units of `width` bytes at `text` instead of the held text;
  // `text` may lie in this storage.
  void Hold(std::size_t width, const void* text, std::size_t units);
  // The same for a text made in `made`, whose heap storage is taken over.
  void Hold(std::size_t width, HeapBytes& made, const void* text, std::size_t units);
  // Appends units of the held text's `width`; `text` may lie in this storage.
  void Append(std::size_t width, const void* text, std::size_t units);
  // Room for `bytes` bytes of held text, terminator included.
  void Reserve(std::size_t width, std::size_t bytes);

  // Room inside for a copy of at most `units` units, or null; its text is
  // kept by KeepCopyInside.
  template <class Unit>
  Unit* CopyInside(std::size_t units) {
    if ((units + 1) * sizeof(Unit) > kInside - mUsed) return nullptr;
    return reinterpret_cast<Unit*>(mInside + mUsed);
  }
  void KeepCopyInside(std::size_t width, std::size_t units);
  // Keeps `units` units at `text` (in `made` or elsewhere, not in this
  // storage) as the copy of `width`, in place of any copy there was; an
  // earlier copy's storage stays where the new text fits it.
  void KeepCopy(std::size_t width, HeapBytes& made, const void* text, std::size_t units);

 private:
  static std::size_t Slot(std::size_t width) { return width >> 1; }
  static std::size_t Aligned(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

  TextBlock Place(std::size_t width, HeapBytes& made, const void* text, std::size_t units);
  void SetHeld(unsigned char* data, std::size_t units, std::size_t room, std::size_t width);
  void DropCopies();
  static void Free(TextBlock& block) {
    if (block.data == nullptr) return;
    if (!block.inside) std::free(block.data);
    block.data = nullptr;
  }

  TextBlock mHeld;
  TextBlock mCopies[3];
  std::size_t mUsed = 0;  // bytes inside in use, from the start
  alignas(8) unsigned char mInside[kInside];  // left unfilled: only what is written is read
};

}  // namespace tev
