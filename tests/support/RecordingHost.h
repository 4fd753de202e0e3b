// The recording, fault-injecting host of the tests.
//
// It wraps the reference host's component factory. Every object the library
// obtains through it (class records, instance factories, strings, the
// logging service, digests, values) is a recording wrapper that forwards to
// the real object and records each call with its arguments. Any operation
// can be made to fail with a chosen code, and the host checks that every
// reference it handed out was given back.
//
//   keotest::RecordingHost host;
//   ASSERT_EQ(KEOInitialize(host.Factory(), folder), S_OK);
//   host.FailOn("ITEVLogService::OpenLogFile", E_ACCESSDENIED);
//   ...
//   EXPECT_EQ(host.CountOf("ITEVString::AssignUTF8"), 1u);
//   KEOTerminate();
//   EXPECT_EQ(host.LiveReferences(), 0);
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace keotest {

// One call the library made on a host object.
struct Call {
  // "Interface::Operation", for example "ITEVString::CompareUTF8".
  std::string operation;
  // The integral arguments in order (encodings, counts, flags, indexes,
  // levels, contexts), each widened to 64 bits.
  std::vector<long long> numbers;
  // For each pointer argument in order (text, buffers, out-addresses,
  // objects): whether it was null.
  std::vector<bool> nullPointers;
  // The text argument as UTF-8 (the first text-like argument: units passed
  // with a count are taken up to that count or their first zero), or the
  // first bytes (at most 64) of a data buffer such as AddDigestData's.
  std::string bytes;
  // What the real object (or the injected failure) returned.
  long long result = 0;
};

class RecordingHost {
 public:
  RecordingHost();
  // Releases the host's own reference on the factory.
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // The wrapped component factory; the host keeps one reference of its own.
  ITEVComponentFactory* Factory();

  // Makes the `nth` (1-based) next call of `operation` fail with `code`
  // without reaching the real object; later calls pass again. An
  // out-parameter of a failed call is left null.
  void FailOn(const std::string& operation, tevResult code, int nth = 1);
  // Makes `operation` succeed with S_OK but leave its out-object null
  // (CreateInstance, GetClassRecord, GetInstanceFactory, Duplicate).
  void SucceedWithoutObject(const std::string& operation, int nth = 1);
  // Drops all pending failures.
  void ClearFailures();

  // The calls recorded so far, in order, on every wrapped object.
  std::vector<Call> Calls() const;
  // The recorded calls of one operation.
  std::vector<Call> CallsOf(const std::string& operation) const;
  std::size_t CountOf(const std::string& operation) const;
  // Forgets the recorded calls.
  void ClearCalls();

  // References handed out through the wrappers and not given back, the
  // host's own reference on the factory excluded. 0 when everything the
  // library took has been released.
  long LiveReferences() const;

  // Wraps an object the test made itself (a string or value it passes to the
  // library) so that the library's calls on it are recorded too. Takes over
  // the caller's reference and returns the wrapper with one reference.
  ITEVString* Wrap(ITEVString* string);
  ITEVValue* Wrap(ITEVValue* value);

  // Internal to the wrappers.
  struct State;

 private:
  State* mState;
};

}  // namespace keotest
