#include "LogFolder.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Host.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace keoutil {
namespace {

// Set from the command line or KEOUTIL_LOG_FOLDER while the options are read;
// commands run after that.
std::string& GivenFolder() {
  static std::string folder;
  return folder;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Empty when `folder` is a folder the log file can be made in, else the
// system's reason why not; the library would say only E_ACCESSDENIED.
std::string FolderReason(const std::string& folder);

#ifdef _WIN32

std::string DefaultFolder() {
  const std::string base = Variable("LOCALAPPDATA");
  return base.empty() ? std::string() : base + "\\keoutil";
}

std::string FolderReason(const std::string& folder) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::u8path(folder), error);
  if (status.type() == std::filesystem::file_type::not_found)
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  if (error) return error.message();
  return std::filesystem::is_directory(status)
             ? std::string()
             : std::make_error_code(std::errc::not_a_directory).message();
}

std::string CreateFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::u8path(folder), error);
  return error ? error.message() : FolderReason(folder);
}

constexpr char kSeparator = '\\';

void LocalTime(std::time_t now, std::tm* local) { localtime_s(local, &now); }

std::string ExistingFileReason(const std::string& file) {
  const int descriptor = _wopen(std::filesystem::u8path(file).c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (descriptor < 0) return errno == ENOENT ? std::string() : SystemReason(errno);
  _close(descriptor);
  return std::string();
}

#else

std::string HomeFolder() {
  const std::string home = Variable("HOME");
  if (!home.empty()) return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

std::string DefaultFolder() {
  // A relative XDG_STATE_HOME is to be ignored.
  const std::string state = Variable("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return state + "/keoutil";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/state/keoutil";
}

std::string FolderReason(const std::string& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return SystemReason(errno);
  if (!S_ISDIR(status.st_mode)) return SystemReason(ENOTDIR);
  return access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : SystemReason(errno);
}

// Each missing folder on the way is made 0700, as the state folders are.
std::string CreateFolder(const std::string& folder) {
  for (std::string::size_type end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string step = folder.substr(0, end);
    if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return SystemReason(errno);
    if (end == std::string::npos) break;
  }
  return FolderReason(folder);
}

constexpr char kSeparator = '/';

void LocalTime(std::time_t now, std::tm* local) { localtime_r(&now, local); }

// The reference host refuses what another user could have planted at the
// log's path in a shared folder, so these are named first. Never blocks on
// a FIFO, never follows a link.
std::string ExistingFileReason(const std::string& file) {
  struct stat status {};
  if (lstat(file.c_str(), &status) != 0) return errno == ENOENT ? std::string() : SystemReason(errno);
  if (S_ISDIR(status.st_mode)) return SystemReason(EISDIR);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (status.st_uid != geteuid()) return "belongs to another user";
  if (status.st_nlink != 1) return "has other hard links";
  const int descriptor = open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return SystemReason(errno);
  close(descriptor);
  return std::string();
}

#endif

// The name the library gives the day's log file.
std::string TodaysLogFileName() {
  std::tm local{};
  LocalTime(std::time(nullptr), &local);
  char date[16] = {};
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return std::string("KEOLogger") + date + ".log";
}

std::string FolderInUse() {
  return GivenFolder().empty() ? DefaultFolder() : GivenFolder();
}

}  // namespace

void AddLogFolderOption(CLI::App& app) {
  app.add_option("--log-folder", GivenFolder(),
                 "Folder of the log file, for every command (default: $XDG_STATE_HOME/keoutil, "
                 "else ~/.local/state/keoutil)")
      ->envname("KEOUTIL_LOG_FOLDER")
      ->type_name("DIR");
  app.footer([]() {
    const std::string folder = FolderInUse();
    return "The log goes to " + (folder.empty() ? std::string("the temporary folder") : folder) +
           ".";
  });
}

std::string LogFolderForUse(std::string* reason) {
  reason->clear();
  if (!GivenFolder().empty()) {
    *reason = FolderReason(GivenFolder());
    return GivenFolder();
  }
  const std::string folder = DefaultFolder();
  if (folder.empty()) return folder;
  *reason = CreateFolder(folder);
  return folder;
}

// A file that is not there is the library's to make, in a folder already
// found writable: it is looked at, or opened and closed at once, never made.
std::string LogFileReason(const std::string& folder, std::string* file) {
  *file = folder + kSeparator + TodaysLogFileName();
  return ExistingFileReason(*file);
}

}  // namespace keoutil
