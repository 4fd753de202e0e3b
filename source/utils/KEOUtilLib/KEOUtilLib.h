// Start-up and shut-down of the library, and the holders it shares with
// plug-ins: HostObjectRef for one host reference, tevUTF16LiteralToUTF16 for
// a UTF-16 literal.
//
// A plug-in starts the library with the host's component factory and ends
// with a matching shut-down; start-ups nest:
//
//   if (KEOInitialize(factory) < 0) return;   // log file in %TEMP%
//   ...
//   KEOTerminate();
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

// Connects the library to the host: keeps `factory`, obtains the string
// factory and the logging service, opens the log file of the day in
// `logFolder` (zero-terminated UTF-8) and writes "KEOUtilLib initialized".
// A null folder is, on Windows, the one TEMP names, even when empty, else
// the current directory; on POSIX, TEMP unless empty, else TMPDIR unless
// empty, else /tmp. Only the first of nested calls does this; later ones
// add to the count. Returns S_OK or the code of the failing step,
// after which nothing is held. A null factory gives E_POINTER.
KEO_API tevInt32 KEOInitialize(ITEVComponentFactory* factory);
KEO_API tevInt32 KEOInitialize(ITEVComponentFactory* factory, unsigned char* logFolder);

// Ends one start-up; the last closes the log file and releases the host
// objects. Always S_OK.
KEO_API tevInt32 KEOTerminate();

namespace KEO {

// Owns one reference on a host object and releases it when it goes out of
// scope, normally or while an exception passes.
template <class Interface>
class HostObjectRef {
 public:
  HostObjectRef() = default;
  // Takes over the caller's reference; does not AddRef.
  explicit HostObjectRef(Interface* object) : mObject(object) {}
  ~HostObjectRef() { Reset(); }
  HostObjectRef(const HostObjectRef&) = delete;
  HostObjectRef& operator=(const HostObjectRef&) = delete;
  HostObjectRef(HostObjectRef&& other) noexcept : mObject(other.Detach()) {}
  HostObjectRef& operator=(HostObjectRef&& other) noexcept {
    if (this != &other) {
      Interface* incoming = other.Detach();
      Reset();
      mObject = incoming;
    }
    return *this;
  }

  Interface* Get() const { return mObject; }
  Interface* operator->() const { return mObject; }
  explicit operator bool() const { return mObject != nullptr; }

  // Releases the held reference (if any) and returns the address for a
  // callee to write a new one into.
  Interface** Put() {
    Reset();
    return &mObject;
  }
  // The same address as `void**`, for CreateInstance-style calls.
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Gives the reference up to the caller without releasing it.
  Interface* Detach() {
    Interface* object = mObject;
    mObject = nullptr;
    return object;
  }
  // Releases the held reference, if any, and clears the pointer.
  void Reset() {
    if (mObject != nullptr) {
      Interface* object = mObject;
      mObject = nullptr;
      object->Release();
    }
  }

 private:
  Interface* mObject = nullptr;
};

typedef const unsigned short* tevStringLiteralRef;

// Holds a pointer to a zero-terminated UTF-16 literal. Both failures are
// thrown as character strings (const char*), not as result codes.
class KEO_API tevUTF16LiteralToUTF16 {
 public:
  // Throws "tevUTF16LiteralToUTF16::tevUTF16LiteralToUTF16(tevStringLiteralRef
  // rhs) failed with rhs == 0!" for a null literal.
  explicit tevUTF16LiteralToUTF16(tevStringLiteralRef rhs);
  // The literal; throws "tevUTF16LiteralToUTF16: mUTF16 was NULL!" if null.
  const unsigned short* Get() const;
  operator const unsigned short*() const { return Get(); }

 private:
  const unsigned short* mUTF16;
};

}  // namespace KEO
