// How a scan shares its work among its threads: the figures of keoutil
// scan's pipeline, which the Python module's scan runs by too, and the
// cutting of a folder's entries into batches that one thread examines at
// once, so that small files do not make the threads queue for the lock, and
// a large file is a batch of its own.
//
//   for (const EntryBatch& batch : CutIntoBatches(folder.entries)) ...
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keoutil {

// Entries listed and not yet taken, past which only the folder the output
// waits for is listed.
constexpr std::size_t kMaxWaitingEntries = 8192;
// Batches waiting to be examined, per thread, below which a thread lists
// the next folder rather than examine: enough listed ahead to keep every
// thread busy.
constexpr std::size_t kExamineAheadPerJob = 2;

struct EntryBatch {
  std::size_t first;
  std::size_t count;
};

// A batch ends at 32 entries, or once its files come to 1 MiB of reading,
// each counting no more than its three sampled blocks. `Entry` has
// Identifiable() and size.
template <class Entry>
std::vector<EntryBatch> CutIntoBatches(const std::vector<Entry>& entries) {
  constexpr std::size_t kBatchEntries = 32;
  constexpr std::uint64_t kBatchBytes = 1ull << 20;
  constexpr std::uint64_t kMostReadOfAFile = 3ull << 22;
  std::vector<EntryBatch> batches;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (batches.empty() || batches.back().count == kBatchEntries || bytes >= kBatchBytes) {
      batches.push_back({i, 0});
      bytes = 0;
    }
    ++batches.back().count;
    if (entries[i].Identifiable())
      bytes += std::min<std::uint64_t>(entries[i].size, kMostReadOfAFile);
  }
  return batches;
}

}  // namespace keoutil
