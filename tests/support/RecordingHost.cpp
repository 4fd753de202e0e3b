// The recording host: its state, the registry of wrappers, failure
// injection and the reference accounting. The wrappers themselves are in
// RecordingWrappers.cpp and RecordingString.cpp.

#include "support/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "TEVReferenceHost.h"
#include "support/RecordingWrapper.h"

namespace keotest {
namespace detail {
namespace {

// Every operation a wrapper records, by interface, after the three of
// ITEVUnknown. FailOn checks names against it so that a misspelt operation
// cannot make a test pass without its failure ever happening.
const struct {
  const char* interfaceName;
  std::vector<const char*> operations;
} kInterfaces[] = {
    {"ITEVUnknown", {}},
    {"ITEVComponentFactory",
     {"CreateInstance", "GetClassCount", "GetInstanceFactory", "GetClassRecord"}},
    {"ITEVClassRecord", {"GetClassID", "GetAttributeCount", "ReadAttribute"}},
    {"ITEVInstanceFactory", {"CreateInstance"}},
    {"ITEVLogService",
     {"OpenLogFile", "CloseLogFile", "SetLevel", "GetLevel", "WriteMessage", "WriteMessageUTF16",
      "Flush", "WriteFormatUTF8", "WriteFormatUTF16", "WriteFormatUTF32"}},
    {"ITEVDigest", {"BeginDigest", "AddDigestData", "FinishDigest"}},
    {"ITEVValue",
     {"SetData", "IsType", "GetDataPointer", "GetDataSize", "CopyData", "Duplicate", "Clear",
      "GetTypeID"}},
    {"ITEVString",
     {"AssignString",     "AssignUTF8",        "AssignUTF16",       "AssignUTF32",
      "AssignWCHAR",      "ConvertTo",         "ToLower",           "ToUpper",
      "Duplicate",        "AppendString",      "AppendUTF8",        "AppendUTF16",
      "AppendUTF32",      "AppendWCHAR",       "GetUTF8String",     "GetUTF16String",
      "GetUTF32String",   "GetWCHARString",    "GetByteCount",      "GetCodePointCount",
      "GetNumCharacters", "CompareString",     "CompareUTF8",       "CompareUTF16",
      "CompareUTF32",     "CompareWCHAR",      "FindString",        "FindUTF8",
      "FindUTF16",        "FindUTF32",         "FindWCHAR",         "FindStringReverse",
      "FindUTF8Reverse",  "FindUTF16Reverse",  "FindUTF32Reverse",  "FindWCHARReverse",
      "GetCharacterUTF8", "SetCharacterUTF8",  "GetCharacterUTF16", "SetCharacterUTF16",
      "GetCharacterUTF32", "SetCharacterUTF32", "Reserve",          "SetExternalBuffer",
      "RemoveExternalBuffer", "GetUnicodeType", "IsEmpty",          "Clear"}},
};

// The set is built on first use and then shared; a function-local static is initialised once even
// when threads race for it. The names join interface and operation as Recorder does, so the empty
// ITEVUnknown entry still yields "ITEVUnknown::QueryInterface", "ITEVUnknown::AddRef" and
// "ITEVUnknown::Release".
const std::unordered_set<std::string>& Operations() {
  static const std::unordered_set<std::string> operations = [] {
    std::unordered_set<std::string> names;
    for (const auto& entry : kInterfaces) {
      const std::string prefix = std::string(entry.interfaceName) + "::";
      for (const char* unknown : {"QueryInterface", "AddRef", "Release"})
        names.insert(prefix + unknown);
      for (const char* operation : entry.operations) names.insert(prefix + operation);
    }
    return names;
  }();
  return operations;
}

// The size test must come first: with a longer tail the unsigned subtraction would wrap round.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

constexpr tevUInt32 kReplacement = 0xFFFD;

// Surrogates and values above 0x10FFFF have no UTF-8 form and are replaced first, so the branches
// below see valid code points only. For example 0x20AC takes the three-byte branch and gives E2 82
// AC.
void AppendUTF8(std::string* text, tevUInt32 point) {
  if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) point = kReplacement;
  auto put = [text](tevUInt32 byte) { text->push_back(static_cast<char>(byte)); };
  if (point < 0x80) {
    put(point);
  } else if (point < 0x800) {
    put(0xC0 | (point >> 6));
    put(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    put(0xE0 | (point >> 12));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  } else {
    put(0xF0 | (point >> 18));
    put(0x80 | ((point >> 12) & 0x3F));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  }
}

}  // namespace

// Null gives an empty text, the same as an empty buffer; a caller that must tell them apart has to
// look at the recorded null flag.
template <class Unit>
std::string TextOf(const Unit* units, std::size_t limit) {
  std::string text;
  if (units == nullptr) return text;
  // The limit is tested before the unit is read, so a counted buffer without a terminating zero is
  // not read past its end.
  std::size_t length = 0;
  while (length < limit && units[length] != 0) ++length;
  if constexpr (sizeof(Unit) == 1) {
    // Bytes are copied as they are, with no check that they form valid UTF-8.
    text.assign(reinterpret_cast<const char*>(units), length);
  } else if constexpr (sizeof(Unit) == 2) {
    for (std::size_t i = 0; i < length; ++i) {
      const tevUInt32 unit = units[i];
      const bool lead = unit >= 0xD800 && unit <= 0xDBFF;
      // The bound on i + 1 keeps a lead surrogate in last place from being paired with a unit
      // beyond the measured text.
      if (lead && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is
        // written as F0 9F 98 80.
        AppendUTF8(&text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else {
        AppendUTF8(&text, unit);  // a lone surrogate becomes U+FFFD there
      }
    }
  } else {
    for (std::size_t i = 0; i < length; ++i) AppendUTF8(&text, units[i]);
  }
  return text;
}

// The template body is visible in this source file alone, so the unit types used elsewhere have to
// be instantiated here. A further unit type needs its own line.
template std::string TextOf(const unsigned char*, std::size_t);
template std::string TextOf(const unsigned short*, std::size_t);
template std::string TextOf(const tevUInt32*, std::size_t);

bool KnownOperation(const std::string& operation) { return Operations().count(operation) != 0; }

// The identifier decides the cast, and a cast from void* adjusts nothing: `real` must have been
// obtained as exactly the interface that `iid` names. Null passes through, so a call that produced
// no object still shows the library a null.
void* WrapAs(State& state, const _tevUID& iid, void* real) {
  if (real == nullptr) return nullptr;
  if (iid == kTEVComponentFactoryIID)
    return WrapFactory(state, static_cast<ITEVComponentFactory*>(real));
  if (iid == kTEVClassRecordIID) return WrapClassRecord(state, static_cast<ITEVClassRecord*>(real));
  if (iid == kTEVInstanceFactoryIID)
    return WrapInstanceFactory(state, static_cast<ITEVInstanceFactory*>(real));
  if (iid == kTEVLogServiceIID) return WrapLogService(state, static_cast<ITEVLogService*>(real));
  if (iid == kTEVStringIID) return WrapString(state, static_cast<ITEVString*>(real));
  if (iid == kTEVDigestIID) return WrapDigest(state, static_cast<ITEVDigest*>(real));
  if (iid == kTEVValueIID) return WrapValue(state, static_cast<ITEVValue*>(real));
  if (iid == kTEVUnknownIID) return WrapUnknown(state, static_cast<ITEVUnknown*>(real));
  ADD_FAILURE() << "the recording host has no wrapper for the interface asked for; the object "
                   "goes out unwrapped and its references are not counted";
  return real;
}

// ADD_FAILURE marks the test as failed but does not stop it, so control returns to the caller,
// which still has to produce a result.
void ReportReleasedUse(const std::string& operation) {
  ADD_FAILURE() << operation << " called on an object whose last reference was released";
}

// The name takes the form that Operations lists; a name missing there is reported when the call
// reaches State::Begin.
Recorder::Recorder(State& state, const char* interfaceName, const char* operation)
    : mState(state) {
  mCall.operation = std::string(interfaceName) + "::" + operation;
}

// The full count is recorded even when fewer bytes are kept: a buffer of 100 bytes gives the
// number 100 and its first 64 bytes. A null buffer keeps its count but is not read.
void Recorder::Note(const DataBytes& data) {
  mCall.nullPointers.push_back(data.data == nullptr);
  mCall.numbers.push_back(static_cast<long long>(data.count));
  if (data.data != nullptr)
    mCall.bytes.assign(static_cast<const char*>(data.data),
                       std::min<std::size_t>(data.count, kDataBytesKept));
}

// TextOfString takes the state's lock, which is not recursive, so this must not run while that
// lock is held.
void Recorder::Note(const StringObject& string) {
  mCall.nullPointers.push_back(string.string == nullptr);
  mCall.bytes = mState.TextOfString(string.string);
}

// The number keeps the value as passed while the text may not: 0xD800 is recorded as 55296 with
// U+FFFD as its text.
void Recorder::Note(const CodePoint& value) {
  mCall.numbers.push_back(static_cast<long long>(value.value));
  mCall.bytes.clear();
  AppendUTF8(&mCall.bytes, value.value);
}

void Recorder::ClearOuts() {
  for (const Clearing& out : mOuts) out.clear(out.address);
}

// The injection part of what Begin returns is ignored because counting cannot be failed: FailOn
// refuses these names and Begin leaves them out of the FailNthCall count.
void WrapperBase::RecordCount(const char* operation, tevUInt32 count) {
  Call call;
  call.operation = std::string(mInterface) + "::" + operation;
  const State::Start start = mState.Begin(std::move(call));
  mState.Finish(start.sequence, count);
}

// A count of 0 is final. The attempt is reported and 0 returned, so an emptied wrapper cannot come
// back to life.
tevUInt32 WrapperBase::Reference(bool record) {
  tevUInt32 count = mReferences.load();
  // A failed exchange reloads `count`, and another thread may have released the last reference
  // meanwhile, so the test for 0 is repeated on every round.
  do {
    if (count == 0) {
      if (record) RecordCount("AddRef", 0);
      ADD_FAILURE() << mInterface << "::AddRef on an object whose last reference was released";
      return 0;
    }
  } while (!mReferences.compare_exchange_weak(count, count + 1));
  if (record) RecordCount("AddRef", count + 1);
  return count + 1;
}

// Going from 1 to 0 succeeds for one caller only, so the teardown below runs once. A release at 0
// is reported and leaves the count at 0 instead of wrapping to the largest value.
tevUInt32 WrapperBase::Unreference(bool record) {
  tevUInt32 count = mReferences.load();
  do {
    if (count == 0) {
      if (record) RecordCount("Release", 0);
      ADD_FAILURE() << mInterface << " released more often than it was referenced";
      return 0;
    }
  } while (!mReferences.compare_exchange_weak(count, count - 1));
  const tevUInt32 left = count - 1;
  // Recording needs the state, which may be deleted further down, so it comes before the teardown.
  if (record) RecordCount("Release", left);
  if (left == 0) {
    // The real object's reference goes back first: after Retire this wrapper may be deleted, here
    // or by the host's destructor.
    DropInner();
    // The address is copied to a local because the member is gone once the wrapper has deleted
    // itself.
    State* state = &mState;
    bool deleteWrapper = false;
    bool deleteState = false;
    state->Retire(this, &deleteWrapper, &deleteState);
    if (deleteWrapper) delete this;
    // The state goes after the wrapper that refers to it. From here on only locals may be touched,
    // and `left` is one.
    if (deleteState) delete state;
  }
  return left;
}

}  // namespace detail

// Counts the call against the pending failures, stores it and tells the caller whether to inject.
// Choosing the sequence number and appending the call happen under one lock, so the number matches
// the call's place in the list.
RecordingHost::State::Start RecordingHost::State::Begin(Call call) {
  if (!detail::KnownOperation(call.operation))
    ADD_FAILURE() << "the recording host records an operation it does not list: " << call.operation;
  std::lock_guard<std::mutex> hold(lock);
  // Sequence numbers run on across ClearCalls: after 5 calls were cleared and 2 more recorded, the
  // next one gets 7.
  Start start{cleared + calls.size(), false, S_OK};
  for (Pending& failure : pending) {
    if (failure.operation != call.operation) continue;
    // The countdown stands before the test of `injected`, so a failure that loses to an earlier
    // one is still used up. With one failure set for the first call and another for the second,
    // call one takes the first and call two the second.
    if (--failure.remaining == 0 && !start.injected) {
      start.injected = true;
      start.code = failure.code;
    }
  }
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](const Pending& failure) { return failure.remaining == 0; }),
                pending.end());
  const bool counted = !detail::EndsWith(call.operation, "::AddRef") &&
                       !detail::EndsWith(call.operation, "::Release");
  // 0 means that none is pending, and the first test keeps it from counting below that.
  if (counted && nthRemaining > 0 && --nthRemaining == 0) {
    // The operation is noted even when a FailOn failure supplies the code, because this failure is
    // used up either way.
    nthFailed = call.operation;
    if (!start.injected) {
      start.injected = true;
      start.code = nthCode;
    }
  }
  calls.push_back(std::move(call));
  return start;
}

// A call may be cleared while it is still running; its result is then dropped. With 5 cleared,
// sequence 7 is entry 2 and sequence 3 is ignored. The first comparison also keeps the unsigned
// subtraction from wrapping.
void RecordingHost::State::Finish(std::size_t sequence, long long result) {
  std::lock_guard<std::mutex> hold(lock);
  if (sequence >= cleared && sequence - cleared < calls.size()) calls[sequence - cleared].result = result;
}

// The key is the address the library holds, which lets TextOfString recognise a wrapper when it
// comes back as an argument.
void RecordingHost::State::Register(detail::WrapperBase* wrapper) {
  std::lock_guard<std::mutex> hold(lock);
  wrappers[wrapper->Handed()] = wrapper;
}

// While the host lives, the wrapper stays registered and the destructor frees it. Afterwards it is
// taken out and deleted by its last release, and the last one out also deletes the state. Deciding
// this under the lock gives each object a single deleter.
void RecordingHost::State::Retire(detail::WrapperBase* wrapper, bool* deleteWrapper,
                                  bool* deleteState) {
  std::lock_guard<std::mutex> hold(lock);
  wrapper->retired = true;
  *deleteWrapper = !hostAlive;
  if (!hostAlive) wrappers.erase(wrapper->Handed());
  *deleteState = !hostAlive && wrappers.empty();
}

// Gives an empty text for null, for a string that is not one of this host's wrappers and for a
// retired one. Reading goes through the real object, so it leaves no calls in the record.
std::string RecordingHost::State::TextOfString(ITEVString* string) {
  ITEVString* real = nullptr;
  {
    // The lock covers the lookup only. The real object is used after it is dropped, since a call
    // from there into a wrapper would need the same lock. The reference added by RealString keeps
    // the object alive meanwhile.
    std::lock_guard<std::mutex> hold(lock);
    const auto found = wrappers.find(string);
    if (found != wrappers.end() && !found->second->retired) real = found->second->RealString();
  }
  if (real == nullptr) return std::string();
  std::string text;
  ITEVString* copy = nullptr;
  // Reading a UTF-8 duplicate leaves the encoding of the string under test unchanged.
  if (real->Duplicate(kTEVUnicodeTypeUTF8, &copy) >= 0 && copy != nullptr) {
    unsigned char* units = nullptr;
    // The text is copied out before the duplicate that owns the units is released.
    if (copy->GetUTF8String(&units) >= 0) text = detail::TextOf(units, detail::kNoLimit);
    copy->Release();
  }
  real->Release();
  return text;
}

// The state lives on the heap because wrappers still held by the library can outlast the host and
// go on using it.
RecordingHost::RecordingHost() : mState(new State) {
  ITEVComponentFactory* real = TEVCreateComponentFactory();
  if (real == nullptr) {
    ADD_FAILURE() << "the recording host has no component factory to wrap";
    return;
  }
  mState->realFactory = real;
  mState->factoryHanded = detail::WrapFactory(*mState, real);
  // Taken only after WrapFactory returns, because registering the wrapper locks the same mutex.
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->factory = mState->wrappers.at(mState->factoryHanded);
}

RecordingHost::~RecordingHost() {
  // The host is still marked alive here, so the factory wrapper is merely retired and the loop
  // below collects it. If the library released the factory once too often, this release is the one
  // that gets reported.
  if (mState->factory != nullptr) mState->factory->Unreference(false);
  std::vector<detail::WrapperBase*> retired;
  std::ostringstream held;
  std::ostringstream due;
  bool deleteState = false;
  {
    std::lock_guard<std::mutex> hold(mState->lock);
    // From here on a wrapper that loses its last reference deletes itself.
    mState->hostAlive = false;
    for (auto it = mState->wrappers.begin(); it != mState->wrappers.end();) {
      if (it->second->retired) {
        retired.push_back(it->second);
        it = mState->wrappers.erase(it);
      } else {
        held << " " << it->second->InterfaceName() << " x" << it->second->References();
        ++it;
      }
    }
    for (const State::Pending& failure : mState->pending)
      due << " " << failure.operation << " (in " << failure.remaining << " calls)";
    if (mState->nthRemaining > 0) due << " the host call " << mState->nthRemaining << " from now";
    mState->pending.clear();
    // With live wrappers left, the state must stay; Retire then has it deleted with the last of
    // them.
    deleteState = mState->wrappers.empty();
  }
  // These go before the state they refer to.
  for (detail::WrapperBase* wrapper : retired) delete wrapper;
  if (!held.str().empty())
    ADD_FAILURE() << "references still held when the recording host ends (left alive):"
                  << held.str();
  if (!due.str().empty()) ADD_FAILURE() << "injected failures that never came due:" << due.str();
  if (deleteState) delete mState;
}

// No reference is added for the caller; one who keeps the pointer must add its own.
ITEVComponentFactory* RecordingHost::Factory() { return mState->factoryHanded; }

ITEVComponentFactory* RecordingHost::RealFactory() { return mState->realFactory; }

// A refused request changes nothing: failures already pending stay as they were. Several may wait
// for the same operation, each counting from the moment it was set.
void RecordingHost::FailOn(const std::string& operation, tevResult code, int nth) {
  if (!detail::KnownOperation(operation)) {
    ADD_FAILURE() << "FailOn: no such operation: " << operation;
    return;
  }
  if (detail::EndsWith(operation, "::AddRef") || detail::EndsWith(operation, "::Release")) {
    ADD_FAILURE() << "FailOn: reference counting cannot be failed: " << operation;
    return;
  }
  if (nth < 1) {
    ADD_FAILURE() << "FailOn: nth counts from 1, got " << nth;
    return;
  }
  std::lock_guard<std::mutex> hold(mState->lock);
  // Appending keeps the order of setting, on which Begin relies to let the earlier failure win.
  mState->pending.push_back({operation, nth, code});
}

// An injected S_OK still keeps the call from the real object. Wrong arguments are reported under
// the name FailOn.
void RecordingHost::SucceedWithoutObject(const std::string& operation, int nth) {
  FailOn(operation, S_OK, nth);
}

// An `nth` below 1 leaves an earlier pending failure in place.
void RecordingHost::FailNthCall(int nth, tevResult code) {
  if (nth < 1) {
    ADD_FAILURE() << "FailNthCall: nth counts from 1, got " << nth;
    return;
  }
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->nthRemaining = nth;
  mState->nthCode = code;
  mState->nthFailed.clear();
}

std::string RecordingHost::NthCallFailed() const {
  std::lock_guard<std::mutex> hold(mState->lock);
  return mState->nthFailed;
}

// Failures dropped here are not reported by the destructor as never having come due.
void RecordingHost::ClearFailures() {
  std::lock_guard<std::mutex> hold(mState->lock);
  mState->pending.clear();
  mState->nthRemaining = 0;
  mState->nthFailed.clear();
}

// Returns a copy, which stays unchanged while further calls are recorded.
std::vector<Call> RecordingHost::Calls() const {
  std::lock_guard<std::mutex> hold(mState->lock);
  return mState->calls;
}

// Names are compared exactly and not checked against the list, so an unknown one simply finds
// nothing.
std::vector<Call> RecordingHost::CallsOf(const std::string& operation) const {
  std::lock_guard<std::mutex> hold(mState->lock);
  std::vector<Call> found;
  for (const Call& call : mState->calls)
    if (call.operation == operation) found.push_back(call);
  return found;
}

std::size_t RecordingHost::CountOf(const std::string& operation) const {
  std::lock_guard<std::mutex> hold(mState->lock);
  return static_cast<std::size_t>(
      std::count_if(mState->calls.begin(), mState->calls.end(),
                    [&](const Call& call) { return call.operation == operation; }));
}

void RecordingHost::ClearCalls() {
  std::lock_guard<std::mutex> hold(mState->lock);
  // The size is added before the list is emptied, so that Finish can recognise calls begun
  // earlier.
  mState->cleared += mState->calls.size();
  mState->calls.clear();
}

// A factory count of 3, one of them the host's own, and a string held once give 3 + 1 - 1 = 3. A
// retired factory adds nothing, which leaves the -1 of a release too many.
long RecordingHost::LiveReferences() const {
  std::lock_guard<std::mutex> hold(mState->lock);
  long references = 0;
  for (const auto& entry : mState->wrappers)
    if (!entry.second->retired) references += static_cast<long>(entry.second->References());
  // The host's own reference, held until its destructor.
  if (mState->factory != nullptr) --references;
  return references;
}

// The caller must not release the original pointer afterwards, only the returned wrapper.
ITEVString* RecordingHost::Wrap(ITEVString* string) { return detail::WrapString(*mState, string); }

ITEVValue* RecordingHost::Wrap(ITEVValue* value) { return detail::WrapValue(*mState, value); }

}  // namespace keotest
