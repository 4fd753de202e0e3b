// The recording wrappers of the component factory, class records, instance
// factories, the logging service, digests, values and bare objects.

#include "support/RecordingWrapper.h"

namespace keotest {
namespace detail {
namespace {

// Puts a recording layer in front of the real component objects. The methods declared here hand
// Run a lambda making the real call, plus the arguments worth noting. Run notes them and numbers
// the call before deciding whether the lambda runs, so an injected failure or a released wrapper
// never reaches the real object. Methods that produce an object go through Making, which gives the
// caller a wrapper in place of the real pointer. The Wrap functions at the end create and register
// the wrappers with the host's State.
class FactoryWrapper final : public Wrapper<ITEVComponentFactory> {
 public:
  FactoryWrapper(State& state, ITEVComponentFactory* real)
      : Wrapper(state, real, "ITEVComponentFactory", kTEVComponentFactoryIID) {}

  tevResult TEV_CALL CreateInstance(const _tevUID& classId, ITEVUnknown* outer, const _tevUID& iid,
                                    void** object) override {
    // Deferred in a lambda because Run may not make the real call at all. The call is numbered
    // before the lambda runs, so calls the real factory makes on a wrapped `outer` come after it
    // in the record.
    auto forward = [&] {
      return Making(iid, object,
                    [&](void** made) { return Real()->CreateInstance(classId, outer, iid, made); });
    };
    // Arguments are filed by kind, in order: a null `outer` with a valid `object` gives
    // identifiers {classId, iid} and nullPointers {true, false}. Out also makes an injected
    // failure set `*object` to null, so the caller is not left with a stale pointer.
    return Run<tevResult>("CreateInstance", forward, classId, outer, iid, Out(object));
  }
  tevResult TEV_CALL GetClassCount(tevUInt32* count) override {
    // As a plain pointer, `count` is recorded just as null or not, and an injected failure leaves
    // `*count` as the caller had it.
    return Run<tevResult>("GetClassCount", [&] { return Real()->GetClassCount(count); }, count);
  }
  tevResult TEV_CALL GetInstanceFactory(const _tevUID& factoryId, const _tevUID& iid,
                                        void** factory) override {
    auto forward = [&] {
      return Making(iid, factory,
                    [&](void** made) { return Real()->GetInstanceFactory(factoryId, iid, made); });
    };
    return Run<tevResult>("GetInstanceFactory", forward, factoryId, iid, Out(factory));
  }
  tevResult TEV_CALL GetClassRecord(const _tevUID& classId, const _tevUID& iid,
                                    void** record) override {
    auto forward = [&] {
      return Making(iid, record,
                    [&](void** made) { return Real()->GetClassRecord(classId, iid, made); });
    };
    return Run<tevResult>("GetClassRecord", forward, classId, iid, Out(record));
  }
};

class ClassRecordWrapper final : public Wrapper<ITEVClassRecord> {
 public:
  ClassRecordWrapper(State& state, ITEVClassRecord* real)
      : Wrapper(state, real, "ITEVClassRecord", kTEVClassRecordIID) {}

  tevResult TEV_CALL GetClassID(_tevUID* classId) override {
    return Run<tevResult>("GetClassID", [&] { return Real()->GetClassID(classId); }, classId);
  }
  tevResult TEV_CALL GetAttributeCount(tevUInt32* count) override {
    return Run<tevResult>("GetAttributeCount", [&] { return Real()->GetAttributeCount(count); },
                          count);
  }
  tevResult TEV_CALL ReadAttribute(const _tevUID& attributeId, const _tevUID& valueType,
                                   void* buffer, tevUInt32 size) override {
    auto forward = [&] { return Real()->ReadAttribute(attributeId, valueType, buffer, size); };
    // `buffer` is filled by the call, so its bytes say nothing beforehand; it is noted as a
    // pointer and not through Data.
    return Run<tevResult>("ReadAttribute", forward, attributeId, valueType, buffer, size);
  }
};

class InstanceFactoryWrapper final : public Wrapper<ITEVInstanceFactory> {
 public:
  InstanceFactoryWrapper(State& state, ITEVInstanceFactory* real)
      : Wrapper(state, real, "ITEVInstanceFactory", kTEVInstanceFactoryIID) {}

  // Shares its operation name with the component factory's method. A pending failure holds the
  // operation name and no interface, so the name alone does not tell the two apart.
  tevResult TEV_CALL CreateInstance(ITEVUnknown* host, ITEVUnknown* outer, const _tevUID& iid,
                                    void** object) override {
    auto forward = [&] {
      return Making(iid, object,
                    [&](void** made) { return Real()->CreateInstance(host, outer, iid, made); });
    };
    return Run<tevResult>("CreateInstance", forward, host, outer, iid, Out(object));
  }
};

// The va_list arguments go to the real service untouched and unread.
class LogServiceWrapper final : public Wrapper<ITEVLogService> {
 public:
  LogServiceWrapper(State& state, ITEVLogService* real) : Wrapper(state, real, "ITEVLogService", kTEVLogServiceIID) {}

  // The real service receives the caller's own pointer, so if `path` is a wrapper, the calls the
  // service makes on it are recorded too, after this one.
  tevResult TEV_CALL OpenLogFile(ITEVString* path) override {
    return Run<tevResult>("OpenLogFile", [&] { return Real()->OpenLogFile(path); },
                          StringArg(path));
  }
  tevResult TEV_CALL CloseLogFile() override {
    return Run<tevResult>("CloseLogFile", [&] { return Real()->CloseLogFile(); });
  }
  tevResult TEV_CALL SetLevel(tevUInt32 level) override {
    return Run<tevResult>("SetLevel", [&] { return Real()->SetLevel(level); }, level);
  }
  // The return value is a level, not a result code, so an injected code is cast to a level number.
  // A released wrapper likewise returns E_UNEXPECTED as a number.
  tevUInt32 TEV_CALL GetLevel() override {
    return Run<tevUInt32>("GetLevel", [&] { return Real()->GetLevel(); });
  }
  // A recorded call has one `name` and one `bytes` field. Name fills the first and Zero the
  // second; with Zero for both, the message would overwrite the module.
  tevResult TEV_CALL WriteMessage(_tevDebugLevel level, const unsigned char* module,
                                  const unsigned char* message) override {
    return Run<tevResult>("WriteMessage",
                          [&] { return Real()->WriteMessage(level, module, message); }, level,
                          Name(module), Zero(message));
  }
  // The unit type selects the conversion, so the record holds UTF-8 here as well: the single unit
  // 0x20AC is stored as the bytes E2 82 AC.
  tevResult TEV_CALL WriteMessageUTF16(_tevDebugLevel level, const unsigned short* module,
                                       const unsigned short* message) override {
    return Run<tevResult>("WriteMessageUTF16",
                          [&] { return Real()->WriteMessageUTF16(level, module, message); },
                          level, Name(module), Zero(message));
  }
  tevResult TEV_CALL Flush() override {
    return Run<tevResult>("Flush", [&] { return Real()->Flush(); });
  }
  // The record keeps the format with its placeholders unexpanded. Reading `arguments` to expand
  // them would use up the list before the real service gets it.
  tevResult TEV_CALL WriteFormatUTF8(_tevDebugLevel level, const unsigned char* name,
                                     const unsigned char* format, va_list arguments) override {
    return Run<tevResult>("WriteFormatUTF8",
                          [&] { return Real()->WriteFormatUTF8(level, name, format, arguments); },
                          level, Name(name), Zero(format));
  }
  tevResult TEV_CALL WriteFormatUTF16(_tevDebugLevel level, const unsigned short* name,
                                      const unsigned short* format, va_list arguments) override {
    return Run<tevResult>("WriteFormatUTF16",
                          [&] { return Real()->WriteFormatUTF16(level, name, format, arguments); },
                          level, Name(name), Zero(format));
  }
  tevResult TEV_CALL WriteFormatUTF32(_tevDebugLevel level, const tevUInt32* name,
                                      const tevUInt32* format, va_list arguments) override {
    return Run<tevResult>("WriteFormatUTF32",
                          [&] { return Real()->WriteFormatUTF32(level, name, format, arguments); },
                          level, Name(name), Zero(format));
  }
};

class DigestWrapper final : public Wrapper<ITEVDigest> {
 public:
  DigestWrapper(State& state, ITEVDigest* real) : Wrapper(state, real, "ITEVDigest", kTEVDigestIID) {}

  tevResult TEV_CALL BeginDigest(tevUInt64* context) override {
    return Run<tevResult>("BeginDigest", [&] { return Real()->BeginDigest(context); }, context);
  }
  // `context` comes by value and is recorded as a number. In BeginDigest and FinishDigest it is a
  // pointer, so those calls record just whether it was null.
  tevResult TEV_CALL AddDigestData(tevUInt64 context, const unsigned char* data,
                                   tevUInt32 count) override {
    return Run<tevResult>("AddDigestData",
                          [&] { return Real()->AddDigestData(context, data, count); }, context,
                          Data(data, count));
  }
  tevResult TEV_CALL FinishDigest(_aafUID_t* identifier, tevUInt64* context) override {
    return Run<tevResult>("FinishDigest",
                          [&] { return Real()->FinishDigest(identifier, context); }, identifier,
                          context);
  }
};

class ValueWrapper final : public Wrapper<ITEVValue> {
 public:
  ValueWrapper(State& state, ITEVValue* real) : Wrapper(state, real, "ITEVValue", kTEVValueIID) {}

  tevResult TEV_CALL SetData(const _tevUID& type, const void* data, tevUInt32 size) override {
    return Run<tevResult>("SetData", [&] { return Real()->SetData(type, data, size); }, type,
                          Data(data, size));
  }
  tevResult TEV_CALL IsType(const _tevUID& type, _tevBool* matches) override {
    return Run<tevResult>("IsType", [&] { return Real()->IsType(type, matches); }, type, matches);
  }
  // An injected failure returns null whatever its code. Otherwise the caller gets the real
  // object's pointer, and access through it goes unrecorded.
  void* TEV_CALL GetDataPointer() override {
    return Run<void*>("GetDataPointer", [&] { return Real()->GetDataPointer(); });
  }
  tevUInt32 TEV_CALL GetDataSize() override {
    return Run<tevUInt32>("GetDataSize", [&] { return Real()->GetDataSize(); });
  }
  tevResult TEV_CALL CopyData(const _tevUID& type, void* destination, tevUInt32 size) override {
    return Run<tevResult>("CopyData", [&] { return Real()->CopyData(type, destination, size); },
                          type, destination, size);
  }
  // The typed form of Making needs no interface identifier: a new value becomes a ValueWrapper
  // with its own count of 1, and a null one stays null.
  tevResult TEV_CALL Duplicate(ITEVValue** copy) override {
    auto forward = [&] {
      return Making(copy, [&](ITEVValue** made) { return Real()->Duplicate(made); });
    };
    return Run<tevResult>("Duplicate", forward, Out(copy));
  }
  tevResult TEV_CALL Clear() override {
    return Run<tevResult>("Clear", [&] { return Real()->Clear(); });
  }
  tevResult TEV_CALL GetTypeID(_tevUID* type) override {
    return Run<tevResult>("GetTypeID", [&] { return Real()->GetTypeID(type); }, type);
  }
};

// An object asked for as ITEVUnknown alone; its QueryInterface hands out
// the typed wrappers.
class UnknownWrapper final : public Wrapper<ITEVUnknown> {
 public:
  UnknownWrapper(State& state, ITEVUnknown* real) : Wrapper(state, real, "ITEVUnknown", kTEVUnknownIID) {}
};

}  // namespace

// The wrapper takes over the caller's reference on `real`, adding none, and gives it back when its
// own count reaches 0. Adopt does not look for an existing wrapper, so wrapping one object twice
// needs two references. Null creates and registers nothing.
ITEVComponentFactory* WrapFactory(State& state, ITEVComponentFactory* real) {
  return Adopt<FactoryWrapper>(state, real);
}
ITEVClassRecord* WrapClassRecord(State& state, ITEVClassRecord* real) {
  return Adopt<ClassRecordWrapper>(state, real);
}
ITEVInstanceFactory* WrapInstanceFactory(State& state, ITEVInstanceFactory* real) {
  return Adopt<InstanceFactoryWrapper>(state, real);
}
ITEVLogService* WrapLogService(State& state, ITEVLogService* real) {
  return Adopt<LogServiceWrapper>(state, real);
}
ITEVDigest* WrapDigest(State& state, ITEVDigest* real) { return Adopt<DigestWrapper>(state, real); }
ITEVValue* WrapValue(State& state, ITEVValue* real) { return Adopt<ValueWrapper>(state, real); }
ITEVUnknown* WrapUnknown(State& state, ITEVUnknown* real) {
  return Adopt<UnknownWrapper>(state, real);
}

}  // namespace detail
}  // namespace keotest
