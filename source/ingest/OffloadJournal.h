// The offload's record of what it has proven on one destination, so that a
// run that was killed is finished by the next without copying again.
//
// It lives beside the copy, DEST/.keoutil-offload-<name>.journal, outside the
// managed folder DEST/<name>, so it never becomes part of the data set. Text,
// one line per proven file, appended and synced after each batch's renames:
//
//   keoutil-offload-journal 1 <start, seconds since 1970>
//   <path, %-escaped> <size> <source mtime ns> <copy mtime ns> xxh64=<hash>,md5=<hash>
//   complete <generation file name, %-escaped>
//
// The last kind of line, written once the destination's generation is,
// says the destination is complete; a file line after it takes that back.
// A torn or malformed line is ignored (the file is then proven again), a
// journal whose first line is not the header is started anew. Internal to
// the ingest component.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/FileHandle.h"
#include "ingest/HashFormat.h"

namespace KEO::Ingest::detail {

struct JournalEntry {
  std::uint64_t size = 0;
  std::int64_t sourceModified = 0;  // nanoseconds since 1970
  std::int64_t copyModified = 0;    // as the destination holds it (its clock may be coarser)
  HashValues hashes;
};

class OffloadJournal {
 public:
  // ".keoutil-offload-<name>.journal", the name cut to stay within NAME_MAX.
  static std::string FileName(std::string_view folderName);

  // Opens the journal of `folderName` in the destination folder `folderFd`
  // (`folderPath` names it in messages): an earlier run's start and entries
  // are taken over, else a new journal starting at `start` is made durable.
  bool Open(int folderFd, const std::string& folderPath, std::string_view folderName,
            std::time_t start, std::string* error);

  bool Resumed() const { return mResumed; }
  std::time_t Start() const { return mStart; }
  const JournalEntry* Find(std::string_view path) const;
  // The generation named by the last line when it says "complete", else "".
  const std::string& CompleteGeneration() const { return mCompleteGeneration; }

  // Appends one line per entry in a single write, then fdatasync.
  bool Append(const std::vector<std::pair<std::string, JournalEntry>>& entries, std::string* error);
  // Says, durably, that the destination is complete with this generation.
  bool MarkComplete(const std::string& generationFileName, std::string* error);
  // Removes the journal and syncs its folder: every destination is complete.
  bool Remove(std::string* error);

 private:
  bool Create(std::time_t start, std::string* error);
  bool Read(std::string* error);
  bool WriteAll(const std::string& text, std::string* error);

  int mFolderFd = -1;
  std::string mFolderPath, mFileName;
  FileHandle mFile;
  bool mResumed = false;
  std::time_t mStart = 0;
  std::map<std::string, JournalEntry, std::less<>> mEntries;
  std::string mCompleteGeneration;
};

}  // namespace KEO::Ingest::detail
