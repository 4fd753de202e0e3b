/*
 * Reads the hash format option, keeps console output from several threads in order, and formats
 * sizes, times, progress and hashes as text. Console guards both streams and its note of a drawn
 * progress line with one mutex: ProgressDue tells whether a redraw is due, ShowProgress draws, and
 * Out and Err erase the line before they write. The progress line therefore disappears at each
 * message and returns with the next ShowProgress.
 */
#include "IngestOutput.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>

#include "Host.h"
#include "JsonText.h"
#include "NameText.h"

namespace keoutil {

// CLI11 stores the argument through `list` during parsing, so the string must outlive this call.
void AddHashOption(CLI::App* command, std::string* list) {
  std::string names;
  for (KEO::Ingest::HashFormat format : KEO::Ingest::kAllHashFormats)
    names += (names.empty() ? "" : ",") + std::string(KEO::Ingest::HashFormatName(format));
  command
      ->add_option("--hash", *list,
                   "Hash formats, comma-separated (default xxh64); files are read once for all")
      ->type_name("LIST:{" + names + "}")
      ->check(CLI::Validator(
          [](std::string& text) {
            // A validator returns an empty string to accept the text and the message to refuse it,
            // so a bad list is a usage error before any work starts.
            std::string error;
            return KEO::Ingest::ParseHashFormatList(text, &error) ? std::string() : error;
          },
          std::string()));
}

KEO::Ingest::HashFormatSet ParsedHashList(const std::string& list) {
  std::string error;
  // A list that does not parse gives the empty set and its message is dropped; an argument of
  // --hash has already passed this parser in the validator.
  return KEO::Ingest::ParseHashFormatList(list, &error).value_or(KEO::Ingest::HashFormatSet());
}

Console::Console()
    : mTerminal(isatty(STDERR_FILENO) == 1), mStart(std::chrono::steady_clock::now()) {}

Console::~Console() {
  // Erases a progress line still on screen, so that whatever the terminal shows next starts on an
  // empty line.
  const std::lock_guard<std::mutex> lock(mMutex);
  ClearLocked();
}

bool Console::ProgressDue() {
  if (!mTerminal) return false;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(mMutex);
  // Nothing is drawn in the first 500 ms, which keeps short runs quiet; after that, redraws are at
  // least 100 ms apart.
  return now - mStart >= std::chrono::milliseconds(500) &&
         now - mLast >= std::chrono::milliseconds(100);
}

void Console::ShowProgress(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mMutex);
  // Returns to the first column and erases to the end of the line, so a shorter text leaves no
  // remains of a longer one. Without a newline, the next draw lands on the same line.
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  mDrawn = true;
  mLast = std::chrono::steady_clock::now();
}

void Console::Out(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mMutex);
  ClearLocked();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // On a terminal the lines and the progress line share the screen.
  if (mTerminal) std::fflush(stdout);
}

void Console::Err(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mMutex);
  ClearLocked();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int Console::FailOnPath(const std::string& command, const std::string& path,
                        const std::string& reason) {
  // Joined into one string so that the message is written under a single lock and no other
  // thread's output splits it.
  Err("keoutil: " + command + ": " + EscapeName(path) + ": " + reason + "\n");
  return kExitFailure;
}

// The caller must hold mMutex; locking it again here would deadlock, as std::mutex is not
// recursive. The mDrawn test keeps escape codes out of redirected output where no line was drawn.
void Console::ClearLocked() {
  if (!mDrawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  mDrawn = false;
}

std::string ByteText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 1536 bytes give "1.5 KiB" and 1048576 give "1.0 MiB". The largest 64-bit count comes to "16.0
  // EiB", so the units suffice.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DurationText(double seconds) {
  // Negative times count as 0 and others round to the nearest second: 59.5 gives "1:00", 3725
  // gives "1:02:05".
  const auto whole = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds + 0.5);
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", whole / 3600,
                  static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  return text;
}

std::string ProgressText(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                         std::uint64_t bytesTotal, double seconds) {
  std::string text = std::to_string(filesDone) + "/" + std::to_string(filesTotal) + " files, " +
                     ByteText(bytesDone) + " of " + ByteText(bytesTotal);
  // Without elapsed time or bytes there is no rate, and the divisions below would be by zero.
  if (seconds <= 0 || bytesDone == 0) return text;
  const double rate = static_cast<double>(bytesDone) / seconds;
  text += ", " + ByteText(static_cast<std::uint64_t>(rate)) + "/s";
  // Also keeps the unsigned subtraction from wrapping when more bytes are done than the total
  // foresaw. With 100 of 400 MiB done in 10 seconds, the rate is 10 MiB/s and "0:30 left" is
  // added.
  if (bytesTotal > bytesDone)
    text += ", " + DurationText(static_cast<double>(bytesTotal - bytesDone) / rate) + " left";
  return text;
}

std::string HashesJson(const KEO::Ingest::HashValues& hashes) {
  std::string out = "{";
  hashes.Formats().ForEach([&](KEO::Ingest::HashFormat format) {
    // Longer than the opening brace means an entry precedes this one; an empty set gives "{}".
    if (out.size() > 1) out += ", ";
    out += JsonString(std::string(KEO::Ingest::HashFormatName(format))) + ": " +
           JsonString(hashes[format]);
  });
  return out + "}";
}

}  // namespace keoutil
