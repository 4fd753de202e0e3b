// keoutil init: start the library as a plug-in does and show its log file.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "TEVReferenceHost.h"

namespace keoutil {

void AddInitCommand(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("init", "Start the library and print the log file it opened");
  auto folder = std::make_shared<std::string>();
  command->add_option("--log-folder", *folder, "Folder of the log file (default: TEMP)");
  OnRun(command, [folder]() {
    StartedLibrary library(*folder);
    if (library.Result() < 0) return Fail("init", "the library did not start", library.Result());
    std::printf("%s\n", TEVLogFilePath(library.Factory()).c_str());
    return 0;
  });
}

}  // namespace keoutil
