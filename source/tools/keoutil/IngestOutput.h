// What keoutil offload and keoutil mhl share in their output: one console
// that owns standard output and standard error while a command runs (the
// engine reports from its own threads), a progress line on a terminal, and
// sizes, durations and hash values as text.
//
//   Console console;
//   if (console.ProgressDue()) console.ShowProgress("offload: 3 of 32 files, ...");
//   console.Out(TextLine().Name("CLIPS/A001.MXF").Raw(": OK").Text());  // progress line cleared
//   first
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "ingest/HashFormat.h"

namespace CLI {
class App;
}

namespace keoutil {

// --hash LIST on `command`: formats by name, comma-separated; an unknown
// name is bad usage.
void AddHashOption(CLI::App* command, std::string* list);
// The formats of a list the option took.
KEO::Ingest::HashFormatSet ParsedHashList(const std::string& list);

class Console {
 public:
  // The progress line is shown only when standard error is a terminal.
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Whether a progress line is wanted now: on a terminal, once the work has
  // taken half a second, at most ten times a second.
  bool ProgressDue();
  void ShowProgress(const std::string& text);
  // Text on standard output or standard error, the progress line cleared first.
  void Out(const std::string& text);
  void Err(const std::string& text);
  // "keoutil: <command>: <path>: <reason>" on standard error, the path
  // escaped; returns kExitFailure.
  int FailOnPath(const std::string& command, const std::string& path, const std::string& reason);

 private:
  void ClearLocked();

  std::mutex mMutex;
  const bool mTerminal;
  bool mDrawn = false;
  const std::chrono::steady_clock::time_point mStart;
  std::chrono::steady_clock::time_point mLast;
};

// "512 B", "1.5 KiB", "2.0 GiB".
std::string ByteText(std::uint64_t bytes);
// "0:07", "1:02:03".
std::string DurationText(double seconds);
// "12/32 files, 1.2 GiB of 2.0 GiB, 240.0 MiB/s, 0:03 left": the part of a
// progress line both commands show.
std::string ProgressText(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                         std::uint64_t bytesTotal, double seconds);

// {"xxh64": "...", "md5": "..."} of the formats present.
std::string HashesJson(const KEO::Ingest::HashValues& hashes);

}  // namespace keoutil
