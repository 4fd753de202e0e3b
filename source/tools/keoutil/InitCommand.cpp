// keoutil init: start the library as a plug-in does and show its log file.

#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "Host.h"
#include "TEVReferenceHost.h"

namespace keoutil {

void AddInitCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "init", "Start the library and print the log file it opened (see --log-folder)");
  OnRun(command, []() {
    StartedLibrary library;
    if (library.Result() < 0) return library.ReportFailure("init");
    std::printf("%s\n", TEVLogFilePath(library.Factory()).c_str());
    return 0;
  });
}

}  // namespace keoutil
