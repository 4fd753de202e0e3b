// Where keoutil's log goes. The library appends to one file a day in the
// folder it is given; in a folder that all users share, the first user's file
// locks every other user out, so the default folder is the user's own:
// $XDG_STATE_HOME/keoutil, else ~/.local/state/keoutil (on Windows
// %LOCALAPPDATA%\keoutil). A global --log-folder DIR or KEOUTIL_LOG_FOLDER
// names another.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace keoutil {

// Adds --log-folder (and its variable) to `app` for every subcommand, and a
// line to the help naming the folder in use.
void AddLogFolderOption(CLI::App& app);

// The folder the log goes to, ready to be written to: the one given as it
// is (never created), the default one created (private to the user) when
// missing, with the system's reason in `*reason` when it is not a folder
// the log can be made in. Empty when there is no per-user folder (no home),
// where the library's own default applies.
std::string LogFolderForUse(std::string* reason);

}  // namespace keoutil
