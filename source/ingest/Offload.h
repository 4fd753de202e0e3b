// keoutil offload's engine: copies a folder tree (a camera card) to several
// destinations at once and proves every copy before it takes its name.
//
// Each source file is read once; every destination is written from the same
// buffers while the chosen hashes are computed. A copy is written under a
// temporary name in its destination folder, made durable, read back from the
// medium (its cached pages dropped first), hashed and compared with the
// source's hash (in the fastest chosen format of the xxHash family, else in
// xxh3 computed beside the chosen ones), and only then renamed to its
// final name (never replacing a file) and its folder synced. So no file
// under its final name ever differs from the source. When every file is
// proven on a destination, it gets an ASC MHL generation of process
// "transfer" (the source's history carried over first), written last.
//
// Histories: each file the source's history knows is verified against it.
// A destination that already holds a history (a finished copy from an
// earlier offload) keeps it and gets the new generation appended, in which
// each file that history knows is verified, or failed when its hash
// differs, which fails the offload. Where the source has a history too, the
// destination's must extend it (the source's generations first, the same
// files with the same C4 ids); a destination whose history does not is
// refused, before anything is written to it, and the others go on.
//
// Resuming: each destination keeps a journal of the files it has proven,
// DEST/.keoutil-offload-<name>.journal, beside the managed folder and not in
// it, so that it never becomes part of the data set or of a manifest. It is
// appended and synced after each batch of renames; once the destination's
// generation is written it says, synced, that the destination is complete
// and with which generation. The journals are removed only at the end of a
// run in which every destination completed; after a failure or a kill each
// keeps its own. The same call then takes an earlier run's start (for the
// generation's name and date) and its proven files from it, removes the
// temporaries left in DEST/<name>, and copies only what was not proven; a
// file found under its final name that the journal does not know is hashed
// and compared instead, never replaced. A destination whose journal says it
// is complete, whose named generation is in its history and whose files are
// all under their final names at the journal's sizes and times is not
// touched: no copy, no new generation, its files reported already proven.
//
// The window left: a kill between the removals of the journals at the very
// end leaves some destinations complete without one. The next run takes
// each of those for a finished copy of an earlier offload: it reads every
// file there back, compares it with the source and appends a generation of
// the same hashes; the destinations that kept their journal are not touched.
// Every copy is then complete and proven, but those have one generation more
// than an uninterrupted run leaves.
//
// Callbacks: `onEvent` and `onProgress` are called on the calling thread
// only, one at a time, never together (the copy's threads queue their
// events), so they need no lock of their own. `onProgress` comes at most
// ten times a second, and once at the end. Either may be empty.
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
  // Computed for every file and recorded; a file the source's history knows
  // is also hashed in the formats recorded there, to verify it, and those
  // hashes are recorded too.
  HashFormatSet formats{HashFormat::kXxh64};
  // Tool name and version, authors, location, comment; the date and host
  // name are the engine's own when left empty.
  CreatorInfo creator;
};

// What happened to one file or destination, as it happens.
struct OffloadEvent {
  enum class Kind {
    kFileProven,          // a copy on `destination` proven and renamed
    kFileAlreadyProven,   // proven by an earlier run (its journal), or found under its
                          // final name and proven equal to the source: not copied again
    kFileFailed,          // on `destination`: not given its final name
    kSourceFailed,        // the source file could not be read, or changed while copying
    kSkipped,             // a link or special file of the source: not copied
    kNotRecorded,         // a file or folder copied and proven, but its name cannot be
                          // held by a manifest (nor by a directory hash)
    kHistoryFailed,       // a recorded hash does not match: in the source's history
                          // (destination -1), or in `destination`'s own
    kDestinationFailed,   // `destination` gave up; the others go on, and the copies it
                          // had written whole are still proven and kept there
    kManifestWritten,     // `destination`'s new generation, in `path` (or, when an earlier
                          // run completed the destination, the one it wrote)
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
  // Regular files copied: those of the source's ASC MHL history included,
  // ignored ones (.DS_Store, ...) and links or special files not.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<DestinationResult> destinations;
  std::uint64_t sourceFailures = 0;
  std::uint64_t historyFailures = 0;
  std::uint64_t skipped = 0;
  std::uint64_t notRecorded = 0;
  std::string refusal;  // set when the arguments were refused and nothing was done

  // Every file proven on every destination (each with its generation), no
  // source file failed and no history mismatch.
  bool Succeeded() const;
  // "32 files, 2.0 GiB, verified on 2 of 2 destinations"
  std::string Verdict() const;
};

// Refuses, before anything is written: a source that is not a folder, a
// destination that is not a folder, one inside the source or holding it, the
// same destination twice (the same folder by device and inode, whatever the
// path says), one inside another's DEST/<name>; no destination, no hash
// format. The message names the path. nullopt when the arguments are fine.
std::optional<std::string> CheckOffloadArguments(const OffloadOptions& options);

// Checks the arguments (a refusal in `refusal`, nothing done), loads the
// source's history (one that cannot be read is refused too), then copies.
// KEOUTIL_OFFLOAD_FAULT, read once per call, switches on the faults tests
// inject (see CopyPipeline.h); it is for tests only.
OffloadReport Offload(const OffloadOptions& options,
                      const std::function<void(const OffloadEvent&)>& onEvent,
                      const std::function<void(const OffloadProgress&)>& onProgress);

}  // namespace KEO::Ingest
