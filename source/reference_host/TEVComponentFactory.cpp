// The component factory: the host's classes by identifier, their class
// records and instance factories. One logging service per factory.

#include <cstring>
#include <mutex>

#include "TEVClasses.h"
#include "TEVObject.h"
#include "TEVReferenceHost.h"

namespace tev {

namespace {

// Hands out the host's objects, either directly by class identifier or through an instance factory
// for one class, both driven by the table kClasses. A request finds its row by linear search and
// calls the row's maker. The maker is given the component factory, which only the logging
// service's maker uses, because that service is shared and kept there. Instance factories hold a
// reference on the component factory for the same reason. The functions at the end reach the
// shared service through a dynamic_cast, so other factory implementations get empty answers.
class ComponentFactory;

using Maker = tevResult (*)(ComponentFactory& factory, const _tevUID& iid, void** object);

// Holds references, not copies, so the identifiers must outlive the table. Class records and
// instance factories keep references to rows in turn, which works because kClasses has static
// storage.
struct ClassEntry {
  const _tevUID& classId;
  const _tevUID& factoryId;
  Maker make;
};

tevResult MakeString(ComponentFactory&, const _tevUID& iid, void** object) {
  return CreateStringObject(iid, object);
}
// Defined after ComponentFactory: the table below needs its address, but its body needs the
// complete class.
tevResult MakeLogService(ComponentFactory& factory, const _tevUID& iid, void** object);
tevResult MakeValue(ComponentFactory&, const _tevUID& iid, void** object) {
  return CreateValueObject(iid, object);
}
tevResult MakeDigest(ComponentFactory&, const _tevUID& iid, void** object) {
  return CreateDigestObject(iid, object);
}

// Both lookups and GetClassCount read this table, so a new row is found and counted without other
// changes. Each identifier must be unique in its column, as a search stops at the first match.
const ClassEntry kClasses[] = {
    {kTEVStringClassID, kTEVStringFactoryID, MakeString},
    {kTEVLogServiceClassID, kTEVLogServiceFactoryID, MakeLogService},
    {kTEVValueClassID, kTEVValueFactoryID, MakeValue},
    {kTEVDigestClassID, kTEVDigestFactoryID, MakeDigest},
};

const ClassEntry* FindClass(const _tevUID& classId) {
  for (const ClassEntry& entry : kClasses)
    if (entry.classId == classId) return &entry;
  return nullptr;
}

const ClassEntry* FindFactory(const _tevUID& factoryId) {
  for (const ClassEntry& entry : kClasses)
    if (entry.factoryId == factoryId) return &entry;
  return nullptr;
}

// A class's record: its identifier and its one attribute, the identifier of
// its instance factory.
class ClassRecord final : public Object<ITEVClassRecord, kTEVClassRecordIID> {
 public:
  explicit ClassRecord(const ClassEntry& entry) : mEntry(entry) {}

  tevResult TEV_CALL GetClassID(_tevUID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = mEntry.classId;
    return S_OK;
  }
  tevResult TEV_CALL GetAttributeCount(tevUInt32* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  // The identifiers are checked before the buffer, so an unknown attribute gives E_INVALIDARG even
  // with a null buffer. A larger buffer is accepted, and only its first sizeof(_tevUID) bytes are
  // written.
  tevResult TEV_CALL ReadAttribute(const _tevUID& attributeId, const _tevUID& valueType,
                                   void* buffer, tevUInt32 size) override {
    if (attributeId != kTEVFactoryIDAttribute || valueType != kTEVValueTypeUID)
      return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    if (size < sizeof(_tevUID)) return TYPE_E_BUFFERTOOSMALL;
    std::memcpy(buffer, &mEntry.factoryId, sizeof(_tevUID));
    return S_OK;
  }

 private:
  const ClassEntry& mEntry;
};

// Makes instances of one class; keeps its component factory alive.
class InstanceFactory final : public Object<ITEVInstanceFactory, kTEVInstanceFactoryIID> {
 public:
  // The constructor, destructor and CreateInstance are defined further down, where
  // ComponentFactory is complete.
  InstanceFactory(ComponentFactory& factory, const ClassEntry& entry);
  ~InstanceFactory() override;

  tevResult TEV_CALL CreateInstance(ITEVUnknown* host, ITEVUnknown* outer, const _tevUID& iid,
                                    void** object) override;

 private:
  ComponentFactory& mFactory;
  const ClassEntry& mEntry;
};

class ComponentFactory final : public Object<ITEVComponentFactory, kTEVComponentFactoryIID> {
 public:
  ~ComponentFactory() override {
    if (mLogService != nullptr) mLogService->Release();
  }

  // The output is cleared before the other checks, so a refused aggregation or an unknown class
  // leaves a null pointer behind.
  tevResult TEV_CALL CreateInstance(const _tevUID& classId, ITEVUnknown* outer,
                                    const _tevUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const ClassEntry* entry = FindClass(classId);
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return entry->make(*this, iid, object);
  }
  tevResult TEV_CALL GetClassCount(tevUInt32* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<tevUInt32>(sizeof kClasses / sizeof kClasses[0]);
    return S_OK;
  }
  tevResult TEV_CALL GetInstanceFactory(const _tevUID& factoryId, const _tevUID& iid,
                                        void** factory) override {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    const ClassEntry* entry = FindFactory(factoryId);
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return CreateObject<InstanceFactory>(iid, factory, *this, *entry);
  }
  tevResult TEV_CALL GetClassRecord(const _tevUID& classId, const _tevUID& iid,
                                    void** record) override {
    if (record == nullptr) return E_POINTER;
    *record = nullptr;
    const ClassEntry* entry = FindClass(classId);
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return CreateObject<ClassRecord>(iid, record, *entry);
  }

  // The factory's one logging service, made at first use.
  tevResult LogService(const _tevUID& iid, void** object) {
    // Held over both the test and the creation, so two threads asking first at the same time
    // cannot make two services.
    std::lock_guard<std::mutex> hold(mLock);
    if (mLogService == nullptr) {
      // Asks for the service's own interface, not the caller's iid, because the member is typed. A
      // caller with an unsupported iid then fails at QueryInterface below, while the service stays
      // for later calls.
      const tevResult made = CreateLogService(kTEVLogServiceIID, reinterpret_cast<void**>(&mLogService));
      if (made < 0) return made;
    }
    return mLogService->QueryInterface(iid, object);
  }

  // Asking for the path does not create the service. The service's own lock is taken while this
  // one is held; the service never calls back into the factory, so the order stays one way.
  std::string LogPath() {
    std::lock_guard<std::mutex> hold(mLock);
    return mLogService == nullptr ? std::string() : LogFilePath(mLogService);
  }

  TEVLogRefusal LogRefused() {
    std::lock_guard<std::mutex> hold(mLock);
    return mLogService == nullptr ? TEVLogRefusal{} : LogFileRefusal(mLogService);
  }

 private:
  std::mutex mLock;
  ITEVLogService* mLogService = nullptr;
};

tevResult MakeLogService(ComponentFactory& factory, const _tevUID& iid, void** object) {
  return factory.LogService(iid, object);
}

InstanceFactory::InstanceFactory(ComponentFactory& factory, const ClassEntry& entry)
    : mFactory(factory), mEntry(entry) {
  // Balanced by the Release in the destructor; without it mFactory could dangle once the client
  // lets go of the component factory.
  mFactory.AddRef();
}

InstanceFactory::~InstanceFactory() { mFactory.Release(); }

// The host argument is ignored. Passing mFactory on means the logging class yields the same shared
// service here as through ComponentFactory::CreateInstance.
tevResult TEV_CALL InstanceFactory::CreateInstance(ITEVUnknown*, ITEVUnknown* outer,
                                                   const _tevUID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return mEntry.make(mFactory, iid, object);
}

}  // namespace
}  // namespace tev

ITEVComponentFactory* TEVCreateComponentFactory() {
  return new (std::nothrow) tev::ComponentFactory();
}

std::string TEVLogFilePath(ITEVComponentFactory* factory) {
  // The cast gives null for a null pointer as well as for a foreign factory, and both end in an
  // empty path.
  auto* ours = dynamic_cast<tev::ComponentFactory*>(factory);
  return ours == nullptr ? std::string() : ours->LogPath();
}

TEVLogRefusal TEVLogFileRefusal(ITEVComponentFactory* factory) {
  auto* ours = dynamic_cast<tev::ComponentFactory*>(factory);
  return ours == nullptr ? TEVLogRefusal{} : ours->LogRefused();
}

tevUInt32 TEVLiveObjectCount() { return tev::LiveObjectCount(); }
