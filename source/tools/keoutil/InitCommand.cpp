// keoutil init: start the library as a plug-in does and show its log file.

#include <cstdio>

#include "Commands.h"
#include "Host.h"
#include "TEVReferenceHost.h"

namespace keoutil {

int RunInit(const Arguments& arguments) {
  std::string folder;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--log-folder" && i + 1 < arguments.size()) {
      folder = arguments[++i];
    } else {
      std::fprintf(stderr, "usage: keoutil init [--log-folder DIR]\n");
      return 2;
    }
  }
  StartedLibrary library(folder);
  if (library.Result() < 0) return Fail("init", "the library did not start", library.Result());
  std::printf("%s\n", TEVLogFilePath(library.Factory()).c_str());
  return 0;
}

}  // namespace keoutil
