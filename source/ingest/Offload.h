// keoutil offload's engine: copies a folder tree (a camera card) to several
// destinations at once and proves every copy before it takes its name.
//
// Each source file is read once; every destination is written from the same
// buffers while the chosen hashes are computed. A copy is written under a
// temporary name in its destination folder, made durable, read back from the
// medium (its cached pages dropped first), hashed and compared with the
// source's hash, and only then renamed to its final name (never replacing a
// file) and its folder synced. So no file under its final name ever differs
// from the source. When every file is proven on a destination, it gets an
// ASC MHL generation of process "transfer" (the source's history carried
// over first), written last.
//
//   OffloadOptions options;
//   options.source = "/media/card/A001";
//   options.destinations = {"/mnt/raid", "/mnt/shuttle"};
//   OffloadReport report = Offload(options, onEvent, onProgress);
//   report.Succeeded(), report.Verdict()   // "32 files, 2.0 GiB, verified on 2 of 2 destinations"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ingest/HashFormat.h"
#include "ingest/Manifest.h"

namespace KEO::Ingest {

struct OffloadOptions {
  std::string source;
  // Each receives <destination>/<last name of source>.
  std::vector<std::string> destinations;
  HashFormatSet formats{HashFormat::kXxh64};
  // Tool name and version, authors, location, comment; the date and host
  // name are the engine's own when left empty.
  CreatorInfo creator;
};

// What happened to one file or destination, as it happens.
struct OffloadEvent {
  enum class Kind {
    kFileProven,          // a copy on `destination` proven and renamed
    kFileAlreadyProven,   // found proven by an earlier run; not copied again
    kFileFailed,          // on `destination`: not given its final name
    kSourceFailed,        // the source file could not be read, or changed while copying
    kSkipped,             // a link or special file of the source: not copied
    kNotRecorded,         // copied and proven, but its name cannot be held by a manifest
    kHistoryFailed,       // a recorded hash in the source's history does not match
    kDestinationFailed,   // `destination` gave up; the others go on
    kManifestWritten,     // `destination`'s new generation, in `path`
  };
  Kind kind = Kind::kFileProven;
  std::string path;     // relative to the source (native bytes), or a manifest's path
  int destination = -1;  // index in OffloadOptions::destinations; -1 for the source
  std::string message;  // the reason, naming the path and the system's error
  std::uint64_t size = 0;
  HashValues hashes;    // the source's, for proven files
};

struct OffloadProgress {
  std::uint64_t filesDone = 0, filesTotal = 0;
  std::uint64_t bytesDone = 0, bytesTotal = 0;  // proven on every working destination
  double seconds = 0;
  // Bytes each destination has written and proven so far, to name the slowest.
  std::vector<std::uint64_t> bytesPerDestination;
};

struct DestinationResult {
  std::string target;  // <destination>/<last name of source>
  bool succeeded = false;
  std::string failure;       // why not, when not
  std::uint64_t filesProven = 0;
  std::string manifestPath;  // the generation written
};

struct OffloadReport {
  std::uint64_t files = 0;  // regular files of the source
  std::uint64_t bytes = 0;
  std::vector<DestinationResult> destinations;
  std::uint64_t sourceFailures = 0;
  std::uint64_t historyFailures = 0;
  std::uint64_t skipped = 0;
  std::uint64_t notRecorded = 0;
  std::string refusal;  // set when the arguments were refused and nothing was done

  // Every file proven on every destination and no history mismatch.
  bool Succeeded() const;
  // "32 files, 2.0 GiB, verified on 2 of 2 destinations"
  std::string Verdict() const;
};

// Refuses, before anything is written: a source that is not a folder, a
// destination that is not a folder, one inside the source or holding it, the
// same destination twice. nullopt when the arguments are fine.
std::optional<std::string> CheckOffloadArguments(const OffloadOptions& options);

OffloadReport Offload(const OffloadOptions& options,
                      const std::function<void(const OffloadEvent&)>& onEvent,
                      const std::function<void(const OffloadProgress&)>& onProgress);

}  // namespace KEO::Ingest
