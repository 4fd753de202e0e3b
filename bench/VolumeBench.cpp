// Listing folders of 100,000 and 1,000,000 entries with
// KEOVolume::GetFirstFile and GetNextFile (Windows matching and NTFS order,
// one host string per name), against readdir with std::sort of the names,
// std::filesystem::directory_iterator and a plain readdir loop over the same
// folder in the same run. The second argument picks the names: 0 card names
// (ASCII), 1 names in Cyrillic, Greek, Georgian and kana, whose units go
// through the whole case table.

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

// Names from formats that each take a number, in an order the file system
// does not keep sorted.
const std::vector<const char*>& Formats(int script) {
  static const std::vector<const char*> kFormats[2] = {
      {"A%07lld.MXF", "b%07lld.wav"},
      {"\u041A\u043B\u0438\u043F%07lld.mxf", "\u03BA\u03BB\u03B9\u03C0%07lld.wav",
       "\u10D9\u10DA\u10D8\u10DE%07lld.mxf", "\u30AF\u30EA\u30C3\u30D7%07lld.wav"}};
  return kFormats[script];
}

// Each folder is made at first use.
std::map<std::pair<int, int>, std::string> gFolders;

const std::string& Folder(int entries, int script) {
  std::string& folder = gFolders[{entries, script}];
  if (!folder.empty()) return folder;
  std::string pattern = (std::filesystem::temp_directory_path() / "keo-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  folder = buffer.data();
  const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (top < 0) std::abort();
  const std::vector<const char*>& formats = Formats(script);
  // 7919 is prime, so the scrambled numbers cover every entry once.
  for (long long i = 0; i < entries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, formats[i % formats.size()], (i * 7919) % entries);
    const int fd = openat(top, name, O_CREAT | O_WRONLY, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  close(top);
  return folder;
}

const std::string& Folder(const benchmark::State& state) {
  return Folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

int Entries(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_KEOVolumeListing(benchmark::State& state) {
  const int entries = Entries(state);
  const KEO::KEOString root(reinterpret_cast<const unsigned char*>(Folder(state).c_str()));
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

// `visit(entry)` for each entry readdir gives, "." and ".." included; false
// when the folder cannot be opened.
template <class Visit>
bool ReadEachEntry(const std::string& folder, Visit visit) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return false;
  while (const dirent* entry = readdir(directory)) visit(*entry);
  closedir(directory);
  return true;
}

// What a program does that wants the names in an order of its own.
void BM_ReaddirSort(benchmark::State& state) {
  const int entries = Entries(state);
  const std::string& folder = Folder(state);
  for (auto _ : state) {
    std::vector<std::string> names;
    if (!ReadEachEntry(folder, [&](const dirent& entry) { names.emplace_back(entry.d_name); })) {
      state.SkipWithError("cannot open the folder");
      break;
    }
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
    if (names.size() != static_cast<std::size_t>(entries) + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_DirectoryIterator(benchmark::State& state) {
  const int entries = Entries(state);
  const std::string& folder = Folder(state);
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
  const std::string& folder = Folder(state);
  for (auto _ : state) {
    int count = 0;
    if (!ReadEachEntry(folder, [&](const dirent& entry) {
          benchmark::DoNotOptimize(entry.d_name);
          ++count;
        })) {
      state.SkipWithError("cannot open the folder");
      break;
    }
    if (count != entries + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);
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
