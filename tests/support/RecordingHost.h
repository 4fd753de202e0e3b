// The recording, fault-injecting host of the tests.
//
// It wraps the reference host's component factory. Every object the library
// obtains through it (class records, instance factories, strings, the
// logging service, digests, values) is a recording wrapper that forwards to
// the real object and records each call with its arguments. Any operation
// can be made to fail with a chosen code, and the host checks that every
// reference it handed out was given back.
//
// A wrapper keeps its own reference count and gives its one reference on the
// real object back when its count reaches 0. It then stays behind, emptied,
// until the host is destroyed, so that a call or a Release on an object the
// library has already let go is reported as a test failure instead of being
// undefined behaviour. The host's destructor reports, also as test failures,
// every reference still held (those wrappers are left alive, never deleted
// under a holder) and every injected failure that never came due.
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
#include "KEOUtilLib/host/TEVTypes.h"

namespace keotest {

// One call made on a wrapped host object: by the library, or by a real host
// object on a wrapper handed to it (the logging service reading its path).
struct Call {
  // "Interface::Operation", for example "ITEVString::CompareUTF8".
  std::string operation;
  // The integral arguments in order (encodings, counts, flags, indexes,
  // levels, contexts), each widened to 64 bits.
  std::vector<long long> numbers;
  // For each pointer argument in order (text, buffers, out-addresses,
  // objects): whether it was null.
  std::vector<bool> nullPointers;
  // The identifier arguments in order (class, interface, factory, attribute
  // and value-type identifiers).
  std::vector<_tevUID> identifiers;
  // The text argument as UTF-8: units passed with a count are taken up to
  // that count or their first zero, zero-terminated texts up to the zero,
  // UTF-16 and UTF-32 converted (ill-formed units become U+FFFD). For a
  // string object argument (AssignString, OpenLogFile, ...) its text when it
  // is one of this host's wrappers. For a data buffer (AddDigestData,
  // SetData) its first bytes, at most 64. For the logging service's writes
  // the message or format text; the name goes to `name`.
  std::string bytes;
  // The module or logger name of WriteMessage, WriteMessageUTF16 and the
  // WriteFormat operations, as UTF-8.
  std::string name;
  // What the real object (or the injected failure) returned: the result
  // code, the count or value, the new reference count of AddRef and
  // Release, the address GetDataPointer returned.
  long long result = 0;
};

class RecordingHost {
 public:
  RecordingHost();
  // Releases the host's own reference on the factory, then reports what is
  // still held and which injected failures never came due.
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // The wrapped component factory; the host keeps one reference of its own.
  ITEVComponentFactory* Factory();
  // The real factory behind it, borrowed, valid while the host lives: for
  // the reference host's own queries such as TEVLogFilePath.
  ITEVComponentFactory* RealFactory();

  // Makes the `nth` (1-based) next call of `operation` fail with `code`
  // without reaching the real object; later calls pass again. Null is
  // written through every out-address of an object or a text pointer that
  // the call was given; other out-values are left as they were. An
  // operation that returns a count or value instead of a result code
  // returns `code` converted to its type (GetDataPointer returns null).
  // AddRef and Release cannot be failed; an operation name the host does not
  // know, or an `nth` below 1, is reported as a test failure. When two
  // pending failures come due on the same call, the one set first applies
  // and the other is dropped.
  void FailOn(const std::string& operation, tevResult code, int nth = 1);
  // Makes `operation` succeed with S_OK but leave its out-object null
  // (CreateInstance, GetClassRecord, GetInstanceFactory, Duplicate,
  // QueryInterface, the Get...String operations): FailOn with S_OK.
  void SucceedWithoutObject(const std::string& operation, int nth = 1);
  // Makes the `nth` (1-based) next host call fail with `code`, whatever its
  // operation: every recorded call counts except AddRef and Release, also a
  // call a real object makes on a wrapper. The failure is made as FailOn
  // makes it (S_OK: success without an out-object). One such failure is
  // pending at a time; setting another replaces it. A FailOn failure due on
  // the same call applies instead, and this one is used up.
  void FailNthCall(int nth, tevResult code);
  // The operation that the FailNthCall failure came due on; empty while it
  // is pending or when none was set since the last ClearFailures.
  std::string NthCallFailed() const;
  // Drops all pending failures, FailNthCall's included, and forgets which
  // call it failed.
  void ClearFailures();

  // The calls recorded so far on every wrapped object, in the order they
  // began: a call that the real object makes on another wrapper while it
  // runs (the logging service reading its path string) comes after it.
  std::vector<Call> Calls() const;
  // The recorded calls of one operation.
  std::vector<Call> CallsOf(const std::string& operation) const;
  std::size_t CountOf(const std::string& operation) const;
  // Forgets the recorded calls.
  void ClearCalls();

  // References handed out through the wrappers and not given back, the
  // host's own reference on the factory excluded. 0 when everything the
  // library took has been released; below 0 when the factory was released
  // once too often.
  long LiveReferences() const;

  // Wraps an object the test made itself (a string or value it passes to the
  // library) so that the library's calls on it are recorded too. Takes over
  // the caller's reference and returns the wrapper with one reference; null
  // gives null.
  ITEVString* Wrap(ITEVString* string);
  ITEVValue* Wrap(ITEVValue* value);

  // Internal to the wrappers.
  struct State;

 private:
  State* mState;
};

}  // namespace keotest
