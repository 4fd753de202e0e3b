// The string object's storage. Copies inside lie after the held text, in the
// order they were made; dropping them all frees the inside for the next
// held text, which always starts at the beginning.

#include "TEVStringStorage.h"

#include <cstring>
#include <new>

namespace tev {
namespace {

// memmove and memcpy take no null pointer, not even for no bytes.
void MoveBytes(unsigned char* to, const void* from, std::size_t bytes) {
  if (bytes != 0) std::memmove(to, from, bytes);
}

// One store of the unit's width rather than a call for a few bytes.
void Terminate(unsigned char* data, std::size_t width, std::size_t units) {
  static constexpr unsigned char kZeros[4] = {};
  unsigned char* end = data + units * width;
  if (width == 1) {
    *end = 0;
  } else if (width == 2) {
    std::memcpy(end, kZeros, 2);
  } else {
    std::memcpy(end, kZeros, 4);
  }
}

// The bytes of `made`, handed over; given back in part when most of them
// went unused.
unsigned char* TakeOver(HeapBytes& made, std::size_t bytes) {
  if (made.room > 2 * bytes + 64) {
    if (void* smaller = std::realloc(made.bytes.get(), bytes)) {
      made.bytes.release();
      return static_cast<unsigned char*>(smaller);
    }
  }
  return made.bytes.release();
}

// Heap storage of `bytes` for `units` units of `width` at `text`: the
// bytes of `made` when it has them (the text is already there), else fresh
// ones it is copied into.
unsigned char* OnHeap(HeapBytes& made, const void* text, std::size_t units, std::size_t width,
                      std::size_t bytes) {
  if (made.bytes) return TakeOver(made, bytes);
  HeapBytes fresh = AllocateBytes(bytes);
  MoveBytes(fresh.bytes.get(), text, units * width);
  return fresh.bytes.release();
}

}  // namespace

HeapBytes AllocateBytes(std::size_t room) {
  HeapBytes made{std::unique_ptr<unsigned char, FreeBytes>(static_cast<unsigned char*>(std::malloc(room))),
                 room};
  if (!made.bytes) throw std::bad_alloc();
  return made;
}

void TextStorage::Hold(std::size_t width, const void* text, std::size_t units) {
  HeapBytes none;
  Hold(width, none, text, units);
}

// The text is moved into place before anything is freed: it may lie in the
// old held text or in a copy.
void TextStorage::Hold(std::size_t width, HeapBytes& made, const void* text, std::size_t units) {
  const std::size_t bytes = (units + 1) * width;
  if (bytes <= kInside) {
    MoveBytes(mInside, text, units * width);
    Terminate(mInside, width, units);
    return SetHeld(mInside, units, kInside, width);
  }
  unsigned char* data = OnHeap(made, text, units, width, bytes);
  Terminate(data, width, units);
  SetHeld(data, units, bytes, width);
}

void TextStorage::Append(std::size_t width, const void* text, std::size_t units) {
  const std::size_t at = mHeld.units * width;
  const std::size_t total = mHeld.units + units;
  const std::size_t bytes = (total + 1) * width;
  if (bytes <= mHeld.room) {
    MoveBytes(mHeld.data + at, text, units * width);
    Terminate(mHeld.data, width, total);
    return SetHeld(mHeld.data, total, mHeld.room, width);
  }
  // Doubling keeps appending one piece at a time linear.
  const std::size_t room = bytes > 2 * mHeld.room ? bytes : 2 * mHeld.room;
  HeapBytes fresh = AllocateBytes(room);
  std::memcpy(fresh.bytes.get(), mHeld.data, at);
  MoveBytes(fresh.bytes.get() + at, text, units * width);
  Terminate(fresh.bytes.get(), width, total);
  SetHeld(fresh.bytes.release(), total, room, width);
}

// The copies stay where they are; the text keeps its storage inside when
// it fits there, as growing it will drop the copies first.
void TextStorage::Reserve(std::size_t width, std::size_t bytes) {
  if (bytes <= mHeld.room) return;
  HeapBytes fresh = AllocateBytes(bytes);
  const std::size_t units = mHeld.units;
  std::memcpy(fresh.bytes.get(), mHeld.data, (units + 1) * width);
  Free(mHeld);
  mHeld = {fresh.bytes.release(), units, bytes, false};
}

void TextStorage::KeepCopyInside(std::size_t width, std::size_t units) {
  TextBlock& copy = mCopies[Slot(width)];
  copy = {mInside + mUsed, units, (units + 1) * width, true};
  Terminate(copy.data, width, units);
  mUsed += Aligned(copy.room);
}

void TextStorage::KeepCopy(std::size_t width, HeapBytes& made, const void* text,
                           std::size_t units) {
  TextBlock& copy = mCopies[Slot(width)];
  if (copy.data != nullptr && (units + 1) * width <= copy.room) {
    MoveBytes(copy.data, text, units * width);
    Terminate(copy.data, width, units);
    copy.units = units;
    return;
  }
  const TextBlock block = Place(width, made, text, units);
  Free(copy);
  copy = block;
}

TextBlock TextStorage::Place(std::size_t width, HeapBytes& made, const void* text,
                             std::size_t units) {
  const std::size_t bytes = (units + 1) * width;
  TextBlock block{nullptr, units, bytes, false};
  if (bytes <= kInside - mUsed) {
    block.data = mInside + mUsed;
    block.inside = true;
    mUsed += Aligned(bytes);
    MoveBytes(block.data, text, units * width);
  } else {
    block.data = OnHeap(made, text, units, width, bytes);
  }
  Terminate(block.data, width, units);
  return block;
}

void TextStorage::SetHeld(unsigned char* data, std::size_t units, std::size_t room,
                          std::size_t width) {
  if (mHeld.data != data && !mHeld.inside) std::free(mHeld.data);
  mHeld.data = data;
  mHeld.units = units;
  mHeld.room = room;
  mHeld.inside = data == mInside;
  DropCopies();
  mUsed = mHeld.inside ? Aligned((units + 1) * width) : 0;
}

void TextStorage::DropCopies() {
  for (TextBlock& copy : mCopies) Free(copy);
}

}  // namespace tev
