// What every keoutil command shares: the library started under the reference
// host for the length of a command, the one form of error message, and the
// hook that turns a command's work into keoutil's exit status.
#pragma once

#include <functional>
#include <string>

#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace CLI {
class App;
}

namespace keoutil {

// Exit statuses: 0 success, 1 a failure of the work, 2 bad usage (CLI11
// reports those before any work starts).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class StartedLibrary {
 public:
  // Starts the library with its log file in keoutil's log folder; a folder
  // that is missing, or cannot be made or written to, is reported on
  // standard error with the system's reason and fails the start
  // (E_ACCESSDENIED) without asking the library.
  StartedLibrary();
  ~StartedLibrary();
  StartedLibrary(const StartedLibrary&) = delete;
  StartedLibrary& operator=(const StartedLibrary&) = delete;

  // S_OK, or the code the start-up failed with.
  tevResult Result() const { return mResult; }
  ITEVComponentFactory* Factory() const { return mFactory; }

  // Reports a failed start for `command` with its code, unless the log
  // folder's fault has been reported already; returns kExitFailure.
  int ReportFailure(const char* command) const;

 private:
  ITEVComponentFactory* mFactory;
  tevResult mResult;
  bool mReported = false;
};

// A command's lines in the library's log, under its name ("keoutil
// offload"): what it was asked, each failure and its verdict, so that the
// log tells what the tool did. Needs the library started; throws its
// failure to name the logger as tevInt32. Paths go in escaped (EscapeName).
class CommandLog {
 public:
  explicit CommandLog(const std::string& command);
  void Info(const std::string& text) { Write(kTEVDebugLevelInfo, text); }
  void Error(const std::string& text) { Write(kTEVDebugLevelError, text); }

 private:
  void Write(_tevDebugLevel level, const std::string& text);
  KEO::KEOLogger mLogger;
};

// The 8-4-4-4-12 lower-case text of an identifier as the library writes it
// (UTF8fromUID).
std::string IdentifierText(const _aafUID_t& id);

// The name of a result code ("E_INVALIDARG"), or "unknown result" for a code
// that neither the library nor the host framework defines.
const char* ResultName(tevResult code);

// Prints "keoutil: <command>: <what>: <code name> (0x<code>)" to standard
// error; returns kExitFailure.
int Fail(const char* command, const std::string& what, tevResult code);

// Prints "keoutil: <command>: <path>: <reason> (<code name>)" to standard
// error, the path escaped as in listings: a failure on one file or folder,
// with the system's reason where the library's code says little. A code of
// S_OK (the library was not asked) prints no code. Returns kExitFailure.
int FailOnPath(const char* command, const std::string& path, const std::string& reason,
               tevResult code);

// The system's text for an errno value ("No such file or directory").
std::string SystemReason(int errorNumber);

// The UTF-8 text of a host string the caller keeps.
std::string Utf8Of(ITEVString* string);

// The native bytes (NativeBytes) of a host string the library handed out,
// whose reference this takes over; empty for none.
std::string TakeNativeText(ITEVString* string);

// The command's words below the program: "scan", "mhl verify".
std::string CommandName(const CLI::App* command);

// Makes `run` the work of `command`; its return value is keoutil's exit
// status. A result code or a standard exception that escapes `run` is
// reported as a failure, and so is output that could not be written.
void OnRun(CLI::App* command, std::function<int()> run);

}  // namespace keoutil
