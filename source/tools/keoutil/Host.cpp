#include "Host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

namespace keoutil {
namespace {

// The library logs into TEMP, or the current directory without it; a tool run
// from any directory should not leave log files there.
std::string DefaultLogFolder() {
  if (std::getenv("TEMP") != nullptr) return std::string();
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::string() : temp.string();
}

}  // namespace

StartedLibrary::StartedLibrary(const std::string& logFolder)
    : mFactory(TEVCreateComponentFactory()), mResult(E_OUTOFMEMORY) {
  if (mFactory == nullptr) return;
  std::string folder = logFolder.empty() ? DefaultLogFolder() : logFolder;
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
