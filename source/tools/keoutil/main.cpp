// keoutil: drives the library the way a plug-in does, under the reference host.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "LogFolder.h"

namespace {

constexpr const char* kVersion = "keoutil " KEOUTIL_VERSION;

// One line with what was wrong, and where help is.
std::string UsageMessage(const CLI::App* app, const CLI::Error& error) {
  std::string help = "keoutil";
  std::string what = error.what();
  std::vector<CLI::App*> chosen = app->get_subcommands();
  if (!chosen.empty()) {
    // Down to the innermost command chosen: "keoutil mhl verify".
    for (; !chosen.empty(); chosen = chosen.front()->get_subcommands())
      help += " " + chosen.front()->get_name();
  } else if (const std::vector<std::string> rest = app->remaining(); !rest.empty()) {
    const std::string& word = rest.front();
    what = (word[0] == '-' ? "unknown option '" : "unknown command '") + word + "'";
  }
  return "keoutil: " + what + "\nRun '" + help + " --help' for more.\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Drives KEOUtilLib the way a plug-in does, under the reference host.", "keoutil");
  app.set_version_flag("-V,--version", kVersion);
  app.require_subcommand(1);
  app.failure_message(UsageMessage);
  // Global options may follow the subcommand; subcommands inherit this.
  app.fallthrough();
  keoutil::AddLogFolderOption(app);

  keoutil::AddInitCommand(app);
  keoutil::AddTimecodeCommand(app);
  keoutil::AddNowCommand(app);
  keoutil::AddDateCommand(app);
  keoutil::AddBase64Command(app);
  keoutil::AddValueCommand(app);
  keoutil::AddUMIDCommand(app);
  keoutil::AddMobIDCommand(app);
  keoutil::AddURLCommand(app);
  keoutil::AddSplitCommand(app);
  keoutil::AddVersionCommand(app);
  keoutil::AddScanCommand(app);
#if defined(KEOUTIL_INGEST)
  keoutil::AddOffloadCommand(app);
  keoutil::AddMhlCommand(app);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& failure) {
    return failure.get_exit_code();
  } catch (const CLI::ParseError& error) {
    // Help and the version are successes, when they could be written;
    // everything else is bad usage.
    const int status = app.exit(error);
    if (status != 0) return keoutil::kExitUsage;
    if (!std::cout.flush()) {
      std::fprintf(stderr, "keoutil: standard output: %s\n", keoutil::SystemReason(errno).c_str());
      return keoutil::kExitFailure;
    }
    return 0;
  }
  return 0;
}
