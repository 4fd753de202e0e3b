// The library's one start-up in the interpreter: KEOInitialize under the
// reference host when the module is imported, KEOTerminate at exit. Every
// call into the library holds a LibraryUse, so that the shut-down waits for
// calls still running on other threads (a daemon thread's, a scan's) and
// refuses those that come after it.
//
//   LibraryUse use;          // throws KEO_E_NOT_INITIALIZED once shut down
//   KEO::KEOVolume volume(root);
#pragma once

#include <string>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO::Python {

// Starts the library with its log in keoutil's log folder, or in the
// temporary folder when that cannot be made. Returns S_OK or the failure.
tevResult StartLibrary();

// Refuses every LibraryUse from now on.
void RefuseLibraryUses();
// Refuses new uses, waits for every LibraryUse to end, then shuts the
// library down. Call with the GIL released.
void StopLibrary();

class LibraryUse {
 public:
  // Throws KEO_E_NOT_INITIALIZED as tevInt32 once the shut-down has begun;
  // one that only releases what the library made is let in until the
  // library is down.
  enum class Kind { kWork, kRelease };
  explicit LibraryUse(Kind kind = Kind::kWork);
  ~LibraryUse();
  LibraryUse(const LibraryUse&) = delete;
  LibraryUse& operator=(const LibraryUse&) = delete;
};

// "2.0.0": the version resource of the library's own file.
std::string LibraryVersion();

}  // namespace KEO::Python
