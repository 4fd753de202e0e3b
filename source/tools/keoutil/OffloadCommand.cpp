// keoutil offload: a card copied to several destinations at once, every copy
// proven before it takes its name, with an ASC MHL generation on each
// (ingest/Offload.h). A progress line on a terminal, failures on standard
// error as they happen, then a summary ending with the verdict, or JSON
// Lines: an object per event and the summary.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "IngestOutput.h"
#include "JsonText.h"
#include "NameText.h"
#include "NativeName.h"
#include "ingest/Offload.h"

namespace keoutil {
namespace {

namespace ingest = KEO::Ingest;
using EventKind = ingest::OffloadEvent::Kind;

// The parser writes into these fields through addresses given to it in AddOffloadCommand, so a
// default stands wherever its option is absent. EngineOptions turns them into the engine's own
// form.
struct OffloadCommandOptions {
  std::string source;
  std::vector<std::string> destinations;
  // Stays text until EngineOptions parses it; Run logs it just as it was typed.
  std::string hashes = "xxh64";
  bool json = false;
  std::vector<std::string> authors;
  std::string location;
  std::string comment;
};

// The last name of `path` as the system resolves it ("." included).
std::string LastName(const std::string& path) {
  // With a null buffer realpath allocates the result by malloc, hence std::free as the deleter. It
  // returns null for a path that does not resolve; the text as typed then stands in, so a missing
  // source still gets this far and can be refused with a proper message.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  std::string full = resolved ? std::string(resolved.get()) : path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  // Links are already resolved, so a source given as a link takes the name of the folder it points
  // to. "/media/A001/." gives "A001"; "/" keeps its one slash through the loop above and gives an
  // empty name.
  const std::size_t slash = full.find_last_of('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// The event's "type" in JSON Lines, and its status for files.
struct EventName {
  const char* type;
  const char* status;  // null for events that are not a file's on a destination
};

// The three outcomes of one file share the type "file" and differ in status. kManifestWritten has
// no case of its own and lands in the default, as would a kind added later.
EventName NameOf(EventKind kind) {
  switch (kind) {
    case EventKind::kFileProven: return {"file", "proven"};
    case EventKind::kFileAlreadyProven: return {"file", "already-proven"};
    case EventKind::kFileFailed: return {"file", "failed"};
    case EventKind::kSourceFailed: return {"source-failed", nullptr};
    case EventKind::kSkipped: return {"skipped", nullptr};
    case EventKind::kNotRecorded: return {"not-recorded", nullptr};
    case EventKind::kHistoryFailed: return {"history-failed", nullptr};
    case EventKind::kDestinationFailed: return {"destination-failed", nullptr};
    default: return {"manifest", nullptr};
  }
}

// Kinds that Event puts on standard error at once. kSkipped and kNotRecorded are left out: they
// become notes in the text summary.
bool IsFailure(EventKind kind) {
  return kind == EventKind::kFileFailed || kind == EventKind::kSourceFailed ||
         kind == EventKind::kHistoryFailed || kind == EventKind::kDestinationFailed;
}

// Event and Progress may run on several threads at once and share mFailed, mNotes and the console
// under mMutex. Refuse and Finish take no lock, because Run calls them only before Offload starts
// or after it has returned.
class OffloadOutput {
 public:
  // Keeps a reference to `log`, which must outlive this object; Run declares the log first for
  // that reason.
  OffloadOutput(const OffloadCommandOptions& options, CommandLog* log)
      : mSource(options.source), mJson(options.json), mLog(*log) {
    const std::string name = LastName(options.source);
    // One target for each destination, in the order EngineOptions hands them to the engine, so an
    // event's destination number indexes this list. With source name "A001", "/mnt/a" and
    // "/mnt/b/" become "/mnt/a/A001" and "/mnt/b/A001".
    for (const std::string& destination : options.destinations)
      mTargets.push_back(destination +
                         (destination.empty() || destination.back() != '/' ? "/" : "") + name);
    mFailed.assign(mTargets.size(), false);
  }

  // The engine reports from its threads, one event at a time or not.
  void Event(const ingest::OffloadEvent& event) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // A destination marked here no longer counts in Slowest. The number is checked first because
    // an event need not belong to a destination.
    if (event.kind == EventKind::kDestinationFailed && Valid(event.destination))
      mFailed[static_cast<std::size_t>(event.destination)] = true;
    const std::string said = EscapeName(Said(event));
    if (IsFailure(event.kind)) {
      mConsole.Err("keoutil: offload: " + said + "\n");
      mLog.Error(said);
    } else if (event.kind == EventKind::kSkipped || event.kind == EventKind::kNotRecorded) {
      mLog.Info(said);
      // Takes the unescaped text, since TextLine escapes by itself and `said` would have its
      // backslashes doubled. Notes are held back for SummaryText; with --json they go unprinted,
      // as the event already has its own object.
      mNotes += TextLine().Name(Said(event)).Text();
    } else if (event.kind == EventKind::kManifestWritten) {
      mLog.Info("wrote " + EscapeName(event.path));
    }
    // In text mode a proven file leaves no line at all; with --json every event is printed, and
    // failures still go to standard error as well.
    if (mJson) mConsole.Out(EventJson(event));
  }

  void Progress(const ingest::OffloadProgress& progress) {
    // Asked before the lock, so a report that is not due returns without waiting for an Event in
    // progress.
    if (!mConsole.ProgressDue()) return;
    const std::lock_guard<std::mutex> lock(mMutex);
    std::string text =
        "offload: " + ProgressText(progress.filesDone, progress.filesTotal, progress.bytesDone,
                                   progress.bytesTotal, progress.seconds);
    // Reads mFailed, so it has to stay under the lock.
    if (const std::optional<std::size_t> slowest = Slowest(progress.bytesPerDestination))
      text += ", slowest " + EscapeName(mTargets[*slowest]);
    mConsole.ShowProgress(text);
  }

  // Ends the run without a summary, in either output form.
  int Refuse(const std::string& refusal) {
    mConsole.Err("keoutil: offload: " + EscapeName(refusal) + "\n");
    mLog.Error("refused: " + EscapeName(refusal));
    return kExitFailure;
  }

  // The exit code follows the engine's report alone, not the flags gathered in mFailed.
  int Finish(const ingest::OffloadReport& report) {
    if (mJson)
      mConsole.Out(SummaryJson(report));
    else
      mConsole.Out(SummaryText(report));
    mLog.Info(report.Verdict() + (report.Succeeded() ? "; succeeded" : "; FAILED"));
    return report.Succeeded() ? 0 : kExitFailure;
  }

 private:
  bool Valid(int destination) const {
    return destination >= 0 && static_cast<std::size_t>(destination) < mTargets.size();
  }

  // What the engine says of an event: its message names the path; the
  // path alone where there is none.
  std::string Said(const ingest::OffloadEvent& event) const {
    // Without a message, a skipped "link" that has no valid destination, from source
    // "/media/card", reads "/media/card/link: skipped".
    if (!event.message.empty()) return event.message;
    const std::string base =
        Valid(event.destination) ? mTargets[static_cast<std::size_t>(event.destination)] : mSource;
    return (event.path.empty() ? base : base + "/" + event.path) + ": " + NameOf(event.kind).type;
  }

  // The destination whose copies trail the others, while two or more still work.
  std::optional<std::size_t> Slowest(const std::vector<std::uint64_t>& bytes) const {
    std::optional<std::size_t> slowest;
    std::size_t working = 0;
    std::uint64_t most = 0;
    // Bounded by both lists, as the engine's may be shorter than mTargets.
    for (std::size_t i = 0; i < bytes.size() && i < mTargets.size(); ++i) {
      if (mFailed[i]) continue;
      ++working;
      most = std::max(most, bytes[i]);
      // The strict comparison keeps the first of several equally slow destinations.
      if (!slowest || bytes[i] < bytes[*slowest]) slowest = i;
    }
    // Equal lowest and highest counts mean that nobody trails. For {500, 300, 100} with the third
    // failed, two are working, the highest is 500 and index 1 is returned; {300, 300} returns
    // nothing.
    if (working < 2 || !slowest || bytes[*slowest] == most) return std::nullopt;
    return slowest;
  }

  // "type", "path" and "destination" are present in every object, the last as null where none
  // applies. The other keys appear only when they have something to say, so a reader must allow
  // for their absence.
  std::string EventJson(const ingest::OffloadEvent& event) const {
    const EventName name = NameOf(event.kind);
    std::string out = "{\"type\": " + JsonString(name.type) + ", ";
    JsonBytes("path", event.path, &out);
    out += ", ";
    if (Valid(event.destination))
      JsonBytes("destination", mTargets[static_cast<std::size_t>(event.destination)], &out);
    else
      out += "\"destination\": null";
    if (name.status != nullptr) out += ", \"status\": " + JsonString(name.status);
    if (event.kind != EventKind::kManifestWritten && event.kind != EventKind::kDestinationFailed)
      out += ", \"size\": " + std::to_string(event.size);
    if (!event.hashes.Formats().Empty()) out += ", \"hashes\": " + HashesJson(event.hashes);
    // JSON text must be UTF-8, so stray bytes in a message are replaced before quoting.
    if (!event.message.empty()) out += ", \"message\": " + JsonString(LossyUtf8(event.message));
    return out + "}\n";
  }

  // Order of the text: held notes, one line per destination, the counts that are not zero, and the
  // verdict last.
  std::string SummaryText(const ingest::OffloadReport& report) const {
    std::string out = mNotes;
    for (const ingest::DestinationResult& destination : report.destinations) {
      // A fresh TextLine per destination, so the leading `\` marks only a line whose own target or
      // manifest path was escaped.
      TextLine line;
      line.Name(destination.target);
      if (destination.succeeded) {
        line.Raw(": " + std::to_string(destination.filesProven) + " files proven");
        if (!destination.manifestPath.empty())
          line.Raw(", manifest ").Name(destination.manifestPath);
      } else {
        line.Raw(": FAILED (").Raw(destination.failure).Raw(")");
      }
      line.AppendTo(&out);
    }
    // Zero prints nothing, 1 takes the singular wording and anything above it the plural.
    const auto count = [&out](std::uint64_t number, const char* one, const char* many) {
      if (number > 0) out += std::to_string(number) + " " + (number == 1 ? one : many) + "\n";
    };
    count(report.sourceFailures, "file could not be read from the source",
          "files could not be read from the source");
    count(report.historyFailures, "file differs from its ASC MHL history",
          "files differ from their ASC MHL history");
    count(report.skipped, "link or special file skipped", "links or special files skipped");
    count(report.notRecorded,
          "file copied and proven, not recorded: its name cannot be held by a manifest",
          "files copied and proven, not recorded: their names cannot be held by a manifest");
    return out + report.Verdict() + "\n";
  }

  // Builds a single line, so it stays one record of the JSON Lines output. Unlike the text form it
  // gives every count, zeros included.
  std::string SummaryJson(const ingest::OffloadReport& report) const {
    std::string out = "{\"type\": \"summary\", \"files\": " + std::to_string(report.files) +
                      ", \"bytes\": " + std::to_string(report.bytes) + ", \"destinations\": [";
    for (std::size_t i = 0; i < report.destinations.size(); ++i) {
      const ingest::DestinationResult& destination = report.destinations[i];
      out += i == 0 ? "{" : ", {";
      JsonBytes("target", destination.target, &out);
      // The std::string is needed: two plain character pointers cannot be joined with `+`.
      out += std::string(", \"succeeded\": ") + (destination.succeeded ? "true" : "false");
      out += ", \"filesProven\": " + std::to_string(destination.filesProven);
      out += ", ";
      if (destination.manifestPath.empty())
        out += "\"manifest\": null";
      else
        JsonBytes("manifest", destination.manifestPath, &out);
      out += ", \"failure\": ";
      out += destination.failure.empty() ? "null" : JsonString(LossyUtf8(destination.failure));
      out += "}";
    }
    out += "], \"sourceFailures\": " + std::to_string(report.sourceFailures);
    out += ", \"historyFailures\": " + std::to_string(report.historyFailures);
    out += ", \"skipped\": " + std::to_string(report.skipped);
    out += ", \"notRecorded\": " + std::to_string(report.notRecorded);
    out += ", \"verdict\": " + JsonString(report.Verdict());
    out += std::string(", \"succeeded\": ") + (report.Succeeded() ? "true" : "false") + "}\n";
    return out;
  }

  const std::string mSource;
  const bool mJson;
  CommandLog& mLog;
  std::vector<std::string> mTargets;
  Console mConsole;
  std::mutex mMutex;
  // One flag per target. vector<bool> packs its flags into shared words, so even writes to
  // different destinations would collide without mMutex.
  std::vector<bool> mFailed;
  std::string mNotes;  // the summary's lines for entries skipped or not recorded
};

ingest::OffloadOptions EngineOptions(const OffloadCommandOptions& options) {
  ingest::OffloadOptions engine;
  engine.source = options.source;
  engine.destinations = options.destinations;
  engine.formats = ParsedHashList(options.hashes);
  engine.creator.toolName = "keoutil";
  engine.creator.toolVersion = KEOUTIL_VERSION;
  // The command line supplies just a name for an author; the other three fields stay empty.
  for (const std::string& author : options.authors)
    engine.creator.authors.push_back({author, "", "", ""});
  engine.creator.location = options.location;
  engine.creator.comment = options.comment;
  return engine;
}

// The library is started first, and its failure is reported before a log is opened. `log` and
// `output` must both live until Offload returns, since the callbacks use them by reference.
int Run(const OffloadCommandOptions& options) {
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("offload");
  CommandLog log("keoutil offload");
  std::string destinations;
  for (const std::string& destination : options.destinations)
    destinations += " " + EscapeName(destination);
  log.Info("offload " + EscapeName(options.source) + " to" + destinations + " with " +
           options.hashes);
  const ingest::OffloadOptions engine = EngineOptions(options);
  OffloadOutput output(options, &log);
  // Bad arguments end here, before Offload is called.
  if (const std::optional<std::string> refusal = ingest::CheckOffloadArguments(engine))
    return output.Refuse(*refusal);
  const ingest::OffloadReport report = ingest::Offload(
      engine, [&output](const ingest::OffloadEvent& event) { output.Event(event); },
      [&output](const ingest::OffloadProgress& progress) { output.Progress(progress); });
  // Offload can refuse too; that is reported like a refused argument, not as a finished run with a
  // verdict.
  if (!report.refusal.empty()) return output.Refuse(report.refusal);
  return output.Finish(report);
}

}  // namespace

void AddOffloadCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "offload",
      "Copy a card to several destinations at once, prove every copy by reading it back, "
      "and write an ASC MHL generation on each");
  // Parsing happens after this function has returned, so the fields need an owner that outlasts
  // it: the callback given to OnRun holds a copy of this pointer.
  auto options = std::make_shared<OffloadCommandOptions>();
  command->add_option("SOURCE", options->source, "The folder to copy (a camera card)")
      ->required()
      ->type_name("DIR");
  // SOURCE is registered first and takes one value; the positional arguments after it gather here.
  command
      ->add_option("DEST", options->destinations,
                   "Folders that each receive DEST/<name of SOURCE>; one or more")
      ->required()
      ->type_name("DIR");
  AddHashOption(command, &options->hashes);
  command->add_flag(
      "--json", options->json,
      "JSON Lines: an object per file on each destination and per event, then a summary");
  command
      ->add_option("--author", options->authors,
                   "Who runs the offload, for the manifests; repeatable")
      ->type_name("NAME");
  command->add_option("--location", options->location, "Where, for the manifests")
      ->type_name("TEXT");
  command->add_option("--comment", options->comment, "Why or what, for the manifests")
      ->type_name("TEXT");
  command->footer(
      "Each copy is written under a temporary name, made durable, read back from the medium and "
      "compared by hash before it takes its final name; an interrupted offload resumes from its "
      "journal. Exit 0 only when every file is proven on every destination; 1 otherwise, and for "
      "refused paths (a destination inside the source or holding it, one named twice, a missing "
      "source or destination); 2 for bad usage.");
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
