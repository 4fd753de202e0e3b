// Listing a folder of 100,000 entries with KEOVolume::GetFirstFile and
// GetNextFile (Windows matching and NTFS order, one host string per name),
// against std::filesystem::directory_iterator and a plain readdir loop over
// the same folder in the same run.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"

namespace {

constexpr int kEntries = 100000;
std::string gFolder;

// Card-like names in an order the file system does not keep sorted.
void MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "keo-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  gFolder = buffer.data();
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "/A%06d.MXF" : "/b%06d.wav",
                  (i * 7919) % kEntries);
    const int fd = open((gFolder + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
}

void BM_KEOVolumeListing(benchmark::State& state) {
  const KEO::KEOString root(reinterpret_cast<const unsigned char*>(gFolder.c_str()));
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
    if (count != kEntries + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_KEOVolumeListing)->Unit(benchmark::kMillisecond);

void BM_DirectoryIterator(benchmark::State& state) {
  for (auto _ : state) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(gFolder)) {
      benchmark::DoNotOptimize(entry.path().native().data());
      ++count;
    }
    if (count != kEntries) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirectoryIterator)->Unit(benchmark::kMillisecond);

void BM_ReaddirLoop(benchmark::State& state) {
  for (auto _ : state) {
    DIR* directory = opendir(gFolder.c_str());
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
      benchmark::DoNotOptimize(entry->d_name);
      ++count;
    }
    closedir(directory);
    if (count != kEntries + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReaddirLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeFolder();
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string logFolder = std::filesystem::temp_directory_path().string();
  if (KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0])) < 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  KEOTerminate();
  factory->Release();
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
  benchmark::Shutdown();
  return 0;
}
