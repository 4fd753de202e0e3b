// Typed values: a type identifier and a copy of the caller's bytes. The
// value does not look inside its bytes; the layouts of the host's value
// types are in TEVReferenceHost.h.

#include <cstring>
#include <new>
#include <vector>

#include "TEVClasses.h"
#include "TEVObject.h"
#include "TEVReferenceHost.h"

namespace tev {
namespace {

// A failed SetData leaves the old type and bytes in place, and Clear drops the bytes but keeps the
// type, so IsType still matches a cleared value.
class ValueObject final : public Object<ITEVValue, kTEVValueIID> {
 public:
  // Replaces type and bytes; false when out of memory (nothing changed).
  bool Assign(const _tevUID& type, const void* data, tevUInt32 size) {
    try {
      const unsigned char* bytes = static_cast<const unsigned char*>(data);
      // The copy is complete before either member changes, and the swap cannot throw, so running
      // out of memory leaves the value as it was. It also lets `data` point into this value's own
      // bytes.
      std::vector<unsigned char> copy(bytes, bytes + size);
      mData.swap(copy);
      mType = type;
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  tevResult TEV_CALL SetData(const _tevUID& type, const void* data, tevUInt32 size) override {
    // Null with size 0 is accepted and gives an empty value of that type.
    if (data == nullptr && size != 0) return E_POINTER;
    return Assign(type, data, size) ? S_OK : E_OUTOFMEMORY;
  }
  tevResult TEV_CALL IsType(const _tevUID& type, _tevBool* matches) override {
    if (matches == nullptr) return E_POINTER;
    *matches = type == mType ? 1 : 0;
    return S_OK;
  }
  // The pointer leads into the vector itself: a later successful SetData, or Clear, frees the
  // storage it points to.
  void* TEV_CALL GetDataPointer() override { return mData.empty() ? nullptr : mData.data(); }
  tevUInt32 TEV_CALL GetDataSize() override { return static_cast<tevUInt32>(mData.size()); }
  tevResult TEV_CALL CopyData(const _tevUID& type, void* destination, tevUInt32 size) override {
    // The type must match exactly. A destination larger than the value is fine: with 8 bytes held
    // and room for 16, 8 are written and the rest is untouched. An empty value still needs a
    // non-null destination.
    if (type != mType) return E_INVALIDARG;
    if (destination == nullptr) return E_POINTER;
    if (size < mData.size()) return TYPE_E_BUFFERTOOSMALL;
    if (!mData.empty()) std::memcpy(destination, mData.data(), mData.size());
    return S_OK;
  }
  tevResult TEV_CALL Duplicate(ITEVValue** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = TEVCreateValue(mType, mData.data(), static_cast<tevUInt32>(mData.size()));
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  tevResult TEV_CALL Clear() override {
    // Swapping with a temporary releases the storage at once, where clear() would keep the
    // capacity.
    std::vector<unsigned char>().swap(mData);
    return S_OK;
  }
  tevResult TEV_CALL GetTypeID(_tevUID* type) override {
    if (type == nullptr) return E_POINTER;
    *type = mType;
    return S_OK;
  }

 private:
  _tevUID mType{};
  std::vector<unsigned char> mData;
};

}  // namespace

tevResult CreateValueObject(const _tevUID& iid, void** object) {
  return CreateObject<ValueObject>(iid, object);
}

}  // namespace tev

// Null stands for both a null `data` with a nonzero size and a lack of memory; Duplicate can
// report E_OUTOFMEMORY because its own bytes never meet the first case.
ITEVValue* TEVCreateValue(const _tevUID& type, const void* data, tevUInt32 size) {
  if (data == nullptr && size != 0) return nullptr;
  tev::ValueObject* value = new (std::nothrow) tev::ValueObject();
  if (value == nullptr) return nullptr;
  if (!value->Assign(type, data, size)) {
    value->Release();
    return nullptr;
  }
  return value;
}
