#include "Host.h"

#include <cstdio>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

namespace keoutil {

StartedLibrary::StartedLibrary(const std::string& logFolder)
    : mFactory(TEVCreateComponentFactory()), mResult(E_OUTOFMEMORY) {
  if (mFactory == nullptr) return;
  std::string folder = logFolder;
  mResult = KEOInitialize(mFactory, folder.empty() ? nullptr
                                                    : reinterpret_cast<unsigned char*>(&folder[0]));
}

StartedLibrary::~StartedLibrary() {
  if (mResult >= 0) KEOTerminate();
  if (mFactory != nullptr) mFactory->Release();
}

int Fail(const char* command, const std::string& what, tevResult code) {
  std::fprintf(stderr, "keoutil %s: %s (0x%08X)\n", command, what.c_str(),
               static_cast<unsigned>(code));
  return 1;
}

}  // namespace keoutil
