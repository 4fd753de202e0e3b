// Listing folders of 100,000 and 1,000,000 entries with
// KEOVolume::GetFirstFile and GetNextFile (Windows matching and NTFS order,
// one host string per name), against readdir with std::sort of the names,
// std::filesystem::directory_iterator and a plain readdir loop over the same
// folder in the same run.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"

namespace {

// The folder of `entries` card-like names, made at first use, in an order
// the file system does not keep sorted.
std::map<int, std::string> gFolders;

const std::string& Folder(int entries) {
  std::string& folder = gFolders[entries];
  if (!folder.empty()) return folder;
  std::string pattern = (std::filesystem::temp_directory_path() / "keo-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  folder = buffer.data();
  const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (top < 0) std::abort();
  // 7919 is prime, so the scrambled numbers cover every entry once.
  for (long long i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "A%07lld.MXF" : "b%07lld.wav", (i * 7919) % entries);
    const int fd = openat(top, name, O_CREAT | O_WRONLY, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  close(top);
  return folder;
}

int Entries(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_KEOVolumeListing(benchmark::State& state) {
  const int entries = Entries(state);
  const KEO::KEOString root(reinterpret_cast<const unsigned char*>(Folder(entries).c_str()));
  const KEO::KEOString all(reinterpret_cast<const unsigned char*>("*"));
  KEO::KEOVolume volume(root.InArg());
  for (auto _ : state) {
    tevUInt64 token = 0;
    int count = 0;
    for (ITEVString* name = volume.GetFirstFile(all.InArg(), token); name != nullptr;
         name = volume.GetNextFile(token)) {
      ++count;
      name->Release();
    }
    if (count != entries + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

// What a program does that wants the names in an order of its own.
void BM_ReaddirSort(benchmark::State& state) {
  const int entries = Entries(state);
  const std::string& folder = Folder(entries);
  for (auto _ : state) {
    DIR* directory = opendir(folder.c_str());
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
    closedir(directory);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
    if (names.size() != static_cast<std::size_t>(entries) + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_DirectoryIterator(benchmark::State& state) {
  const int entries = Entries(state);
  const std::string& folder = Folder(entries);
  for (auto _ : state) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      benchmark::DoNotOptimize(entry.path().native().data());
      ++count;
    }
    if (count != entries) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_ReaddirLoop(benchmark::State& state) {
  const int entries = Entries(state);
  const std::string& folder = Folder(entries);
  for (auto _ : state) {
    DIR* directory = opendir(folder.c_str());
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
      benchmark::DoNotOptimize(entry->d_name);
      ++count;
    }
    closedir(directory);
    if (count != entries + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_KEOVolumeListing)->Apply(Sizes);
BENCHMARK(BM_ReaddirSort)->Apply(Sizes);
BENCHMARK(BM_DirectoryIterator)->Apply(Sizes);
BENCHMARK(BM_ReaddirLoop)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string logFolder = std::filesystem::temp_directory_path().string();
  if (KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0])) < 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  KEOTerminate();
  factory->Release();
  std::error_code ignored;
  for (const auto& folder : gFolders) std::filesystem::remove_all(folder.second, ignored);
  benchmark::Shutdown();
  return 0;
}
