#include "Library.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVersionInfo.h"
#include "LogFolder.h"
#include "NativeName.h"
#include "TEVReferenceHost.h"

namespace KEO::Python {
namespace {

// Uses counted under one lock; once the shut-down begins none is let in, so
// that threads that keep calling cannot hold it off.
std::mutex gLock;
std::condition_variable gIdle;
std::size_t gUses = 0;
bool gOpen = false;     // uses let in
bool gStarted = false;  // KEOInitialize done, KEOTerminate not yet
ITEVComponentFactory* gFactory = nullptr;

}  // namespace

tevResult StartLibrary() {
  const std::lock_guard<std::mutex> lock(gLock);
  gFactory = TEVCreateComponentFactory();
  if (gFactory == nullptr) return E_OUTOFMEMORY;
  // keoutil's folder: KEOUTIL_LOG_FOLDER, else the user's own. One that
  // cannot be made or opened (no home, a read-only one) costs the log its
  // place, not the module its import: the library's default then.
  std::string reason;
  const char* const named = std::getenv("KEOUTIL_LOG_FOLDER");
  std::string folder = named != nullptr && *named != 0 ? named : keoutil::LogFolderForUse(&reason);
  tevResult result = E_FAIL;
  if (!folder.empty() && reason.empty())
    result = KEOInitialize(gFactory, reinterpret_cast<unsigned char*>(&folder[0]));
  if (result < 0) result = KEOInitialize(gFactory, nullptr);
  if (result < 0) {
    gFactory->Release();
    gFactory = nullptr;
    return result;
  }
  gStarted = gOpen = true;
  return S_OK;
}

void RefuseLibraryUses() {
  const std::lock_guard<std::mutex> lock(gLock);
  gOpen = false;
}

void StopLibrary() {
  std::unique_lock<std::mutex> lock(gLock);
  gOpen = false;
  gIdle.wait(lock, []() { return gUses == 0; });
  if (!gStarted) return;
  gStarted = false;
  KEOTerminate();
  gFactory->Release();
  gFactory = nullptr;
}

LibraryUse::LibraryUse(Kind kind) {
  const std::lock_guard<std::mutex> lock(gLock);
  if (!(kind == Kind::kWork ? gOpen : gStarted)) throw static_cast<tevInt32>(KEO_E_NOT_INITIALIZED);
  ++gUses;
}

LibraryUse::~LibraryUse() {
  const std::lock_guard<std::mutex> lock(gLock);
  if (--gUses == 0) gIdle.notify_all();
}

std::string LibraryVersion() {
  // The library's own file, the one that holds its KEOTerminate.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KEOTerminate), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::vector<unsigned short> file =
      keoutil::WideFromNative(info.dli_fname, keoutil::Backslash::kInName);
  int major = 0, minor = 0, build = 0, revision = 0;
  if (getWinFileVersion(file.data(), &major, &minor, &build, &revision, nullptr, nullptr) < 0)
    return std::string();
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

}  // namespace KEO::Python
