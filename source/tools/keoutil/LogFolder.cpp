/*
 * Works out which folder the log goes to and checks that a file can be made in it. A folder given
 * by option or variable is kept in one function-local static, which option parsing fills and the
 * later calls read, so parsing has to come before LogFolderForUse. A given folder is only checked;
 * the default one is derived from the environment and created first. Problems come back as text,
 * with an empty string for success.
 */
#include "LogFolder.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "Host.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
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

// An unset variable and one set to nothing give the same empty string, so callers test only for
// empty.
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
  // Tested before the error code, which may also be set for a missing path, so that a missing
  // folder gets the same message either way.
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

#else

std::string HomeFolder() {
  const std::string home = Variable("HOME");
  if (!home.empty()) return home;
  // Without HOME the password database is asked; the result is empty only if that has no folder
  // for the user either.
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
  // Making a file in a folder takes both write and search permission on it.
  return access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : SystemReason(errno);
}

// Each missing folder on the way is made 0700, as the state folders are.
std::string CreateFolder(const std::string& folder) {
  // The search starts at 1 to pass over the leading slash: /home/u/.local is tried as /home,
  // /home/u and then, when no slash is left, the whole path. EEXIST is the normal case for the
  // upper folders. It also comes back for a plain file, which the closing FolderReason reports.
  for (std::string::size_type end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string step = folder.substr(0, end);
    if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return SystemReason(errno);
    if (end == std::string::npos) break;
  }
  return FolderReason(folder);
}

#endif

// Only names the folder and creates nothing, so asking for help leaves the disk as it is.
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
  // Given as a function so that the folder is worked out when the help is built, not when the
  // option is added.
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
  // No default folder is not an error: the reason stays empty too.
  if (folder.empty()) return folder;
  *reason = CreateFolder(folder);
  return folder;
}

}  // namespace keoutil
