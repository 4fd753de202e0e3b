// keoutil's commands: each command file adds its subcommands to the program.
#pragma once

namespace CLI {
class App;
}

namespace keoutil {

void AddInitCommand(CLI::App& app);
void AddTimecodeCommand(CLI::App& app);
void AddNowCommand(CLI::App& app);
void AddDateCommand(CLI::App& app);
void AddBase64Command(CLI::App& app);
void AddValueCommand(CLI::App& app);
void AddUMIDCommand(CLI::App& app);
void AddMobIDCommand(CLI::App& app);
void AddURLCommand(CLI::App& app);
void AddSplitCommand(CLI::App& app);
void AddVersionCommand(CLI::App& app);
void AddScanCommand(CLI::App& app);
// Where the ingest component is built (KEOUTIL_INGEST): not on Windows.
void AddOffloadCommand(CLI::App& app);
void AddMhlCommand(CLI::App& app);

}  // namespace keoutil
