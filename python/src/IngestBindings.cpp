// keoutil.offload and keoutil.mhl.verify over the ingest component. The
// engines run with the GIL released; they report on the calling thread, where
// each report takes the GIL for the Python callback. What they report comes
// back as plain tuples and dicts, which keoutil/__init__.py and keoutil/mhl.py
// turn into their report classes.
#include <pybind11/functional.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "Bindings.h"
#include "Library.h"
#include "Python.h"
#include "ingest/InPlace.h"
#include "ingest/Offload.h"

namespace KEO::Python {
namespace {

namespace ingest = KEO::Ingest;

// Turns the Python caller's format names into the set the engine takes. An empty list and an
// unknown name both raise ValueError, so a caller never gets a set that silently lacks a format it
// asked for. It needs the GIL, since the error text is built with Python's repr.
ingest::HashFormatSet FormatsOf(const std::vector<std::string>& names) {
  if (names.empty()) throw py::value_error("hashes: at least one format");
  ingest::HashFormatSet formats;
  for (const std::string& name : names) {
    const std::optional<ingest::HashFormat> format = ingest::HashFormatFromName(name);
    // With "md6" the message begins: hashes: no hash format 'md6'. The list of names in it is
    // written by hand, so it has to follow the library's formats.
    if (!format)
      throw py::value_error("hashes: no hash format " + std::string(py::repr(py::str(name))) +
                            " (c4, md5, sha1, xxh128, xxh3, xxh64)");
    formats.Add(*format);
  }
  return formats;
}

// Walks the formats in the fixed order of kAllHashFormats, so the dict's keys come in that order.
// A format without a value gets no key: values holding only md5 give a dict of one entry, and
// values holding nothing an empty dict.
py::dict HashDict(const ingest::HashValues& values) {
  py::dict hashes;
  for (ingest::HashFormat format : ingest::kAllHashFormats)
    if (values.Has(format)) hashes[py::str(std::string(ingest::HashFormatName(format)))] = values[format];
  return hashes;
}

// Calls `callback` (None: nothing) with the tuple `arguments` makes, from
// the engine's report on a thread that released the GIL. Skipped once the
// interpreter is exiting: asking for the GIL then ends the thread by an
// unwinding that the engine's own handlers would stop.
template <typename Arguments>
void CallBack(const py::object& callback, Arguments&& arguments) {
  // Both tests run before the GIL is taken. That is allowed for is_none, which only compares a
  // pointer.
  if (callback.is_none() || _Py_IsFinalizing()) return;
  const py::gil_scoped_acquire held;
  // The tuple is made here and not by the caller, because creating Python objects needs the GIL.
  // The tuple and the callback's result are temporaries that die before `held` does, so their
  // reference counts also change under the GIL.
  callback(arguments());
}

// A folder that must be there: the OSError of one that is not.
void RequireFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder passes.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) ThrowOSError(errno, path);
  // stat succeeded here and set no errno, so the code is given by hand.
  if (!S_ISDIR(status.st_mode)) ThrowOSError(ENOTDIR, path);
}

// These strings are what the Python side receives as an event's kind. A kind without a case of its
// own comes out as "manifest-written", so a new kind needs a case here.
const char* EventKindName(ingest::OffloadEvent::Kind kind) {
  using Kind = ingest::OffloadEvent::Kind;
  switch (kind) {
    case Kind::kFileProven: return "file-proven";
    case Kind::kFileAlreadyProven: return "file-already-proven";
    case Kind::kFileFailed: return "file-failed";
    case Kind::kSourceFailed: return "source-failed";
    case Kind::kSkipped: return "skipped";
    case Kind::kNotRecorded: return "not-recorded";
    case Kind::kHistoryFailed: return "history-failed";
    case Kind::kDestinationFailed: return "destination-failed";
    default: return "manifest-written";
  }
}

// (kind, path, destination, message, size, hashes); a path is relative to
// the source, a manifest's absolute.
py::tuple EventTuple(const ingest::OffloadEvent& event) {
  return py::make_tuple(EventKindName(event.kind), PathText(event.path), event.destination,
                        PathText(event.message), event.size, HashDict(event.hashes));
}

// Works in three stages: arguments become plain C++ options with the GIL held, the engine runs on
// those without it, and the report becomes Python objects once it is held again. Failures of
// single files or destinations don't raise; they come back in the dict.
py::dict OffloadBinding(py::handle sourceArgument, py::iterable destinationArguments,
                        const std::vector<std::string>& hashes, py::object progress,
                        const std::vector<std::string>& authors, const std::string& location,
                        const std::string& comment) {
  ingest::OffloadOptions options;
  options.source = AbsolutePath(sourceArgument, "source");
  for (py::handle destination : destinationArguments)
    options.destinations.push_back(AbsolutePath(destination, "destinations"));
  if (options.destinations.empty()) throw py::value_error("destinations: at least one folder");
  options.formats = FormatsOf(hashes);
  options.creator.toolName = "keoutil";
  options.creator.toolVersion = LibraryVersion();
  // The author's text fills the first field only; the other three stay empty.
  for (const std::string& author : authors) options.creator.authors.push_back({author, "", "", ""});
  options.creator.location = location;
  options.creator.comment = comment;
  // Checked ahead of CheckOffloadArguments, so a missing folder raises OSError and not the
  // ValueError of a refusal.
  RequireFolder(options.source);
  for (const std::string& destination : options.destinations) RequireFolder(destination);
  if (const std::optional<std::string> refusal = ingest::CheckOffloadArguments(options))
    throw py::value_error(PathText(*refusal).cast<std::string>());

  // Events are kept as C++ values while the engine runs, which needs no GIL, and become tuples
  // afterwards in the order they were reported.
  std::vector<ingest::OffloadEvent> events;
  ingest::OffloadReport report;
  WithoutGil([&]() {
    report = ingest::Offload(
        options, [&events](const ingest::OffloadEvent& event) { events.push_back(event); },
        [&progress](const ingest::OffloadProgress& state) {
          CallBack(progress, [&]() {
            return py::make_tuple(state.filesDone, state.filesTotal, state.bytesDone,
                                  state.bytesTotal, state.seconds, state.bytesPerDestination);
          });
        });
  });
  // A refusal that comes from the run itself raises the library's error, unlike one found
  // beforehand, which is a ValueError.
  if (!report.refusal.empty()) ThrowLibraryError(E_FAIL, PathText(report.refusal).cast<std::string>());
  py::list destinations;
  for (const ingest::DestinationResult& destination : report.destinations)
    destinations.append(py::make_tuple(PathText(destination.target), destination.succeeded,
                                       PathText(destination.failure), destination.filesProven,
                                       PathText(destination.manifestPath)));
  py::dict result;
  result["files"] = report.files;
  result["bytes"] = report.bytes;
  result["destinations"] = destinations;
  result["source_failures"] = report.sourceFailures;
  result["history_failures"] = report.historyFailures;
  result["skipped"] = report.skipped;
  result["not_recorded"] = report.notRecorded;
  py::list eventTuples;
  for (const ingest::OffloadEvent& event : events) eventTuples.append(EventTuple(event));
  result["events"] = eventTuples;
  result["verdict"] = report.Verdict();
  result["succeeded"] = report.Succeeded();
  return result;
}

// (path, status, message, size, hashes, expected) of one file.
py::tuple FileTuple(const ingest::FileResult& file) {
  return py::make_tuple(PathText(file.path), std::string(ingest::FileStatusName(file.status)),
                        PathText(file.message), file.size, HashDict(file.hashes),
                        HashDict(file.expected));
}

// Unlike offload, this takes a target that is a file as well as a folder: it only has to exist.
py::dict VerifyBinding(py::handle targetArgument, py::object progress) {
  ingest::InPlaceOptions options;
  options.target = AbsolutePath(targetArgument, "path");
  struct stat status;
  if (stat(options.target.c_str(), &status) != 0) ThrowOSError(errno, options.target);
  ingest::InPlaceReport report;
  WithoutGil([&]() {
    // The empty FileCallback asks for no report per file; the results are read from report.files
    // after the run.
    report = ingest::VerifyInPlace(options, ingest::FileCallback(),
                                   [&progress](const ingest::InPlaceProgress& state) {
                                     CallBack(progress, [&]() {
                                       return py::make_tuple(state.filesDone, state.filesTotal,
                                                             state.bytesDone, state.bytesTotal,
                                                             state.seconds);
                                     });
                                   });
  });
  // Nothing verified at all: the history could not be read.
  if (!report.failure.empty() && report.files.empty())
    ThrowLibraryError(E_FAIL, PathText(report.failure).cast<std::string>());
  // A failure that still left some file results gets this far and is returned beside them under
  // "failure".
  py::list files;
  for (const ingest::FileResult& file : report.files) files.append(FileTuple(file));
  py::dict counts;
  // Every status gets a key, even with a count of 0. The cast relies on the statuses being
  // numbered from 0 without gaps, in the order report.counts uses.
  for (std::size_t i = 0; i < ingest::kFileStatusCount; ++i)
    counts[py::str(std::string(ingest::FileStatusName(static_cast<ingest::FileStatus>(i))))] =
        report.counts[i];
  py::dict result;
  result["scope"] = PathText(report.scope);
  // An empty path becomes None. Both branches are wrapped in py::object because the conditional
  // needs one common type.
  result["manifest_path"] = report.manifestPath.empty() ? py::object(py::none())
                                                       : py::object(PathText(report.manifestPath));
  result["failure"] = report.failure.empty() ? py::object(py::none())
                                             : py::object(PathText(report.failure));
  result["files"] = files;
  result["counts"] = counts;
  result["succeeded"] = report.Succeeded();
  return result;
}

}  // namespace

// No argument has a default, so the Python callers pass each one, with None for no progress
// callback. The py::arg names must stay in the order of the C++ parameters, as they are matched by
// position.
void BindIngest(py::module_& module) {
  module.def("offload", &OffloadBinding, py::arg("source"), py::arg("destinations"),
             py::arg("hashes"), py::arg("progress"), py::arg("authors"), py::arg("location"),
             py::arg("comment"), "See keoutil.offload.");
  module.def("mhl_verify", &VerifyBinding, py::arg("path"), py::arg("progress"),
             "See keoutil.mhl.verify.");
}

}  // namespace KEO::Python
