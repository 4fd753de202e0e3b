// keoutil url / split: the file URL or the file name of each path, one a line.

#include <cstdio>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOURLPath.h"

namespace keoutil {
namespace {

using PathFunction = tevInt32 (*)(ITEVString*, ITEVString**);

// Runs `function` on every path; both library functions throw host failures.
int RunOnPaths(const char* command, PathFunction function, const Arguments& paths) {
  if (paths.empty()) {
    std::fprintf(stderr, "usage: keoutil %s PATH...\n", command);
    return 2;
  }
  StartedLibrary library;
  if (library.Result() < 0) return Fail(command, "the library did not start", library.Result());
  for (const std::string& path : paths) {
    try {
      KEO::KEOString input(reinterpret_cast<const unsigned char*>(path.c_str()));
      ITEVString* made = nullptr;
      const tevInt32 result = function(input.InArg(), &made);
      if (result < 0) return Fail(command, "cannot convert '" + path + "'", result);
      const KEO::KEOString output(made, 1);
      const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, output.InArg());
      std::printf("%s\n", reinterpret_cast<const char*>(utf8.GetUTF8String()));
    } catch (tevInt32 code) {
      return Fail(command, "cannot convert '" + path + "'", code);
    }
  }
  return 0;
}

}  // namespace

int RunURL(const Arguments& arguments) { return RunOnPaths("url", KEO::MakeURLPathFromFilePath, arguments); }

int RunSplit(const Arguments& arguments) { return RunOnPaths("split", KEO::KEOSplitPath, arguments); }

}  // namespace keoutil
