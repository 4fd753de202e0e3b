// Reference counting and interface lookup shared by the reference host's
// classes. Internal to the reference host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace tev {

// Objects of the reference host alive in the process.
tevUInt32 LiveObjectCount();
// One object more (+1) or fewer (-1). On POSIX each thread counts on its
// own tally, so an object is made and released with no locked instruction.
void CountObjects(int change);

// Memory for an object of `size` bytes, from malloc, null when there is
// none; and its return. A thread may keep the memory of the object it
// released last for the next it makes of the same size.
void* ObjectMemory(std::size_t size) noexcept;
void FreeObjectMemory(void* block, std::size_t size) noexcept;

// Implements ITEVUnknown for a class with one interface `Interface` whose
// identifier is `kIID`. The object starts with one reference and deletes
// itself at its last Release.
template <class Interface, const _tevUID& kIID>
class Object : public Interface {
 public:
  using InterfaceType = Interface;

  static bool Answers(const _tevUID& iid) { return iid == kIID || iid == kTEVUnknownIID; }

  tevResult TEV_CALL QueryInterface(const _tevUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (Answers(iid)) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static void* operator new(std::size_t size) {
    if (void* block = ObjectMemory(size)) return block;
    throw std::bad_alloc();
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ObjectMemory(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    FreeObjectMemory(block, size);
  }
  // For a constructor that throws under new (std::nothrow): the size is
  // not known there, so the memory is not kept.
  static void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

  tevUInt32 TEV_CALL AddRef() override { return ++mReferences; }
  tevUInt32 TEV_CALL Release() override {
    // The one reference there is can be no other thread's to add to, so its
    // release needs no locked instruction.
    if (mReferences.load(std::memory_order_acquire) == 1) {
      delete this;
      return 0;
    }
    const tevUInt32 left = --mReferences;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() { CountObjects(1); }
  virtual ~Object() { CountObjects(-1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

 private:
  std::atomic<tevUInt32> mReferences{1};
};

// Makes a `T` and hands it out as interface `iid` through `object`, the way
// every CreateInstance of the host does.
template <class T, class... Args>
tevResult CreateObject(const _tevUID& iid, void** object, Args&&... args) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!T::Answers(iid)) return E_NOINTERFACE;
  static_assert(alignof(T) <= alignof(std::max_align_t), "object memory comes from malloc");
  T* created = new (std::nothrow) T(std::forward<Args>(args)...);
  if (created == nullptr) return E_OUTOFMEMORY;
  // The new object's one reference is the caller's.
  *object = static_cast<typename T::InterfaceType*>(created);
  return S_OK;
}

}  // namespace tev
