// ASC MHL operations on a folder as it stands, copying nothing: create a new
// generation of its history (process "in-place"), verify its files against
// the history, find what is new or missing without hashing, and describe the
// generations. Each also runs on a stand-alone manifest file: its scope is
// the folder holding it, or the parent of an "ascmhl" folder holding it,
// unless one is given.
//
// Nothing here prints: each file's outcome reaches the caller as it is found
// and again in the report, in byte order of the paths.
//
//   InPlaceOptions options;
//   options.target = "/mnt/raid/A001";        // or ".../A001/ascmhl/0001_A001_....mhl"
//   InPlaceReport report = VerifyInPlace(options, onFile, onProgress);
//   report.Succeeded(), report.Count(FileStatus::kFailed), report.manifestPath
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/HashFormat.h"
#include "ingest/Manifest.h"

namespace KEO::Ingest {

enum class FileStatus : std::uint8_t {
  kRecorded,     // create: hashed and recorded as original, the history did not know it
  kVerified,     // hashed; matches the recorded hash
  kFailed,       // hashed; differs from the recorded hash
  kMissing,      // recorded, and no regular file at its path
  kNew,          // verify, diff: present and not recorded
  kNotRecorded,  // create: present, but its name cannot be held by a manifest
  kUnreadable,   // could not be listed, opened or read
  kSkipped,      // create: a link or special file, never opened
};
inline constexpr std::size_t kFileStatusCount = 8;

// "recorded", "verified", "failed", "missing", "new", "not-recorded",
// "unreadable", "skipped".
std::string_view FileStatusName(FileStatus status);

struct FileResult {
  std::string path;  // relative to the scope, "/" separated, the name's own bytes
  FileStatus status = FileStatus::kNew;
  // Why, where the status alone does not say: the system's reason for
  // kUnreadable, what stands at a missing file's path, why a name cannot be
  // recorded (kNotRecorded, and kNew of such a name).
  std::string message;
  std::uint64_t size = 0;
  HashValues hashes;    // computed now
  HashValues expected;  // recorded, for the formats compared (kVerified, kFailed)
};

struct InPlaceProgress {
  std::uint64_t filesDone = 0, filesTotal = 0;
  std::uint64_t bytesDone = 0, bytesTotal = 0;
  double seconds = 0;
};

using FileCallback = std::function<void(const FileResult&)>;
using InPlaceProgressCallback = std::function<void(const InPlaceProgress&)>;

struct InPlaceOptions {
  // A folder (the root of a managed folder) or a stand-alone manifest file.
  std::string target;
  // For a manifest file: the folder it covers, in place of the one derived
  // from where it lies. Refused with a folder target.
  std::string scope;
  // create: the formats every file is hashed with (a file the history knows
  // is also hashed with one of its recorded formats).
  HashFormatSet formats{HashFormat::kXxh64};
  // create: added to the ignore patterns in force (the history's, else the
  // defaults); the new manifest records them all.
  std::vector<std::string> ignorePatterns;
  // create: write a stand-alone manifest to this file instead of a new
  // generation; an existing file is never replaced.
  std::string output;
  // Tool, authors, location, comment; the date and host name are filled in
  // when left empty.
  CreatorInfo creator;
};

struct InPlaceReport {
  std::string scope;         // the folder whose files were examined
  std::string manifestPath;  // the generation or stand-alone manifest written; empty for none
  // Set when the operation could not run as a whole, or its manifest could
  // not be written: the path and the reason.
  std::string failure;
  std::vector<FileResult> files;  // in byte order of the paths
  std::array<std::uint64_t, kFileStatusCount> counts{};

  std::uint64_t Count(FileStatus status) const { return counts[static_cast<std::size_t>(status)]; }
  // No failure of the whole and no file failed, missing or unreadable.
  bool Succeeded() const;
};

// A new generation (or, with `output`, a stand-alone manifest) for every
// file of the folder not ignored: "original" hashes for files the history
// does not know, "verified" or "failed" for those it does, each folder's
// directory hashes and the root hash, of the files it records, where every
// file below could be read. A name a manifest cannot hold is reported and
// left out. The manifest is written even when a verification failed; it
// records the failure. The target must be a folder.
InPlaceReport CreateInPlace(const InPlaceOptions& options, const FileCallback& onFile,
                            const InPlaceProgressCallback& onProgress);

// Hashes every recorded file that is not ignored with the fastest format
// recorded for it: verified, failed, missing or unreadable; files present and
// not recorded are new. On a history the results are appended as a new
// generation (when any file was hashed); a stand-alone manifest is left as
// it is.
InPlaceReport VerifyInPlace(const InPlaceOptions& options, const FileCallback& onFile,
                            const InPlaceProgressCallback& onProgress);

// New and missing files (and what could not be listed), hashing nothing and
// writing nothing.
InPlaceReport DiffInPlace(const InPlaceOptions& options, const FileCallback& onFile);

// One generation of a history, or a stand-alone manifest (sequence 0).
struct GenerationSummary {
  std::uint64_t sequence = 0;
  std::string fileName;
  CreatorInfo creator;
  Process process = Process::kInPlace;
  std::uint64_t directories = 0;
  bool rootHash = false;
  // File records by their action: a record with any failed hash counts as
  // failed, else one with any verified hash as verified, else as original;
  // kNone counts records whose hashes carry no action.
  std::array<std::uint64_t, 4> files{};  // by HashAction

  std::uint64_t Files(HashAction action) const { return files[static_cast<std::size_t>(action)]; }
};

// The generations of the history of `target` (a folder), or the one
// stand-alone manifest it names; nullopt with *error naming the path when
// it cannot be read or the folder has no history.
std::optional<std::vector<GenerationSummary>> DescribeGenerations(const std::string& target,
                                                                  std::string* error);

}  // namespace KEO::Ingest
