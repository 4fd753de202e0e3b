// keoutil mhl: the ASC MHL history of a folder, or a stand-alone manifest,
// worked on in place (ingest/InPlace.h): create a generation, verify the
// files, list what is new or missing, describe the generations.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "IngestOutput.h"
#include "JsonText.h"
#include "NameText.h"
#include "NativeName.h"
#include "ingest/InPlace.h"

namespace keoutil {
namespace {

namespace ingest = KEO::Ingest;
using ingest::FileStatus;

// One set of options serves every mhl command. A command registers only the options it takes, and
// the other fields keep the defaults given here, so root stays empty for create and output stays
// empty for verify.
struct MhlOptions {
  std::string target;
  std::string root;
  std::string hashes = "xxh64";
  std::vector<std::string> ignore;
  std::string output;
  bool json = false;
};

// The operations that go through RunOperation and MhlOutput; info only reads and has its own path
// in RunInfo.
enum class Operation { kCreate, kVerify, kDiff };

// The word ends up in messages, in the log and in the "operation" member of the JSON summary, so
// changing one changes output that scripts may read.
const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kCreate: return "create";
    case Operation::kVerify: return "verify";
    default: return "diff";
  }
}

// The word of each status in an operation's lines; null where the status
// prints no line (a file recorded as it should be, and what goes to
// standard error alone).
const char* StatusWord(Operation operation, FileStatus status) {
  // A verified file is worth a line only when verifying was the request; in create it is silent,
  // like a newly recorded one. For an unreadable file, diff returns null because File has already
  // reported it on standard error, while create and verify print a line on both streams.
  switch (status) {
    case FileStatus::kVerified: return operation == Operation::kVerify ? "OK" : nullptr;
    case FileStatus::kFailed: return "FAILED";
    case FileStatus::kMissing: return "MISSING";
    case FileStatus::kNew: return "NEW";
    case FileStatus::kNotRecorded: return "not recorded";
    case FileStatus::kSkipped: return "skipped";
    case FileStatus::kUnreadable:
      return operation == Operation::kDiff ? nullptr : "FAILED open or read";
    default: return nullptr;
  }
}

// Decides which files get an error line in the log. The exit status doesn't depend on it: Finish
// takes that from the report.
bool IsFailure(FileStatus status) {
  return status == FileStatus::kFailed || status == FileStatus::kMissing ||
         status == FileStatus::kUnreadable;
}

// Adds a plain "s" for every count but one: "0 files", "1 file", "2 files". Nouns with another
// plural need their own handling, as the directory hashes in GenerationText have.
std::string Plural(std::uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One operation's output, as text lines or JSON Lines, and its lines in the log.
class MhlOutput {
 public:
  // The log's name is built from mCommand, so mCommand has to stay declared before mLog: members
  // are initialised in the order of their declaration, not in the order of this list.
  MhlOutput(Operation operation, const MhlOptions& options)
      : mOperation(operation),
        mCommand(std::string("mhl ") + OperationName(operation)),
        mJson(options.json),
        mLog("keoutil " + mCommand) {
    mLog.Info(mCommand + " " + EscapeName(options.target) +
              (options.root.empty() ? "" : " --root " + EscapeName(options.root)));
  }

  // Paths are those of the lines: relative to the scope.
  void File(const ingest::FileResult& file) {
    // Done before the JSON branch, so an unreadable file is reported on standard error in both
    // forms of output.
    if (file.status == FileStatus::kUnreadable)
      mConsole.FailOnPath(mCommand, file.path, file.message);
    if (IsFailure(file.status))
      mLog.Error(EscapeName(file.path) + ": " + std::string(ingest::FileStatusName(file.status)) +
                 (file.message.empty() ? "" : ": " + file.message));
    // JSON gets an object for each result passed in, including those for which StatusWord has no
    // word and the text form prints nothing.
    if (mJson) {
      mConsole.Out(FileJson(file));
      return;
    }
    const char* const word = StatusWord(mOperation, file.status);
    if (word == nullptr) return;
    TextLine line;
    line.Name(file.path).Raw(": ").Raw(word);
    // The message of an unreadable file is left out here because FailOnPath has already given it
    // on standard error.
    if (!file.message.empty() && file.status != FileStatus::kUnreadable)
      line.Raw(" (").Raw(file.message).Raw(")");
    mConsole.Out(line.Text());
  }

  // Asking first means that the text is built only when it will be shown; most reports may come
  // too soon after the last one.
  void Progress(const ingest::InPlaceProgress& progress) {
    if (!mConsole.ProgressDue()) return;
    mConsole.ShowProgress(mCommand + ": " +
                          ProgressText(progress.filesDone, progress.filesTotal, progress.bytesDone,
                                       progress.bytesTotal, progress.seconds));
  }

  // The verdict: the summary, the count of failures on standard error, the
  // log's last line; the exit status.
  int Finish(const ingest::InPlaceReport& report) {
    // A failure of the operation as a whole, separate from the failures of single files counted
    // below. The counts and the summary still follow it.
    if (!report.failure.empty()) {
      mConsole.Err("keoutil: " + mCommand + ": " + EscapeName(report.failure) + "\n");
      mLog.Error(EscapeName(report.failure));
    }
    // The same counts serve the line on standard output and the log. In text form only create
    // prints them, and only if it wrote a manifest; verify and diff leave them to the log.
    const std::string counts = CountsText(report);
    if (mJson)
      mConsole.Out(SummaryJson(report));
    else if (mOperation == Operation::kCreate && !report.manifestPath.empty())
      mConsole.Out(TextLine().Name(report.manifestPath).Raw(": ").Raw(counts).Text());
    const std::string failures = FailuresText(report);
    // Goes to standard error in JSON form too, so that standard output holds nothing but JSON
    // objects.
    if (!failures.empty()) mConsole.Err("keoutil: " + mCommand + ": " + failures + "\n");
    mLog.Info(EscapeName(report.scope) + ": " + counts +
              (report.manifestPath.empty() ? "" : "; wrote " + EscapeName(report.manifestPath)) +
              (report.Succeeded() ? "; succeeded" : "; FAILED"));
    return report.Succeeded() ? 0 : kExitFailure;
  }

 private:
  std::string CountsText(const ingest::InPlaceReport& report) const {
    if (mOperation == Operation::kCreate) {
      // A file whose hash did not match is recorded as well, so it counts here: 30 original, 2
      // verified and 1 failed give "33 files recorded (30 original, 2 verified, 1 failed)".
      const std::uint64_t recorded = report.Count(FileStatus::kRecorded) +
                                     report.Count(FileStatus::kVerified) +
                                     report.Count(FileStatus::kFailed);
      std::string text = Plural(recorded, "file") + " recorded (" +
                         std::to_string(report.Count(FileStatus::kRecorded)) + " original, " +
                         std::to_string(report.Count(FileStatus::kVerified)) + " verified, " +
                         std::to_string(report.Count(FileStatus::kFailed)) + " failed)";
      // Mentioned only when there are such files, since they are not part of the recorded total
      // before it.
      if (report.Count(FileStatus::kNotRecorded) > 0)
        text += ", " + std::to_string(report.Count(FileStatus::kNotRecorded)) +
                " not recorded: their names cannot be held by a manifest";
      return text;
    }
    std::string text;
    // Verify gives "8 OK, 1 failed, 1 missing, 0 new, 0 unreadable"; diff compares no hashes, so
    // its text starts at "missing".
    if (mOperation == Operation::kVerify)
      text = std::to_string(report.Count(FileStatus::kVerified)) + " OK, " +
             std::to_string(report.Count(FileStatus::kFailed)) + " failed, ";
    return text + std::to_string(report.Count(FileStatus::kMissing)) + " missing, " +
           std::to_string(report.Count(FileStatus::kNew)) + " new, " +
           std::to_string(report.Count(FileStatus::kUnreadable)) + " unreadable";
  }

  // "2 of 10 files FAILED: 1 did not match, 1 missing, 0 could not be read";
  // empty when nothing failed.
  std::string FailuresText(const ingest::InPlaceReport& report) const {
    const std::uint64_t mismatched = report.Count(FileStatus::kFailed);
    const std::uint64_t missing = report.Count(FileStatus::kMissing);
    const std::uint64_t unreadable = report.Count(FileStatus::kUnreadable);
    const std::uint64_t failed = mismatched + missing + unreadable;
    if (failed == 0) return std::string();
    // The total covers failed, verified and newly recorded files. New, skipped and not recorded
    // ones stay out of it: 1 mismatch, 1 missing and 8 verified give "2 of 10 files" even if 5 new
    // files were found.
    const std::uint64_t examined =
        failed + report.Count(FileStatus::kVerified) + report.Count(FileStatus::kRecorded);
    // Diff has no mismatches to report and no total to compare with, so it names just the two
    // kinds of failure it can have, such as "2 files missing, 0 could not be read".
    if (mOperation == Operation::kDiff)
      return Plural(missing, "file") + " missing, " + std::to_string(unreadable) +
             " could not be read";
    return std::to_string(failed) + " of " + Plural(examined, "file") +
           " FAILED: " + std::to_string(mismatched) + " did not match, " + std::to_string(missing) +
           " missing, " + std::to_string(unreadable) + " could not be read";
  }

  // One result as one line of JSON. The path goes through JsonBytes because a reader may need its
  // exact bytes to find the file; the message is for people, so its lossy text is enough.
  static std::string FileJson(const ingest::FileResult& file) {
    std::string out = "{\"type\": \"file\", ";
    JsonBytes("path", file.path, &out);
    out += ", \"status\": " + JsonString(std::string(ingest::FileStatusName(file.status)));
    out += ", \"size\": " + std::to_string(file.size);
    // The members from here on are left out when empty, so a reader has to expect "hashes",
    // "expected" and "message" to be absent.
    if (!file.hashes.Formats().Empty()) out += ", \"hashes\": " + HashesJson(file.hashes);
    if (!file.expected.Formats().Empty()) out += ", \"expected\": " + HashesJson(file.expected);
    if (!file.message.empty()) out += ", \"message\": " + JsonString(LossyUtf8(file.message));
    return out + "}\n";
  }

  // The closing object of the JSON output. Unlike those of the files it has a fixed set of
  // members: a manifest that was not written and a failure that did not happen are given as null.
  std::string SummaryJson(const ingest::InPlaceReport& report) const {
    std::string out = "{\"type\": \"summary\", \"operation\": ";
    out += JsonString(OperationName(mOperation)) + ", ";
    JsonBytes("scope", report.scope, &out);
    out += ", ";
    if (report.manifestPath.empty())
      out += "\"manifest\": null";
    else
      JsonBytes("manifest", report.manifestPath, &out);
    out += ", \"counts\": {";
    // Every status is listed, zero counts included. The index is cast to the status, so this
    // relies on the statuses being numbered from 0 without gaps and on the counts being kept in
    // that order.
    for (std::size_t i = 0; i < ingest::kFileStatusCount; ++i)
      out += std::string(i == 0 ? "" : ", ") +
             JsonString(std::string(ingest::FileStatusName(static_cast<FileStatus>(i)))) + ": " +
             std::to_string(report.counts[i]);
    out += "}, \"failure\": ";
    out += report.failure.empty() ? "null" : JsonString(LossyUtf8(report.failure));
    out += std::string(", \"succeeded\": ") + (report.Succeeded() ? "true" : "false") + "}\n";
    return out;
  }

  const Operation mOperation;
  const std::string mCommand;
  const bool mJson;
  CommandLog mLog;
  Console mConsole;
};

// Copies every field whichever operation runs. For verify and diff, which have no --hash, the
// formats are therefore those of the default list, "xxh64".
ingest::InPlaceOptions InPlaceOptionsOf(const MhlOptions& options) {
  ingest::InPlaceOptions in;
  in.target = options.target;
  in.scope = options.root;
  in.formats = ParsedHashList(options.hashes);
  in.ignorePatterns = options.ignore;
  in.output = options.output;
  in.creator.toolName = "keoutil";
  in.creator.toolVersion = KEOUTIL_VERSION;
  return in;
}

int RunOperation(Operation operation, const MhlOptions& options) {
  // Declared first so that it is destroyed last: the log and the console inside MhlOutput go away
  // before the library does.
  StartedLibrary library;
  const std::string command = std::string("mhl ") + OperationName(operation);
  // Checked before MhlOutput exists, since its constructor already writes to the log.
  if (library.Result() < 0) return library.ReportFailure(command.c_str());
  MhlOutput output(operation, options);
  const ingest::InPlaceOptions in = InPlaceOptionsOf(options);
  // Both callbacks hold a reference to the local output, so they may be used only while the engine
  // call below runs. Finish gets the report once that call has returned, and its summary thus
  // follows the lines of the files.
  const ingest::FileCallback onFile = [&output](const ingest::FileResult& file) {
    output.File(file);
  };
  const ingest::InPlaceProgressCallback onProgress =
      [&output](const ingest::InPlaceProgress& progress) { output.Progress(progress); };
  switch (operation) {
    case Operation::kCreate: return output.Finish(ingest::CreateInPlace(in, onFile, onProgress));
    case Operation::kVerify: return output.Finish(ingest::VerifyInPlace(in, onFile, onProgress));
    // Diff hashes nothing and takes no progress callback, so it shows no progress line.
    default: return output.Finish(ingest::DiffInPlace(in, onFile));
  }
}

// ---- info ----

const char* const kActionNames[] = {"unlabelled", "original", "verified", "failed"};

// Builds the text of one generation: a heading, who made it and how, the optional author, location
// and comment lines, and last the counts.
std::string GenerationText(const ingest::GenerationSummary& generation) {
  std::string out;
  // Sequence 0 stands for a stand-alone manifest, which has no place in a history and so gets no
  // number in its heading.
  if (generation.sequence == 0)
    TextLine().Raw("manifest: ").Name(generation.fileName).AppendTo(&out);
  else
    TextLine()
        .Raw("generation " + std::to_string(generation.sequence) + ": ")
        .Name(generation.fileName)
        .AppendTo(&out);
  const ingest::CreatorInfo& creator = generation.creator;
  TextLine()
      .Raw("  created ")
      .Name(creator.creationDate)
      .Raw(" on ")
      .Name(creator.hostName)
      .Raw(" by ")
      .Name(creator.toolName + (creator.toolVersion.empty() ? "" : " " + creator.toolVersion))
      .Raw(", process ")
      .Raw(ingest::ProcessName(generation.process))
      .AppendTo(&out);
  for (const ingest::Author& author : creator.authors)
    TextLine().Raw("  author ").Name(author.name).AppendTo(&out);
  if (!creator.location.empty())
    TextLine().Raw("  location ").Name(creator.location).AppendTo(&out);
  if (!creator.comment.empty()) TextLine().Raw("  comment ").Name(creator.comment).AppendTo(&out);
  std::uint64_t files = 0;
  // The total runs over all actions, unlabelled records included, so it can be larger than the sum
  // of the three counts that are always printed.
  for (std::uint64_t count : generation.files) files += count;
  std::string counts = "  " + Plural(files, "file") + ": ";
  // The action's value is the index into kActionNames, so that table has to keep the order of the
  // enumeration.
  for (ingest::HashAction action :
       {ingest::HashAction::kOriginal, ingest::HashAction::kVerified, ingest::HashAction::kFailed})
    counts += std::to_string(generation.Files(action)) + " " +
              kActionNames[static_cast<std::size_t>(action)] + ", ";
  // Shown only when there are some, unlike the three above, which are printed even at zero.
  if (generation.Files(ingest::HashAction::kNone) > 0)
    counts += std::to_string(generation.Files(ingest::HashAction::kNone)) + " unlabelled, ";
  // Each count ends in a comma and a space, and the last pair becomes a semicolon: "3 files: 2
  // original, 1 verified, 0 failed, " turns into "3 files: 2 original, 1 verified, 0 failed; "
  // before the directory hashes. The loop always adds three counts, so there are always two
  // characters to replace.
  counts.replace(counts.size() - 2, 2, "; ");
  counts += std::to_string(generation.directories) +
            (generation.directories == 1 ? " directory hash" : " directory hashes") +
            (generation.rootHash ? ", root hash" : ", no root hash");
  TextLine().Raw(counts).AppendTo(&out);
  return out;
}

// The same facts as GenerationText on one line of JSON, but with every member present: an empty
// location or comment is an empty string, and no authors is an empty array. A stand-alone manifest
// can be told by its sequence of 0.
std::string GenerationJson(const ingest::GenerationSummary& generation) {
  const ingest::CreatorInfo& creator = generation.creator;
  std::string out =
      "{\"type\": \"generation\", \"sequence\": " + std::to_string(generation.sequence) + ", ";
  JsonBytes("file", generation.fileName, &out);
  out += ", \"created\": " + JsonString(creator.creationDate);
  out += ", \"host\": " + JsonString(creator.hostName);
  out += ", \"tool\": " + JsonString(creator.toolName);
  out += ", \"toolVersion\": " + JsonString(creator.toolVersion);
  out += ", \"process\": " + JsonString(std::string(ingest::ProcessName(generation.process)));
  out += ", \"authors\": [";
  for (std::size_t i = 0; i < creator.authors.size(); ++i) {
    const ingest::Author& author = creator.authors[i];
    out += std::string(i == 0 ? "" : ", ") + "{\"name\": " + JsonString(author.name) +
           ", \"email\": " + JsonString(author.email) + ", \"phone\": " + JsonString(author.phone) +
           ", \"role\": " + JsonString(author.role) + "}";
  }
  out += "], \"location\": " + JsonString(creator.location);
  out += ", \"comment\": " + JsonString(creator.comment);
  out += ", \"files\": {";
  // Goes through the counts by index, so "unlabelled" comes first and is given even at zero. An
  // action added to the enumeration needs a name in kActionNames, or this reads past the table's
  // end.
  for (std::size_t i = 0; i < generation.files.size(); ++i)
    out += std::string(i == 0 ? "" : ", ") + JsonString(kActionNames[i]) + ": " +
           std::to_string(generation.files[i]);
  out += "}, \"directories\": " + std::to_string(generation.directories);
  out += std::string(", \"rootHash\": ") + (generation.rootHash ? "true" : "false") + "}\n";
  return out;
}

// Info has no callbacks and no progress line, so it writes with plain stdio instead of a Console.
int RunInfo(const MhlOptions& options) {
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("mhl info");
  CommandLog log("keoutil mhl info");
  log.Info("mhl info " + EscapeName(options.target));
  std::string error;
  const auto generations = ingest::DescribeGenerations(options.target, &error);
  // No value means that the target could not be described, and the reason is in error. A history
  // without generations is a different case: it prints nothing and returns 0.
  if (!generations) {
    std::fprintf(stderr, "keoutil: mhl info: %s\n", EscapeName(error).c_str());
    log.Error(EscapeName(error));
    return kExitFailure;
  }
  // The text is gathered in full and written in one call after all generations have been
  // formatted.
  std::string out;
  for (const ingest::GenerationSummary& generation : *generations)
    out += options.json ? GenerationJson(generation) : GenerationText(generation);
  std::fwrite(out.data(), 1, out.size(), stdout);
  log.Info(EscapeName(options.target) + ": " + Plural(generations->size(), "generation"));
  return 0;
}

// ---- the commands ----

CLI::App* AddTarget(CLI::App* command, MhlOptions* options, bool manifestToo) {
  // The option writes straight into the caller's struct during parsing, so the struct has to
  // outlive this function and the one that called it.
  command
      ->add_option(manifestToo ? "DIR|MANIFEST" : "DIR", options->target,
                   manifestToo
                       ? "The managed folder (its ascmhl history), or a stand-alone manifest file"
                       : "The folder to record")
      ->required()
      ->type_name(manifestToo ? "PATH" : "DIR");
  command->add_flag("--json", options->json, "JSON Lines: an object per file, then a summary");
  return command;
}

// For verify and diff, which accept a manifest file as their target. Create takes a folder only,
// so it has no use for this option.
void AddRoot(CLI::App* command, MhlOptions* options) {
  command
      ->add_option("--root", options->root,
                   "For a manifest file: the folder it covers (default: the folder holding it, or "
                   "the parent of the ascmhl folder holding it)")
      ->type_name("DIR");
}

void AddCreate(CLI::App* mhl) {
  // Shared because parsing happens after this function has returned: CLI11 keeps pointers to the
  // fields, and the copy captured by the lambda below keeps the struct alive for them.
  auto options = std::make_shared<MhlOptions>();
  CLI::App* command =
      AddTarget(mhl->add_subcommand("create",
                                    "Hash every file of a folder and append a generation (process "
                                    "in-place) to its history, or write a stand-alone manifest"),
                options.get(), false);
  // Create is the one command that lets the user choose formats; the field's initial value serves
  // as the default.
  AddHashOption(command, &options->hashes);
  command
      ->add_option("--ignore", options->ignore,
                   "Leave out what this pattern matches (a .gitignore line), besides the "
                   "patterns in force; repeatable")
      ->type_name("PATTERN");
  command
      ->add_option("--output", options->output,
                   "Write a stand-alone manifest to FILE instead of a generation (never "
                   "replacing a file)")
      ->type_name("FILE");
  command->footer(
      "Files the history knows are hashed with a recorded format too and recorded as verified or "
      "failed; the others as original. Prints a line for each FAILED, unreadable, skipped or not "
      "recorded file, then the manifest written and the counts. Exit 1 when a verification failed "
      "or a file could not be read (the generation is written and records it).");
  // The options are read when the command runs, after parsing has filled them. Passing their
  // values here would hand over the defaults.
  OnRun(command, [options]() { return RunOperation(Operation::kCreate, *options); });
}

// Takes a folder or a manifest, with --root for the latter. Each command has its own MhlOptions,
// so nothing set for one can reach another.
void AddVerify(CLI::App* mhl) {
  auto options = std::make_shared<MhlOptions>();
  CLI::App* command =
      AddTarget(mhl->add_subcommand("verify",
                                    "Hash every recorded file and compare: OK, FAILED, MISSING, "
                                    "and NEW for files not recorded"),
                options.get(), true);
  AddRoot(command, options.get());
  command->footer(
      "One line a file: PATH: OK, PATH: FAILED, PATH: FAILED open or read, PATH: MISSING or "
      "PATH: NEW (paths escaped as umid prints them). On a history the results are appended as a "
      "new generation. Exit 1 on any FAILED or MISSING file; NEW files alone do not fail.");
  OnRun(command, [options]() { return RunOperation(Operation::kVerify, *options); });
}

// Set up like verify, but its operation compares names only, so a file with changed content is not
// noticed here.
void AddDiff(CLI::App* mhl) {
  auto options = std::make_shared<MhlOptions>();
  CLI::App* command =
      AddTarget(mhl->add_subcommand("diff",
                                    "List files present and not recorded (NEW) and recorded and "
                                    "absent (MISSING), hashing nothing"),
                options.get(), true);
  AddRoot(command, options.get());
  command->footer("Exit 1 on any MISSING file or folder that could not be read.");
  OnRun(command, [options]() { return RunOperation(Operation::kDiff, *options); });
}

void AddInfo(CLI::App* mhl) {
  auto options = std::make_shared<MhlOptions>();
  CLI::App* command =
      AddTarget(mhl->add_subcommand("info",
                                    "Describe each generation: date, host, tool, process and its "
                                    "records by action"),
                options.get(), true);
  // Runs RunInfo directly, since describing generations produces no report for MhlOutput to
  // finish.
  OnRun(command, [options]() { return RunInfo(*options); });
}

}  // namespace

void AddMhlCommand(CLI::App& app) {
  CLI::App* mhl = app.add_subcommand(
      "mhl",
      "ASC MHL in place: create, verify, diff or describe the history of a folder, or a "
      "stand-alone manifest");
  // Exactly one of the four has to be given; mhl by itself is a usage error and runs nothing.
  mhl->require_subcommand(1);
  AddCreate(mhl);
  AddVerify(mhl);
  AddDiff(mhl);
  AddInfo(mhl);
}

}  // namespace keoutil
