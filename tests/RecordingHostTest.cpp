// The recording host itself: what it records, the failures it injects and
// its reference accounting, so that the library's tests can rely on it.

#include "support/RecordingHost.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TEVReferenceHost.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using keotest::Call;
using keotest::RecordingHost;
using keotest::U16;
using keotest::U32;
using keotest::U8;

// Goes through the host's wrapped factory, so it leaves one "ITEVComponentFactory::GetClassRecord"
// entry in the recorded calls and hands the caller one reference to release. The check does not
// stop the test, so callers test the pointer before using it.
ITEVClassRecord* StringClassRecord(RecordingHost& host) {
  void* record = nullptr;
  EXPECT_EQ(host.Factory()->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID, &record), S_OK);
  return static_cast<ITEVClassRecord*>(record);
}

// Takes the same path through CreateInstance: one recorded factory call, one reference owned by
// the caller.
ITEVLogService* LogService(RecordingHost& host) {
  void* object = nullptr;
  EXPECT_EQ(host.Factory()->CreateInstance(kTEVLogServiceClassID, nullptr, kTEVLogServiceIID,
                                           &object),
            S_OK);
  return static_cast<ITEVLogService*>(object);
}

// A value the test makes itself; counts its live instances.
class FakeValue final : public ITEVValue {
 public:
  // Raised by the constructor and lowered by the destructor, so zero at the end of a test means
  // that no FakeValue was leaked.
  static inline std::atomic<int> live{0};

  // A new value already holds one reference (mReferences starts at 1), which belongs to whoever
  // created it.
  explicit FakeValue(std::string data = std::string()) : mData(std::move(data)) { ++live; }

  // Answers for its own interface and the base one with the same pointer and one more reference.
  // Any other identifier gets null and leaves the count alone.
  tevResult TEV_CALL QueryInterface(const _tevUID& iid, void** object) override {
    if (iid != kTEVValueIID && iid != kTEVUnknownIID) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<ITEVValue*>(this);
    return S_OK;
  }
  tevUInt32 TEV_CALL AddRef() override { return ++mReferences; }
  tevUInt32 TEV_CALL Release() override {
    // The count left is kept in a local because mReferences is gone once the object has deleted
    // itself.
    const tevUInt32 left = --mReferences;
    if (left == 0) delete this;
    return left;
  }
  tevResult TEV_CALL SetData(const _tevUID&, const void* data, tevUInt32 size) override {
    mData.assign(static_cast<const char*>(data), size);
    return S_OK;
  }
  tevResult TEV_CALL IsType(const _tevUID&, _tevBool* matches) override {
    *matches = 1;
    return S_OK;
  }
  // Indexing element 0 is valid even for an empty string, where it is the terminator. The pointer
  // holds until the data is next changed.
  void* TEV_CALL GetDataPointer() override { return &mData[0]; }
  tevUInt32 TEV_CALL GetDataSize() override { return static_cast<tevUInt32>(mData.size()); }
  tevResult TEV_CALL CopyData(const _tevUID&, void*, tevUInt32) override { return E_FAIL; }
  // The copy starts with its own single reference, which passes to the caller, and is counted in
  // `live` like the first value.
  tevResult TEV_CALL Duplicate(ITEVValue** copy) override {
    *copy = new FakeValue(mData);
    return S_OK;
  }
  tevResult TEV_CALL Clear() override {
    mData.clear();
    return S_OK;
  }
  tevResult TEV_CALL GetTypeID(_tevUID* type) override {
    *type = kTEVValueTypeOpaque;
    return S_OK;
  }

 private:
  // Private, so a FakeValue can only live on the heap and end through Release.
  ~FakeValue() { --live; }
  std::atomic<tevUInt32> mReferences{1};
  std::string mData;
};

TEST(RecordingHost, RecordsIdentifiersNumbersNullFlagsAndResults) {
  RecordingHost host;
  ITEVClassRecord* record = StringClassRecord(host);
  ASSERT_NE(record, nullptr);
  _tevUID factoryId{};
  EXPECT_EQ(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &factoryId, 16), S_OK);
  EXPECT_TRUE(factoryId == kTEVStringFactoryID) << "the call reached the real record";
  // A null target with a size of 15 differs from the call before in both the flag and the number,
  // so the two recorded entries cannot be confused.
  EXPECT_EQ(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, nullptr, 15),
            E_POINTER);
  // The factory call is refused, yet it must still appear in the record, as entry 3 below.
  EXPECT_EQ(host.Factory()->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID, nullptr),
            E_POINTER);
  EXPECT_EQ(record->Release(), 0u);

  const std::vector<Call> calls = host.Calls();
  // One GetClassRecord, two ReadAttribute, the refused GetClassRecord and one Release. Checking
  // the size with ASSERT keeps the indexing below in range.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, "ITEVComponentFactory::GetClassRecord");
  EXPECT_EQ(calls[0].identifiers, (std::vector<_tevUID>{kTEVStringClassID, kTEVClassRecordIID}));
  // There is one flag for each pointer argument. Identifiers passed by reference are listed in
  // `identifiers` and get no flag.
  EXPECT_EQ(calls[0].nullPointers, std::vector<bool>{false});
  EXPECT_EQ(calls[0].result, S_OK);
  EXPECT_EQ(calls[1].operation, "ITEVClassRecord::ReadAttribute");
  EXPECT_EQ(calls[1].identifiers, (std::vector<_tevUID>{kTEVFactoryIDAttribute, kTEVValueTypeUID}));
  EXPECT_EQ(calls[1].numbers, std::vector<long long>{16});
  EXPECT_EQ(calls[1].nullPointers, std::vector<bool>{false});
  EXPECT_EQ(calls[2].numbers, std::vector<long long>{15});
  EXPECT_EQ(calls[2].nullPointers, std::vector<bool>{true});
  EXPECT_EQ(calls[2].result, E_POINTER);
  EXPECT_EQ(calls[3].nullPointers, std::vector<bool>{true});
  EXPECT_EQ(calls[3].result, E_POINTER);
  EXPECT_EQ(calls[4].operation, "ITEVClassRecord::Release");
  // For Release the recorded result is the number of references left, not a status code.
  EXPECT_EQ(calls[4].result, 0);
  EXPECT_EQ(host.LiveReferences(), 0);

  // Clearing must empty both views of the record: the full list and the count by operation.
  host.ClearCalls();
  EXPECT_EQ(host.Calls().size(), 0u);
  EXPECT_EQ(host.CountOf("ITEVClassRecord::ReadAttribute"), 0u);
}

TEST(RecordingHost, RecordsTheLoggingServiceTextsAsUTF8) {
  RecordingHost host;
  ITEVLogService* service = LogService(host);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->SetLevel(19), S_OK);
  EXPECT_EQ(service->GetLevel(), 19u);
  service->WriteMessage(kTEVDebugLevelInfo, U8("module"), U8("the text"));
  // The wide texts cover three cases: U+00E9 in one unit, U+1F600 as a surrogate pair, and a low
  // surrogate with no partner. The "!" is not a hex digit, so it ends the escape and shows that
  // conversion carries on after the bad unit.
  service->WriteMessageUTF16(kTEVDebugLevelError, U16(u"w\u00e9"), U16(u"\U0001F600 \xDC00!"));
  service->WriteMessage(kTEVDebugLevelInfo, nullptr, U8("no module"));
  service->Release();

  // at() throws when nothing was recorded, so a missing call fails the test instead of reading
  // past the end.
  EXPECT_EQ(host.CallsOf("ITEVLogService::SetLevel").at(0).numbers, std::vector<long long>{19});
  EXPECT_EQ(host.CallsOf("ITEVLogService::GetLevel").at(0).result, 19);
  const std::vector<Call> writes = host.CallsOf("ITEVLogService::WriteMessage");
  ASSERT_EQ(writes.size(), 2u);
  // The level is the only number in a WriteMessage call. The module goes to `name` and the message
  // to `bytes`.
  EXPECT_EQ(writes[0].numbers, std::vector<long long>{16});
  EXPECT_EQ(writes[0].name, "module");
  EXPECT_EQ(writes[0].bytes, "the text");
  EXPECT_EQ(writes[0].nullPointers, (std::vector<bool>{false, false}));
  // A null module is told from an empty one only by its flag, since `name` is empty in both cases.
  EXPECT_EQ(writes[1].nullPointers, (std::vector<bool>{true, false}));
  EXPECT_EQ(writes[1].name, "");
  const Call wide = host.CallsOf("ITEVLogService::WriteMessageUTF16").at(0);
  // The single unit 0x00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(wide.name, "w\xC3\xA9");
  EXPECT_EQ(wide.bytes, "\xF0\x9F\x98\x80 \xEF\xBF\xBD!") << "a lone surrogate is U+FFFD";
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(RecordingHost, FailsOnlyTheNthCallWithoutReachingTheRealObject) {
  RecordingHost host;
  // The 2 counts calls to this operation from here on: the first passes, the second fails, the
  // third passes again.
  host.FailOn("ITEVComponentFactory::GetClassRecord", E_ACCESSDENIED, 2);
  ITEVClassRecord* first = StringClassRecord(host);
  EXPECT_NE(first, nullptr);

  // Taken after the first record exists, so any object made by the failing call would show as a
  // difference.
  const tevUInt32 realObjects = TEVLiveObjectCount();
  // Starting from a non-null pointer proves that the host itself writes the null, since the real
  // factory is not reached.
  void* second = &second;  // must come back null
  EXPECT_EQ(host.Factory()->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID, &second),
            E_ACCESSDENIED);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(TEVLiveObjectCount(), realObjects) << "the real factory made nothing";

  ITEVClassRecord* third = StringClassRecord(host);
  EXPECT_NE(third, nullptr);
  const std::vector<Call> calls = host.CallsOf("ITEVComponentFactory::GetClassRecord");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].result, E_ACCESSDENIED);
  EXPECT_EQ(calls[1].identifiers, (std::vector<_tevUID>{kTEVStringClassID, kTEVClassRecordIID}))
      << "an injected failure is recorded like any call";
  EXPECT_EQ(calls[2].result, S_OK);
  first->Release();
  third->Release();
  EXPECT_EQ(host.LiveReferences(), 0);
}

// Counted across operations, without AddRef and Release.
TEST(RecordingHost, FailNthCallFailsTheNthCallOfAnyOperation) {
  RecordingHost host;
  ITEVLogService* service = LogService(host);
  ASSERT_NE(service, nullptr);
  // Call 1 is SetLevel(4) and call 2 is GetLevel, with the AddRef and Release between them left
  // out, so SetLevel(5) is call 3 and fails.
  host.FailNthCall(3, E_ACCESSDENIED);
  EXPECT_EQ(service->SetLevel(4), S_OK);
  service->AddRef();
  service->Release();
  EXPECT_EQ(service->GetLevel(), 4u);
  // The name stays empty until the failure has been delivered, which lets a test tell whether its
  // chosen call was ever reached.
  EXPECT_EQ(host.NthCallFailed(), "") << "still pending";
  EXPECT_EQ(service->SetLevel(5), E_ACCESSDENIED);
  EXPECT_EQ(host.NthCallFailed(), "ITEVLogService::SetLevel");
  EXPECT_EQ(service->GetLevel(), 4u) << "the failed call never reached the service";

  host.FailNthCall(1, E_FAIL);
  // Only one such setting is held at a time. If the first were still in force, SetLevel(6) below
  // would fail with E_FAIL.
  host.FailNthCall(2, E_OUTOFMEMORY);
  EXPECT_EQ(service->SetLevel(6), S_OK) << "the second setting replaced the first";
  // GetLevel returns an unsigned number, so the injected code arrives as the same bits and needs
  // the cast to compare.
  EXPECT_EQ(service->GetLevel(), static_cast<tevUInt32>(E_OUTOFMEMORY));
  EXPECT_EQ(host.NthCallFailed(), "ITEVLogService::GetLevel");

  host.FailNthCall(2, E_FAIL);
  // Cancels the pending failure. Two calls follow because the second is the one that would have
  // failed.
  host.ClearFailures();
  EXPECT_EQ(host.NthCallFailed(), "");
  EXPECT_EQ(service->SetLevel(7), S_OK);
  EXPECT_EQ(service->SetLevel(8), S_OK);
  service->Release();
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(RecordingHost, InjectedCodesFitTheOperationsReturnType) {
  RecordingHost host;
  ITEVLogService* service = LogService(host);
  ASSERT_NE(service, nullptr);
  // GetLevel has no status code to return, so the injected number itself comes back as the level.
  host.FailOn("ITEVLogService::GetLevel", 7);
  EXPECT_EQ(service->GetLevel(), 7u);
  EXPECT_NE(service->GetLevel(), 7u) << "the next call reaches the service again";
  host.FailOn("ITEVLogService::SetLevel", E_FAIL);
  // Both settings wait for the next SetLevel, so that one call uses up both. E_OUTOFMEMORY is not
  // kept for a later call, which is why the second SetLevel succeeds.
  host.FailOn("ITEVLogService::SetLevel", E_OUTOFMEMORY);
  EXPECT_EQ(service->SetLevel(3), E_FAIL) << "of two failures due at once the first applies";
  EXPECT_EQ(service->SetLevel(3), S_OK);
  host.FailOn("ITEVLogService::SetLevel", E_FAIL);
  // Without this the setting would still be pending, and the SetLevel below would return E_FAIL.
  host.ClearFailures();
  EXPECT_EQ(service->SetLevel(3), S_OK);
  service->Release();
}

TEST(RecordingHost, SucceedWithoutObjectGivesOkAndNull) {
  RecordingHost host;
  // Sets up the awkward answer of a success code with no object, so that callers can be tested for
  // checking the pointer as well as the result.
  host.SucceedWithoutObject("ITEVComponentFactory::GetInstanceFactory");
  void* factory = &factory;
  EXPECT_EQ(host.Factory()->GetInstanceFactory(kTEVLogServiceFactoryID, kTEVInstanceFactoryIID,
                                               &factory),
            S_OK);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(host.CallsOf("ITEVComponentFactory::GetInstanceFactory").at(0).result, S_OK);
  EXPECT_EQ(host.LiveReferences(), 0);

  // The setting applied to one call only, so the same request now gives a real, wrapped factory.
  EXPECT_EQ(host.Factory()->GetInstanceFactory(kTEVLogServiceFactoryID, kTEVInstanceFactoryIID,
                                               &factory),
            S_OK);
  ASSERT_NE(factory, nullptr);
  auto* instances = static_cast<ITEVInstanceFactory*>(factory);
  void* service = nullptr;
  EXPECT_EQ(instances->CreateInstance(instances, nullptr, kTEVLogServiceIID, &service), S_OK);
  // The three flags stand for the factory passed as first argument, the null second argument and
  // the address that receives the object.
  EXPECT_EQ(host.CallsOf("ITEVInstanceFactory::CreateInstance").at(0).nullPointers,
            (std::vector<bool>{false, true, false}));
  ASSERT_NE(service, nullptr);
  static_cast<ITEVLogService*>(service)->CloseLogFile();
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 1u) << "the made object is wrapped";
  // One reference for the instance factory and one for the service it made.
  EXPECT_EQ(host.LiveReferences(), 2);
  static_cast<ITEVLogService*>(service)->Release();
  instances->Release();
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(RecordingHost, QueryInterfaceKeepsIdentityAndWrapsWhatItHandsOut) {
  RecordingHost host;
  ITEVClassRecord* record = StringClassRecord(host);
  ASSERT_NE(record, nullptr);
  void* same = nullptr;
  EXPECT_EQ(record->QueryInterface(kTEVUnknownIID, &same), S_OK);
  // Asking for the base interface gives back the very same wrapper, so pointers can be compared
  // for identity. It also adds a reference, hence the two Releases below.
  EXPECT_EQ(same, static_cast<void*>(record));
  EXPECT_EQ(host.LiveReferences(), 2);
  void* other = &other;
  // A refused query is counted as a call, but gives null and adds no reference.
  EXPECT_EQ(record->QueryInterface(kTEVStringIID, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(host.CountOf("ITEVClassRecord::QueryInterface"), 2u);
  record->Release();
  record->Release();
  EXPECT_EQ(host.LiveReferences(), 0);

  void* unknown = nullptr;
  // The object is first asked for as its base interface, so its calls are recorded under
  // "ITEVUnknown". The pointer that QueryInterface then gives records under "ITEVLogService". Each
  // holds a reference of its own.
  ASSERT_EQ(host.Factory()->CreateInstance(kTEVLogServiceClassID, nullptr, kTEVUnknownIID, &unknown),
            S_OK);
  void* service = nullptr;
  EXPECT_EQ(static_cast<ITEVUnknown*>(unknown)->QueryInterface(kTEVLogServiceIID, &service), S_OK);
  ASSERT_NE(service, nullptr);
  static_cast<ITEVLogService*>(service)->Flush();
  EXPECT_EQ(host.CountOf("ITEVUnknown::QueryInterface"), 1u);
  EXPECT_EQ(host.CountOf("ITEVLogService::Flush"), 1u);
  static_cast<ITEVUnknown*>(unknown)->Release();
  static_cast<ITEVLogService*>(service)->Release();
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(RecordingHost, CountsReferencesAndReportsMisuse) {
  // Compared again after the inner block, once the host has been destroyed, so references that the
  // host itself holds are covered too.
  const tevUInt32 realObjects = TEVLiveObjectCount();
  {
    RecordingHost host;
    // The factory that the host owns is not counted. Only references taken by the test are.
    EXPECT_EQ(host.LiveReferences(), 0);
    ITEVClassRecord* record = StringClassRecord(host);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->AddRef(), 2u);
    EXPECT_EQ(host.LiveReferences(), 2);
    EXPECT_EQ(record->Release(), 1u);
    EXPECT_EQ(record->Release(), 0u);
    EXPECT_EQ(host.LiveReferences(), 0);
    EXPECT_EQ(host.CallsOf("ITEVClassRecord::AddRef").at(0).result, 2);

    // The emptied wrapper stays until the host ends, so misuse is reported
    // rather than undefined.
    EXPECT_NONFATAL_FAILURE(record->Release(), "released more often");
    _tevUID id{};
    // The macro wants exactly one failure. If the call returned something other than E_UNEXPECTED,
    // the inner check would add a second one and the test would fail.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &id, 16),
                  E_UNEXPECTED),
        "last reference was released");
    // The name lacks a "t". Unknown names are reported when the failure is set, so a typing slip
    // cannot leave a test that injects nothing.
    EXPECT_NONFATAL_FAILURE(host.FailOn("ITEVClassRecord::ReadAtribute", E_FAIL),
                            "no such operation");
    // Both operations return a count and must work for the accounting to hold, so asking for one
    // to fail is itself a failure.
    EXPECT_NONFATAL_FAILURE(host.FailOn("ITEVClassRecord::Release", E_FAIL), "cannot be failed");

    // An extra reference on the factory counts like any other, although the host's own does not.
    host.Factory()->AddRef();
    EXPECT_EQ(host.LiveReferences(), 1);
    host.Factory()->Release();
  }
  EXPECT_EQ(TEVLiveObjectCount(), realObjects) << "every real object was released";
}

TEST(RecordingHost, EndingReportsWhatIsStillHeldAndLeavesItUsable) {
  // Declared outside the block so that the pointer can still be used after its host has ended.
  ITEVClassRecord* leaked = nullptr;
  EXPECT_NONFATAL_FAILURE(
      {
        RecordingHost host;
        leaked = StringClassRecord(host);
      },
      "ITEVClassRecord x1");
  ASSERT_NE(leaked, nullptr);
  _tevUID id{};
  EXPECT_EQ(leaked->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &id, 16), S_OK)
      << "a wrapper still held outlives its host";
  // The wrapper keeps its own count, so this last reference can be given back with no host left.
  EXPECT_EQ(leaked->Release(), 0u);

  // The failure is set but OpenLogFile is not called. Ending the host reports it, so a test cannot
  // pass without its failure having happened.
  EXPECT_NONFATAL_FAILURE(
      {
        RecordingHost host;
        host.FailOn("ITEVLogService::OpenLogFile", E_ACCESSDENIED);
      },
      "never came due");
}

TEST(RecordingHost, AWrappedValueRecordsItsDataAndWrapsItsDuplicate) {
  {
    RecordingHost host;
    // The wrapper takes over the value's first reference. The test releases only the wrapper, and
    // `live` still has to reach zero.
    ITEVValue* value = host.Wrap(new FakeValue);
    ASSERT_NE(value, nullptr);
    // Null stays null, so no wrapper is made around nothing.
    EXPECT_EQ(host.Wrap(static_cast<ITEVValue*>(nullptr)), nullptr);
    std::string data(100, '\0');
    // Bytes 0 to 99 in order: the first is a zero, so a record that stopped at a terminator would
    // be empty, and one that went on past the limit would be longer than bytes 0 to 63.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    EXPECT_EQ(value->SetData(kTEVValueTypeOpaque, data.data(), 100), S_OK);
    const Call set = host.CallsOf("ITEVValue::SetData").at(0);
    EXPECT_EQ(set.identifiers, std::vector<_tevUID>{kTEVValueTypeOpaque});
    EXPECT_EQ(set.numbers, std::vector<long long>{100});
    EXPECT_EQ(set.bytes, data.substr(0, 64)) << "data, zeros included, up to 64 bytes";

    void* pointer = value->GetDataPointer();
    // A returned pointer is recorded as its address in integer form.
    EXPECT_EQ(host.CallsOf("ITEVValue::GetDataPointer").at(0).result,
              static_cast<long long>(reinterpret_cast<std::intptr_t>(pointer)));
    host.FailOn("ITEVValue::GetDataPointer", E_FAIL);
    // For an operation that returns a pointer, an injected failure means null and the code itself
    // is not seen by the caller.
    EXPECT_EQ(value->GetDataPointer(), nullptr);

    ITEVValue* copy = nullptr;
    EXPECT_EQ(value->Duplicate(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(host.LiveReferences(), 2);
    EXPECT_EQ(copy->GetDataSize(), 100u);
    EXPECT_EQ(host.CountOf("ITEVValue::GetDataSize"), 1u) << "the copy is wrapped";
    host.FailOn("ITEVValue::Duplicate", E_OUTOFMEMORY);
    // Starts as a copy of a live pointer to show that it is overwritten with null. `copy` still
    // holds the reference, so nothing is lost.
    ITEVValue* failed = copy;
    EXPECT_EQ(value->Duplicate(&failed), E_OUTOFMEMORY);
    EXPECT_EQ(failed, nullptr);
    copy->Release();
    value->Release();
    EXPECT_EQ(host.LiveReferences(), 0);
  }
  // Checked after the host's block has closed: both the first value and its duplicate must have
  // been deleted.
  EXPECT_EQ(FakeValue::live.load(), 0);
}

TEST(RecordingHost, RecordsCallsFromSeveralThreads) {
  RecordingHost host;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&host] {
      for (int i = 0; i < kRounds; ++i) {
        void* object = nullptr;
        // A failed round is skipped, and then shows up as too few ReadAttribute and Release calls
        // in the totals below.
        if (host.Factory()->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID, &object) < 0)
          continue;
        auto* record = static_cast<ITEVClassRecord*>(object);
        // The extra reference makes two Releases per round, so the counts are raised and lowered
        // while other threads do the same.
        record->AddRef();
        _tevUID id{};
        record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &id, sizeof id);
        record->Release();
        record->Release();
      }
    });
  // All threads must have finished before the totals are read.
  for (std::thread& thread : threads) thread.join();
  // 4 threads of 200 rounds give 800 record requests, 800 reads and 1600 Releases.
  const std::size_t expected = kThreads * kRounds;
  EXPECT_EQ(host.CountOf("ITEVComponentFactory::GetClassRecord"), expected);
  EXPECT_EQ(host.CountOf("ITEVClassRecord::ReadAttribute"), expected);
  EXPECT_EQ(host.CountOf("ITEVClassRecord::Release"), 2 * expected);
  EXPECT_EQ(host.LiveReferences(), 0);
}

// String objects, made through the wrapped factory the way the library makes
// them. Skipped while the reference host has no string class.
class RecordingHostStrings : public ::testing::Test {
 protected:
  // Tries one string first: the class being unavailable skips the test, while any other error
  // fails it. The calls made here are cleared so that tests start with an empty record.
  void SetUp() override {
    void* factory = nullptr;
    ASSERT_EQ(mHost.Factory()->GetInstanceFactory(kTEVStringFactoryID, kTEVInstanceFactoryIID,
                                                  &factory),
              S_OK);
    mStrings = static_cast<ITEVInstanceFactory*>(factory);
    void* probe = nullptr;
    const tevResult made = mStrings->CreateInstance(mStrings, nullptr, kTEVStringIID, &probe);
    if (made == CLASS_E_CLASSNOTAVAILABLE) GTEST_SKIP() << "the reference host has no strings yet";
    ASSERT_EQ(made, S_OK);
    static_cast<ITEVString*>(probe)->Release();
    mHost.ClearCalls();
  }
  void TearDown() override {
    // Runs after a skip too, so the factory is released in that case as well. It is null only when
    // SetUp failed before getting it.
    if (mStrings != nullptr) mStrings->Release();
    EXPECT_EQ(mHost.LiveReferences(), 0);
  }

  // The count passed includes the terminator, so "start" is given as 6. The assignment is recorded
  // as well, which is why tests that look at the full list clear it afterwards.
  ITEVString* NewString(const char* text) {
    void* object = nullptr;
    EXPECT_EQ(mStrings->CreateInstance(mStrings, nullptr, kTEVStringIID, &object), S_OK);
    auto* string = static_cast<ITEVString*>(object);
    if (string != nullptr)
      string->AssignUTF8(kTEVUnicodeTypeUTF8, U8(text),
                         static_cast<tevUInt32>(std::char_traits<char>::length(text) + 1));
    return string;
  }

  RecordingHost mHost;
  ITEVInstanceFactory* mStrings = nullptr;
};

TEST_F(RecordingHostStrings, TextArgumentsAreTakenUpToTheCountOrTheFirstZero) {
  ITEVString* s = NewString("start");
  ASSERT_NE(s, nullptr);
  mHost.ClearCalls();
  // The count of 4 reaches past the zero, so the text recorded is "ab" and the "c" is left out.
  const unsigned char utf8[] = {'a', 'b', 0, 'c'};
  const char16_t utf16[] = u"x\U0001F600yz";
  const char32_t utf32[] = U"\u00e9t\u00e9";
  EXPECT_EQ(s->AssignUTF8(kTEVUnicodeTypeUTF16, utf8, 4), S_OK);
  // The count is in UTF-16 units: "x" takes one and the surrogate pair two, so 3 ends exactly
  // after the emoji.
  EXPECT_EQ(s->AssignUTF16(kTEVUnicodeTypeUTF8, U16(utf16), 3), S_OK);
  // Here each unit is a whole character, so 2 takes the accented letter and the "t".
  EXPECT_EQ(s->AppendUTF32(U32(utf32), 2), S_OK);
  tevInt32 order = 0;
  s->CompareUTF8(U8("xyz"), 2, &order, 1);
  // The same call with no place for the answer: the null is recorded as a flag whatever the string
  // makes of it.
  s->CompareUTF8(U8("xyz"), 3, nullptr, 0);
  tevInt32 position = 0;
  s->FindUTF16(U16(u"\U0001F600"), 2, 1, &position);
  // The character is a plain number, not a pointer, so there are no flags. It is recorded twice,
  // as a number and as UTF-8 text.
  s->SetCharacterUTF32(0, 0x1F600);
  const tevUInt32 characters = s->GetNumCharacters();
  s->Release();

  // Rows stand in the order of the calls above. Numbers are in argument order, with the text type
  // first where there is one: 2 for UTF-16 and 1 for UTF-8.
  const struct {
    const char* operation;
    std::vector<long long> numbers;
    std::vector<bool> nullPointers;
    std::string bytes;
  } kExpected[] = {
      {"ITEVString::AssignUTF8", {2, 4}, {false}, "ab"},
      {"ITEVString::AssignUTF16", {1, 3}, {false}, "x\xF0\x9F\x98\x80"},
      {"ITEVString::AppendUTF32", {2}, {false}, "\xC3\xA9t"},
      {"ITEVString::CompareUTF8", {2, 1}, {false, false}, "xy"},
      {"ITEVString::CompareUTF8", {3, 0}, {false, true}, "xyz"},
      {"ITEVString::FindUTF16", {2, 1}, {false, false}, "\xF0\x9F\x98\x80"},
      {"ITEVString::SetCharacterUTF32", {0, 0x1F600}, {}, "\xF0\x9F\x98\x80"},
  };
  const std::vector<Call> calls = mHost.Calls();
  // At least as many, since GetNumCharacters and Release follow the listed calls.
  ASSERT_GE(calls.size(), std::size(kExpected));
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(kExpected[i].operation);
    EXPECT_EQ(calls[i].operation, kExpected[i].operation);
    EXPECT_EQ(calls[i].numbers, kExpected[i].numbers);
    EXPECT_EQ(calls[i].nullPointers, kExpected[i].nullPointers);
    EXPECT_EQ(calls[i].bytes, kExpected[i].bytes);
  }
  EXPECT_EQ(mHost.CallsOf("ITEVString::GetNumCharacters").at(0).result, characters);
}

TEST_F(RecordingHostStrings, DuplicateHandsOutACountedWrapper) {
  ITEVString* s = NewString("text");
  ASSERT_NE(s, nullptr);
  // Measured rather than written as a number: it covers the fixture's factory as well as the
  // string.
  const long held = mHost.LiveReferences();
  ITEVString* copy = nullptr;
  EXPECT_EQ(s->Duplicate(kTEVUnicodeTypeUTF16, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(mHost.LiveReferences(), held + 1);
  EXPECT_EQ(copy->GetUnicodeType(), kTEVUnicodeTypeUTF16);
  EXPECT_EQ(mHost.CountOf("ITEVString::GetUnicodeType"), 1u) << "the copy is wrapped";
  EXPECT_EQ(mHost.CallsOf("ITEVString::Duplicate").at(0).numbers, std::vector<long long>{2});

  EXPECT_EQ(s->AssignString(kTEVUnicodeTypeUTF8, copy), S_OK) << "a wrapper is a fine argument";
  // The argument's content is recorded as UTF-8, although the copy holds UTF-16.
  EXPECT_EQ(mHost.CallsOf("ITEVString::AssignString").at(0).bytes, "text");

  mHost.FailOn("ITEVString::Duplicate", E_OUTOFMEMORY);
  ITEVString* failed = copy;
  EXPECT_EQ(s->Duplicate(kTEVUnicodeTypeUTF8, &failed), E_OUTOFMEMORY);
  EXPECT_EQ(failed, nullptr);
  // The setting also serves operations that give out text instead of an object. The sentinel makes
  // the null visible as something the host wrote.
  mHost.SucceedWithoutObject("ITEVString::GetUTF8String");
  unsigned char sentinel = 0;
  unsigned char* text = &sentinel;
  EXPECT_EQ(s->GetUTF8String(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  copy->Release();
  EXPECT_EQ(mHost.LiveReferences(), held);
  s->Release();
}

TEST_F(RecordingHostStrings, TheLoggingServiceGetsWrappersAndUntouchedArguments) {
  keotest::TempFolder folder;
  const std::string path = (folder / "host.log").string();
  ITEVString* pathString = NewString(path.c_str());
  ASSERT_NE(pathString, nullptr);
  ITEVLogService* service = LogService(mHost);
  ASSERT_NE(service, nullptr);
  // Drops the calls that built the path string and the service, so that OpenLogFile is entry 0.
  mHost.ClearCalls();
  ASSERT_EQ(service->OpenLogFile(pathString), S_OK);
  // Asked of the real factory, so this shows where the log was really opened, not what the host
  // recorded.
  EXPECT_EQ(TEVLogFilePath(mHost.RealFactory()), path);
  const std::vector<Call> calls = mHost.Calls();
  ASSERT_GE(calls.size(), 2u);
  // The service duplicates the path while OpenLogFile is still running, yet OpenLogFile comes
  // first: calls are listed in the order they begin.
  EXPECT_EQ(calls[0].operation, "ITEVLogService::OpenLogFile");
  EXPECT_EQ(calls[0].bytes, path);
  EXPECT_EQ(calls[1].operation, "ITEVString::Duplicate") << "the service reads its path itself";

  // WriteFormatUTF8 takes a va_list, which only a variadic function can build, hence this small
  // wrapper.
  auto write = [service](const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const tevResult result =
        service->WriteFormatUTF8(kTEVDebugLevelError, U8("name"), U8(format), arguments);
    va_end(arguments);
    return result;
  };
  EXPECT_EQ(write("%d and %s", 42, "forty-two"), S_OK);
  const Call format = mHost.CallsOf("ITEVLogService::WriteFormatUTF8").at(0);
  EXPECT_EQ(format.name, "name");
  // The record keeps the format as it was passed. The finished text is looked for in the log file
  // below, which shows that the arguments got through unread.
  EXPECT_EQ(format.bytes, "%d and %s");
  // Closed before the file is read, so that the line is complete on disk.
  EXPECT_EQ(service->CloseLogFile(), S_OK);
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("\tname\t42 and forty-two\n"), std::string::npos) << log.str();
  service->Release();
  pathString->Release();
}

}  // namespace
