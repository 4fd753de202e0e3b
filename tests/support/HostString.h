// A host string made straight through a component factory, without the
// library: for tests that pass text to functions while the library is not
// started.
//
//   ITEVComponentFactory* factory = TEVCreateComponentFactory();
//   keotest::HostString text(factory, kTEVUnicodeTypeUTF16, "01:00:00:00");
//   KEO::ConvertTCStringToFrames(text.Get(), 30, true, frames);
#pragma once

#include <cstring>

#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace keotest {

class HostString {
 public:
  // Holds `utf8` in the encoding `held`; Get() is null if the factory fails.
  HostString(ITEVComponentFactory* factory, _tevUnicodeType held, const char* utf8) {
    if (factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                                reinterpret_cast<void**>(&mString)) < 0 ||
        mString == nullptr) {
      mString = nullptr;
      return;
    }
    const auto* units = reinterpret_cast<const unsigned char*>(utf8);
    mString->AssignUTF8(held, units, static_cast<tevUInt32>(std::strlen(utf8) + 1));
  }
  ~HostString() {
    if (mString != nullptr) mString->Release();
  }
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;

  ITEVString* Get() const { return mString; }

 private:
  ITEVString* mString = nullptr;
};

}  // namespace keotest
