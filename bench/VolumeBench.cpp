// Listing a folder of 100,000 entries with KEOVolume::GetFirstFile and
// GetNextFile (Windows matching and NTFS order, one host string per name),
// against std::filesystem::directory_iterator and a plain readdir loop over
// the same folder in the same run. Argument 0 is a folder of card names
// (ASCII), 1 one of names in Cyrillic, Greek, Georgian and kana, whose
// units go through the whole case table.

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
std::string gFolders[2];

// Names in an order the file system does not keep sorted, from formats that
// each take a number.
std::string MakeFolder(const std::vector<const char*>& formats) {
  std::string pattern = (std::filesystem::temp_directory_path() / "keo-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  const std::string folder = buffer.data();
  for (int i = 0; i < kEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, formats[i % formats.size()], (i * 7919) % kEntries);
    const int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  return folder;
}

void MakeFolders() {
  gFolders[0] = MakeFolder({"/A%06d.MXF", "/b%06d.wav"});
  gFolders[1] =
      MakeFolder({"/\u041A\u043B\u0438\u043F%06d.mxf", "/\u03BA\u03BB\u03B9\u03C0%06d.wav",
                  "/\u10D9\u10DA\u10D8\u10DE%06d.mxf", "/\u30AF\u30EA\u30C3\u30D7%06d.wav"});
}

void BM_KEOVolumeListing(benchmark::State& state) {
  const std::string& folder = gFolders[state.range(0)];
  const KEO::KEOString root(reinterpret_cast<const unsigned char*>(folder.c_str()));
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
BENCHMARK(BM_KEOVolumeListing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DirectoryIterator(benchmark::State& state) {
  const std::string& folder = gFolders[state.range(0)];
  for (auto _ : state) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      benchmark::DoNotOptimize(entry.path().native().data());
      ++count;
    }
    if (count != kEntries) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirectoryIterator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReaddirLoop(benchmark::State& state) {
  const std::string& folder = gFolders[state.range(0)];
  for (auto _ : state) {
    DIR* directory = opendir(folder.c_str());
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
BENCHMARK(BM_ReaddirLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeFolders();
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string logFolder = std::filesystem::temp_directory_path().string();
  if (KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0])) < 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  KEOTerminate();
  factory->Release();
  std::error_code ignored;
  for (const std::string& folder : gFolders) std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
