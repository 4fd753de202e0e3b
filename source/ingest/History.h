// An ASC MHL history: the folder "ascmhl" at the root of a managed folder,
// its chain file "ascmhl_chain.xml" and the generations (manifests) it names,
// "0001_<folder>_<YYYY-MM-DD>_<HHMMSS>Z.mhl" and so on.
//
//   std::string error;
//   std::optional<History> history = History::Load("/mnt/backup/A001", &error);
//   if (const KnownFile* known = history->Find("Clips/A001.mov")) ... known->hashes
//   history->Append("/mnt/backup/A001", manifest, startTime, &error);
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/HashFormat.h"
#include "ingest/Manifest.h"

namespace KEO::Ingest {

inline constexpr std::string_view kHistoryFolderName = "ascmhl";
inline constexpr std::string_view kChainFileName = "ascmhl_chain.xml";

struct Generation {
  std::uint64_t sequence = 0;
  std::string fileName;  // within ascmhl/
  std::string c4;        // of the file's bytes, as the chain records and as read
  Manifest manifest;
};

// What a history knows of one file: the latest usable (original or
// verified) hash of each format, and the size and date of its latest record.
struct KnownFile {
  HashValues hashes;
  std::optional<std::uint64_t> size;
  std::string modificationDate;
  std::uint64_t generation = 0;  // of the latest record
};

class History {
 public:
  // Reads root/ascmhl: the chain and every generation it names, each
  // checked against its C4 id. A root without "ascmhl" has an empty history.
  // Fails (nullopt, *error naming the file and what is wrong) on a chain or
  // manifest that cannot be read or parsed, a generation that is missing or
  // whose bytes do not match the chain's C4 id, or a chain entry whose path
  // is not a plain file name inside ascmhl/. Links inside ascmhl/ are not
  // followed.
  static std::optional<History> Load(const std::string& root, std::string* error);

  bool Empty() const { return mGenerations.empty(); }
  const std::vector<Generation>& Generations() const { return mGenerations; }
  // nullptr when no generation records the file (renames followed through
  // previousPath).
  const KnownFile* Find(std::string_view path) const;
  // Every recorded file path, sorted.
  std::vector<std::string> RecordedFiles() const;
  // The ignore patterns in force: those of the latest generation.
  std::vector<std::string> IgnorePatterns() const;

  // "0003_A001_2024-01-31_134507Z.mhl": the next generation's name for the
  // managed folder's name and the operation's start.
  std::string NextGenerationFileName(std::string_view folderName, std::time_t start) const;

  // Writes `manifest` as the next generation under root/ascmhl (made when
  // missing), then the chain with it; each file under a temporary name,
  // synced, then renamed, and the folder synced, so a crash leaves the old
  // history or the new one. `folderName` is the managed folder's name for
  // the generation's file name. On success the generation is also in this
  // object; false with *error naming the path and the system's reason. A
  // manifest that would not read back (an unsafe path, a malformed hash or
  // date) is refused before anything is written, and so is an append when
  // the chain on disk is no longer the one this object read.
  bool Append(const std::string& root, std::string_view folderName, const Manifest& manifest,
              std::time_t start, std::string* error);

 private:
  void Index(const Generation& generation);

  std::vector<Generation> mGenerations;
  std::map<std::string, KnownFile, std::less<>> mFiles;
};

// A manifest outside a history, read as a file (size capped, links not
// followed for the last part).
bool LoadManifestFile(const std::string& path, Manifest* manifest, std::string* error);

}  // namespace KEO::Ingest
