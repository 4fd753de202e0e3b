// keoutil: drives the library the way a plug-in does, under the reference host.

#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const keoutil::Arguments&);
  const char* usage;
};

const Command kCommands[] = {
    {"init", keoutil::RunInit, "init [--log-folder DIR]   start the library and print its log file"},
    {"timecode", keoutil::RunTimecode,
     "timecode TEXT --fps N [--drop]   print the frame count of a timecode"},
    {"now", keoutil::RunNow, "now   print the current UTC time stamp"},
    {"date", keoutil::RunDate,
     "date TEXT | date --seconds N   print the date read from text or from seconds since 1970"},
    {"base64", keoutil::RunBase64, "base64 encode|decode      standard input to standard output"},
    {"umid", keoutil::RunUMID, "umid FILE...              the identifier of each file's content"},
    {"mobid", keoutil::RunMobID, "mobid HEX                 the fields of a MobID of 64 hex digits"},
    {"url", keoutil::RunURL, "url PATH...   the file URL of each path"},
    {"split", keoutil::RunSplit, "split PATH...   the file name of each path, without folder and extension"},
    {"version", keoutil::RunVersion,
     "version [FILE] [--kind full|description|both|internal|short]   the version of FILE (default: keoutil)"},
    {"scan", keoutil::RunScan,
     "scan ROOT [--dir SUB] [--pattern GLOB] [--json]   print a volume and the entries of a folder"},
};

constexpr const char* kVersion = "keoutil 2.0.0";

int Usage(std::FILE* out) {
  std::fprintf(out, "usage: keoutil --version | COMMAND [ARGS]\ncommands:\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.usage);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string first = argv[1];
  if (first == "--version") {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (first == "--help" || first == "-h") return Usage(stdout);
  for (const Command& command : kCommands)
    if (first == command.name) return command.run(keoutil::Arguments(argv + 2, argv + argc));
  std::fprintf(stderr, "keoutil: unknown command '%s'\n", first.c_str());
  return Usage(stderr);
}
