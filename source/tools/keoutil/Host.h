// The library started under the reference host for the length of a command.
#pragma once

#include <string>

#include "KEOUtilLib/host/TEVInterfaces.h"

namespace keoutil {

class StartedLibrary {
 public:
  // Starts the library with its log file in `logFolder` (empty: TEMP).
  explicit StartedLibrary(const std::string& logFolder = std::string());
  ~StartedLibrary();
  StartedLibrary(const StartedLibrary&) = delete;
  StartedLibrary& operator=(const StartedLibrary&) = delete;

  // S_OK, or the code the start-up failed with.
  tevResult Result() const { return mResult; }
  ITEVComponentFactory* Factory() const { return mFactory; }

 private:
  ITEVComponentFactory* mFactory;
  tevResult mResult;
};

// Prints "keoutil <command>: <what> (0x%08X)" to standard error; returns 1.
int Fail(const char* command, const std::string& what, tevResult code);

}  // namespace keoutil
