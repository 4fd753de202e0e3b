// keoutil url / split: the file URL or the file name of each path, one a line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOURLPath.h"

namespace keoutil {
namespace {

using PathFunction = tevInt32 (*)(ITEVString*, ITEVString**);
using Paths = std::vector<std::string>;

// Runs `function` on every path; both library functions throw host failures.
int RunOnPaths(const char* command, PathFunction function, const Paths& paths) {
  // Declared outside the loop, so it is destroyed last on every return, after the strings made for
  // each path.
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure(command);
  for (const std::string& path : paths) {
    try {
      KEO::KEOString input(reinterpret_cast<const unsigned char*>(path.c_str()));
      ITEVString* made = nullptr;
      const tevInt32 result = function(input.InArg(), &made);
      // The first path that cannot be converted ends the run; the lines of the paths before it are
      // already printed.
      if (result < 0) return Fail(command, "cannot convert '" + path + "'", result);
      // The 1 hands over the reference that the function returned in `made`, so `output` releases
      // it at the end of this pass.
      const KEO::KEOString output(made, 1);
      const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, output.InArg());
      std::printf("%s\n", reinterpret_cast<const char*>(utf8.GetUTF8String()));
    } catch (tevInt32 code) {
      return Fail(command, "cannot convert '" + path + "'", code);
    }
  }
  return 0;
}

// The paths live in shared storage because the option writes into them during parsing, after this
// function has returned, and the callback reads them later still; its copy of the pointer keeps
// them alive. `name` is captured as a bare pointer, so it must outlive the callback, as a string
// literal does.
void AddPathCommand(CLI::App& app, const char* name, const char* description,
                    PathFunction function) {
  CLI::App* command = app.add_subcommand(name, description);
  auto paths = std::make_shared<Paths>();
  command->add_option("PATH", *paths, "File paths, in Windows or POSIX form")->required();
  OnRun(command, [name, function, paths]() { return RunOnPaths(name, function, *paths); });
}

}  // namespace

void AddURLCommand(CLI::App& app) {
  AddPathCommand(app, "url",
                 "Print the file URL of each path: C:\\a b.mxf gives file:///C%3A/a%20b.mxf",
                 KEO::MakeURLPathFromFilePath);
}

void AddSplitCommand(CLI::App& app) {
  AddPathCommand(app, "split",
                 "Print the file name of each path without folder and extension: "
                 "C:\\Media\\clip01.mxf gives clip01",
                 KEO::KEOSplitPath);
}

}  // namespace keoutil
