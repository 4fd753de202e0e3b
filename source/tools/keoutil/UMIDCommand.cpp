// keoutil umid: the identifier of each file's content, one line a file as the
// checksum tools print them, and the check of such lines against the files.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "NameText.h"
#include "PathArguments.h"
#include "UMIDLists.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace keoutil {
namespace {

// An empty check or filesFrom means that the option was not given; Run chooses its path by that.
struct UMIDOptions {
  std::vector<std::string> files;
  std::string check;
  std::string filesFrom;
  bool null = false;
};

// A line is counted in either checked or malformed. mismatched and unreadable are parts of
// checked, so their sum never exceeds it.
struct Counts {
  int checked = 0;
  int mismatched = 0;
  int unreadable = 0;
  int malformed = 0;
};

// `name` as the user sees it in a message.
std::string ListName(const std::string& name) { return name == "-" ? "standard input" : name; }

// The whole of a list file, or of standard input for "-"; false with the
// system's reason.
bool ReadList(const std::string& name, std::string* text, std::string* reason) {
  const bool standardInput = name == "-";
#ifdef _WIN32
  // NUL-separated lists are binary; text mode would end them at a ^Z.
  if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    *reason = SystemReason(errno);
    return false;
  }
  char block[65536];
  std::size_t read = 0;
  while ((read = std::fread(block, 1, sizeof block, file)) > 0) text->append(block, read);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart. The reason
  // is taken before fclose, which may change errno. On failure the text may hold part of the list.
  const bool failed = std::ferror(file) != 0;
  if (failed) *reason = SystemReason(errno);
  if (!standardInput) std::fclose(file);
  return !failed;
}

// The identifier of one file, or the code it failed with; a failure is
// reported with the system's reason where it has one.
tevResult IdentifyFile(const std::string& path, _aafUID_t* umid) {
  // The library can fail by a negative result or by throwing a code; both end up in result, so
  // callers test only for a value below 0.
  tevResult result = S_OK;
  try {
    const KEO::KEOString pathString = PathString(path);
    result = KEO::GenerateUMIDFromFileContent(pathString.InArg(), umid);
  } catch (tevInt32 code) {
    result = code;
  }
  if (result < 0) {
    const std::string reason = FileReason(path);
    FailOnPath("umid", path, reason.empty() ? "cannot identify the file" : reason, result);
  }
  return result;
}

// A line's text for `path`: `\` ahead of the line when the path is escaped.
void PrintLine(const std::string& head, const std::string& path, const char* tail) {
  // The leading backslash marks the whole line as escaped: a file named a\b prints as a backslash,
  // the head, then a\\b.
  const bool escape = NeedsEscape(path);
  std::printf("%s%s%s%s\n", escape ? "\\" : "", head.c_str(),
              (escape ? EscapeName(path) : path).c_str(), tail);
}

// One file's failure does not stop the rest; it only turns the final status into kExitFailure.
int IdentifyAll(const std::vector<std::string>& paths) {
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("umid");
  int status = 0;
  for (const std::string& path : paths) {
    _aafUID_t umid{};
    if (IdentifyFile(path, &umid) < 0)
      status = kExitFailure;
    else
      PrintLine(IdentifierText(umid) + "  ", path, "");
  }
  return status;
}

// Results go to standard output in list order, one for each well-formed line. Malformed lines are
// only counted here and are reported in total by ReportCheck.
void CheckLines(const std::vector<std::string>& lines, Counts* counts) {
  for (const std::string& text : lines) {
    CheckLine line;
    if (!ReadCheckLine(text, &line)) {
      ++counts->malformed;
      continue;
    }
    ++counts->checked;
    _aafUID_t umid{};
    if (IdentifyFile(line.path, &umid) < 0) {
      ++counts->unreadable;
      PrintLine("", line.path, ": FAILED open or read");
    } else if (IdentifierText(umid) != line.identifier) {
      ++counts->mismatched;
      PrintLine("", line.path, ": FAILED");
    } else {
      PrintLine("", line.path, ": OK");
    }
  }
}

// Nothing more on success; otherwise what went wrong, counted.
int ReportCheck(const std::string& list, const Counts& counts) {
  const std::string where = EscapeName(ListName(list));
  if (counts.malformed > 0)
    std::fprintf(stderr, "keoutil: umid: %s: %d improperly formatted line%s\n", where.c_str(),
                 counts.malformed, counts.malformed == 1 ? "" : "s");
  // A list without one usable line fails, even an empty one with nothing malformed, so checking
  // nothing does not pass for success.
  if (counts.checked == 0) {
    std::fprintf(stderr, "keoutil: umid: %s: no properly formatted lines\n", where.c_str());
    return kExitFailure;
  }
  // With 10 lines checked, 1 mismatch and 2 unreadable files, the message says 3 of 10. Malformed
  // lines are not in these figures but still make the status a failure.
  const int failed = counts.mismatched + counts.unreadable;
  if (failed > 0)
    std::fprintf(stderr,
                 "keoutil: umid: %d of %d files FAILED: %d did not match, %d could not be read\n",
                 failed, counts.checked, counts.mismatched, counts.unreadable);
  return failed > 0 || counts.malformed > 0 ? kExitFailure : 0;
}

int Check(const std::string& list) {
  std::string text, reason;
  // The list is read before the library is started, so an unreadable list ends the command early.
  if (!ReadList(list, &text, &reason)) return FailOnPath("umid", ListName(list), reason, S_OK);
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("umid");
  Counts counts;
  CheckLines(SplitRecords(text, '\n'), &counts);
  return ReportCheck(list, counts);
}

// Files named on the command line come first, then those listed, without removing duplicates: a
// path given twice is identified and printed twice.
int Run(const UMIDOptions& options) {
  if (!options.check.empty()) return Check(options.check);
  std::vector<std::string> paths = options.files;
  if (!options.filesFrom.empty()) {
    std::string text, reason;
    if (!ReadList(options.filesFrom, &text, &reason))
      return FailOnPath("umid", ListName(options.filesFrom), reason, S_OK);
    const std::vector<std::string> listed = SplitRecords(text, options.null ? '\0' : '\n');
    paths.insert(paths.end(), listed.begin(), listed.end());
  }
  return IdentifyAll(paths);
}

}  // namespace

void AddUMIDCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "umid", "Print the identifier of each file's content (up to three sampled 4 MiB blocks), "
              "or check printed identifiers against the files");
  // Shared with the callback below, because the parser fills these fields and the command runs
  // after this function has returned.
  auto options = std::make_shared<UMIDOptions>();
  CLI::Option* files =
      command->add_option("FILE", options->files, "Files to identify")->type_name("FILE");
  CLI::Option* check = command->add_option(
      "-c,--check", options->check,
      "Read identifier lines as umid prints them from FILE (- for standard input) and check "
      "each file: OK or FAILED, and exit 1 on any mismatch or unreadable file");
  CLI::Option* filesFrom = command->add_option(
      "--files-from", options->filesFrom,
      "Identify the files listed in FILE (- for standard input), one path a line");
  CLI::Option* null = command->add_flag(
      "-0,--null", options->null, "The --files-from list is NUL-separated (find -print0)");
  check->excludes(files)->excludes(filesFrom)->type_name("FILE");
  filesFrom->type_name("FILE");
  null->needs(filesFrom);
  // At least one option, with no upper limit; FILE counts as one. A bare umid is therefore refused
  // rather than left waiting on standard input.
  command->require_option(1, 0);
  command->footer(
      "Paths print as given; one that holds a backslash, control character or bytes that are "
      "not UTF-8 is escaped (\\\\, \\n, \\t, \\ooo) and its line starts with a backslash.");
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
