// The recording host's machinery, shared by its wrapper files: the host's
// state, the wrapper base every recording wrapper derives from, and the
// recorder that turns one call's arguments into a Call.
//
// A wrapper method reads as its argument list:
//
//   tevResult TEV_CALL AssignUTF8(_tevUnicodeType type, const unsigned char* units,
//                                 tevUInt32 count) override {
//     return Run<tevResult>("AssignUTF8",
//                           [&] { return Real()->AssignUTF8(type, units, count); },
//                           type, Text(units, count));
//   }
//
// Internal to tests/support.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "support/RecordingHost.h"

namespace keotest {
namespace detail {

class WrapperBase;

}  // namespace detail

struct RecordingHost::State {
  // A failure waiting for its call.
  struct Pending {
    std::string operation;
    int remaining;  // calls of `operation` until it comes due, this one included
    tevResult code;
  };
  // What Begin decided about one call.
  struct Start {
    std::size_t sequence;
    bool injected;
    tevResult code;
  };

  // Records the start of `call` and says whether a failure is due on it.
  Start Begin(Call call);
  // Fills in the result of the call Begin numbered `sequence`, unless the
  // calls were cleared in between.
  void Finish(std::size_t sequence, long long result);

  void Register(detail::WrapperBase* wrapper);
  // A wrapper whose count reached 0: kept, emptied, while the host lives;
  // otherwise forgotten, and the caller deletes it (and the state when it
  // was the last one).
  void Retire(detail::WrapperBase* wrapper, bool* deleteWrapper, bool* deleteState);

  // The UTF-8 text of `string` when it is one of this host's live wrappers,
  // read from the real object so that nothing is recorded; empty otherwise.
  std::string TextOfString(ITEVString* string);

  mutable std::mutex lock;
  std::vector<Call> calls;
  std::size_t cleared = 0;  // calls forgotten by ClearCalls, for the numbering
  std::vector<Pending> pending;
  // FailNthCall: calls until it comes due (0: none pending), its code, and
  // the operation it came due on.
  int nthRemaining = 0;
  tevResult nthCode = S_OK;
  std::string nthFailed;
  // Every wrapper not yet deleted, by the interface pointer handed out.
  std::unordered_map<const void*, detail::WrapperBase*> wrappers;
  bool hostAlive = true;
  detail::WrapperBase* factory = nullptr;     // the host's own reference
  ITEVComponentFactory* factoryHanded = nullptr;
  ITEVComponentFactory* realFactory = nullptr;
};

namespace detail {

using State = RecordingHost::State;

// Text as UTF-8 from at most `limit` units, ending early at a zero unit.
// Units are unsigned char (UTF-8, copied as they are), unsigned short
// (UTF-16) or tevUInt32 (UTF-32); ill-formed units become U+FFFD.
template <class Unit>
std::string TextOf(const Unit* units, std::size_t limit);

// Whether the host has a wrapper that records `operation`.
bool KnownOperation(const std::string& operation);

// New wrappers with one reference around `real`, which they take over; null
// for null. Each registers with `state`.
ITEVComponentFactory* WrapFactory(State& state, ITEVComponentFactory* real);
ITEVClassRecord* WrapClassRecord(State& state, ITEVClassRecord* real);
ITEVInstanceFactory* WrapInstanceFactory(State& state, ITEVInstanceFactory* real);
ITEVLogService* WrapLogService(State& state, ITEVLogService* real);
ITEVDigest* WrapDigest(State& state, ITEVDigest* real);
ITEVValue* WrapValue(State& state, ITEVValue* real);
ITEVString* WrapString(State& state, ITEVString* real);
ITEVUnknown* WrapUnknown(State& state, ITEVUnknown* real);

// A wrapper of `real` for interface `iid`, as an address to hand out. An
// interface the host cannot wrap is reported and `real` handed out as is.
void* WrapAs(State& state, const _tevUID& iid, void* real);
inline ITEVString* WrapAs(State& state, ITEVString* real) { return WrapString(state, real); }
inline ITEVValue* WrapAs(State& state, ITEVValue* real) { return WrapValue(state, real); }

// Argument kinds the recorder treats apart from plain numbers, pointers and
// identifiers.
template <class Unit>
struct CountedText {  // units with a count
  const Unit* units;
  tevUInt32 count;
};
template <class Unit>
struct ZeroText {  // zero-terminated units
  const Unit* units;
};
template <class Unit>
struct NameText {  // a zero-terminated module or logger name
  const Unit* units;
};
struct DataBytes {  // a data buffer with a byte count
  const void* data;
  tevUInt32 count;
};
struct StringObject {
  ITEVString* string;
};
struct CodePoint {
  tevUInt32 value;
};
template <class T>
struct OutAddress {  // where the callee writes an object or text pointer
  T** address;
};

template <class Unit>
CountedText<Unit> Text(const Unit* units, tevUInt32 count) {
  return {units, count};
}
template <class Unit>
ZeroText<Unit> Zero(const Unit* units) {
  return {units};
}
template <class Unit>
NameText<Unit> Name(const Unit* units) {
  return {units};
}
inline DataBytes Data(const void* data, tevUInt32 count) { return {data, count}; }
inline StringObject StringArg(ITEVString* string) { return {string}; }
template <class T>
OutAddress<T> Out(T** address) {
  return {address};
}

constexpr std::size_t kDataBytesKept = 64;
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

template <class R>
long long Widen(R value) {
  if constexpr (std::is_pointer_v<R>)
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(value));
  else
    return static_cast<long long>(value);
}

// What an injected `code` becomes for an operation returning R.
template <class R>
R Injected(tevResult code) {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(code);
}

void ReportReleasedUse(const std::string& operation);

// Collects one call's arguments, then runs it or its injected failure.
class Recorder {
 public:
  Recorder(State& state, const char* interfaceName, const char* operation);

  template <class T>
  void Note(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      mCall.nullPointers.push_back(value == nullptr);
    } else if constexpr (std::is_same_v<T, _tevUID>) {
      mCall.identifiers.push_back(value);
    } else {
      static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "an argument kind to record");
      mCall.numbers.push_back(static_cast<long long>(value));
    }
  }
  template <class Unit>
  void Note(const CountedText<Unit>& text) {
    mCall.nullPointers.push_back(text.units == nullptr);
    mCall.numbers.push_back(static_cast<long long>(text.count));
    mCall.bytes = TextOf(text.units, text.count);
  }
  template <class Unit>
  void Note(const ZeroText<Unit>& text) {
    mCall.nullPointers.push_back(text.units == nullptr);
    mCall.bytes = TextOf(text.units, kNoLimit);
  }
  template <class Unit>
  void Note(const NameText<Unit>& text) {
    mCall.nullPointers.push_back(text.units == nullptr);
    mCall.name = TextOf(text.units, kNoLimit);
  }
  void Note(const DataBytes& data);
  void Note(const StringObject& string);
  void Note(const CodePoint& value);
  template <class T>
  void Note(const OutAddress<T>& out) {
    mCall.nullPointers.push_back(out.address == nullptr);
    if (out.address != nullptr)
      mOuts.push_back({[](void* address) { *static_cast<T**>(address) = nullptr; },
                       static_cast<void*>(out.address)});
  }

  // Runs `forward` on the real object, or the failure due on this call, or
  // reports a call on a released wrapper; records the result.
  template <class R, class Forward>
  R Finish(bool alive, Forward& forward) {
    const std::string operation = mCall.operation;
    const State::Start start = mState.Begin(std::move(mCall));
    R result;
    if (start.injected) {
      ClearOuts();
      result = Injected<R>(start.code);
    } else if (!alive) {
      ClearOuts();
      ReportReleasedUse(operation);
      result = Injected<R>(E_UNEXPECTED);
    } else {
      result = forward();
    }
    mState.Finish(start.sequence, Widen(result));
    return result;
  }

 private:
  struct Clearing {
    void (*clear)(void* address);
    void* address;
  };
  void ClearOuts();

  State& mState;
  Call mCall;
  std::vector<Clearing> mOuts;
};

// The bookkeeping of every wrapper: its own reference count and its place in
// the host's registry.
class WrapperBase {
 public:
  WrapperBase(State& state, const char* interfaceName) : mState(state), mInterface(interfaceName) {}
  virtual ~WrapperBase() = default;
  WrapperBase(const WrapperBase&) = delete;
  WrapperBase& operator=(const WrapperBase&) = delete;

  // The interface pointer handed out for this wrapper.
  virtual const void* Handed() const = 0;
  // The real string object behind, with a new reference, when this wraps a
  // live one; null otherwise.
  virtual ITEVString* RealString() { return nullptr; }

  tevUInt32 References() const { return mReferences.load(); }
  const char* InterfaceName() const { return mInterface; }
  // Guarded by the state's lock.
  bool retired = false;

  // Gives one reference back; `record` false for the host's own. At 0 the
  // real object is released and the wrapper retired.
  tevUInt32 Unreference(bool record);

 protected:
  // AddRef: a wrapper at 0 stays at 0 and the use is reported.
  tevUInt32 Reference(bool record);
  // Gives the one reference on the real object back.
  virtual void DropInner() = 0;
  void RecordCount(const char* operation, tevUInt32 count);

  State& mState;
  const char* mInterface;

 private:
  std::atomic<tevUInt32> mReferences{1};
};

// A recording wrapper of one interface.
template <class Interface>
class Wrapper : public Interface, public WrapperBase {
 public:
  tevResult TEV_CALL QueryInterface(const _tevUID& iid, void** object) override {
    auto forward = [&] {
      void* made = nullptr;
      const tevResult result = Real()->QueryInterface(iid, object != nullptr ? &made : nullptr);
      if (object == nullptr) return result;
      // The object itself under this wrapper's own interface keeps its
      // wrapper; any other interface gets a wrapper of its own kind.
      const bool own = iid == mIID || iid == kTEVUnknownIID;
      if (own && made != nullptr && made == static_cast<void*>(Real())) {
        Real()->Release();
        Reference(false);
        *object = static_cast<Interface*>(this);
      } else {
        *object = WrapAs(mState, iid, made);
      }
      return result;
    };
    return Run<tevResult>("QueryInterface", forward, iid, Out(object));
  }
  tevUInt32 TEV_CALL AddRef() override { return Reference(true); }
  tevUInt32 TEV_CALL Release() override { return Unreference(true); }

  const void* Handed() const override { return static_cast<const Interface*>(this); }

 protected:
  Wrapper(State& state, Interface* inner, const char* interfaceName, const _tevUID& iid)
      : WrapperBase(state, interfaceName), mIID(iid), mInner(inner) {}

  Interface* Real() const { return mInner.load(); }

  void DropInner() override {
    if (Interface* inner = mInner.exchange(nullptr)) inner->Release();
  }

  template <class R, class Forward, class... Args>
  R Run(const char* operation, Forward&& forward, const Args&... args) {
    Recorder recorder(mState, mInterface, operation);
    (recorder.Note(args), ...);
    return recorder.template Finish<R>(Real() != nullptr, forward);
  }

  // Lets `make` write the real object's new object into a local address and
  // hands the caller a wrapper of it (of interface `iid`).
  template <class Make>
  tevResult Making(const _tevUID& iid, void** object, Make&& make) {
    void* made = nullptr;
    const tevResult result = make(object != nullptr ? &made : nullptr);
    if (object != nullptr) *object = WrapAs(mState, iid, made);
    return result;
  }
  template <class T, class Make>
  tevResult Making(T** object, Make&& make) {
    T* made = nullptr;
    const tevResult result = make(object != nullptr ? &made : nullptr);
    if (object != nullptr) *object = WrapAs(mState, made);
    return result;
  }

 private:
  const _tevUID& mIID;
  std::atomic<Interface*> mInner;
};

// Makes a `W` around `real` and registers it; null for null.
template <class W, class Interface>
Interface* Adopt(State& state, Interface* real) {
  if (real == nullptr) return nullptr;
  W* wrapper = new W(state, real);
  state.Register(wrapper);
  return wrapper;
}

}  // namespace detail
}  // namespace keotest
