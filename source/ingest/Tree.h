// A folder tree listed by its bytes: every name exactly as the system holds
// it, at any depth (each folder opened from its parent's descriptor), links
// never followed.
//
//   TreeListing listing;
//   std::string error;
//   if (!ListTree("/media/card", IgnoreRules(), &listing, &error)) ... the root itself failed
//   for (const TreeEntry& entry : listing.entries) ... "CLIPS", "CLIPS/A001.MXF"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/IgnoreRules.h"

namespace KEO::Ingest {

enum class EntryKind { kFile, kFolder, kLink, kSpecial };

struct TreeEntry {
  std::string path;  // relative to the root, "/" separated, the name's own bytes
  EntryKind kind = EntryKind::kFile;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // since 1970, UTC
  std::uint32_t modifiedNanoseconds = 0;
};

// An entry that could not be listed or examined, with the system's reason.
struct TreeProblem {
  std::string path;  // "" for the root itself (a read that failed part way)
  std::string reason;  // strerror text: "Permission denied"
};

struct TreeListing {
  // Regular files and folders, a folder before everything below it, the
  // entries of each folder in byte order of their names.
  std::vector<TreeEntry> entries;
  // Links (to anything, dangling ones included) and FIFOs, sockets and
  // devices: listed, never opened or entered.
  std::vector<TreeEntry> skipped;
  std::vector<TreeProblem> problems;
};

// Lists everything below `root` that `rules` do not ignore (an ignored
// folder is not entered). False, with *error holding the system's reason
// (strerror text), when the root cannot be opened or read as a folder; a
// link given as the root is followed. A folder or entry below it that fails
// is a problem of the listing and the walk goes on; a folder listed in
// `entries` with a problem of its own path could not be read. One descriptor
// stays open per level of the current folder, so a tree deeper than the
// process may open files has problems ("Too many open files") at that depth.
bool ListTree(const std::string& root, const IgnoreRules& rules, TreeListing* listing,
              std::string* error);

}  // namespace KEO::Ingest
