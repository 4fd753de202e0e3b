// keoutil scan as a person runs it, against its comparisons in one run:
// - 10,000 small files in 100 folders, `scan --recursive --jobs 8` against
//   `find -type f -print0 | xargs -0 -P8 sha1sum` over the same tree;
// - 50 files of 64 MiB, `scan --jobs 8` against `scan --jobs 1`.
//
//   keo_bench_scan --benchmark_repetitions=3
// The large files are sparse (holes read back as zeros), so that the folder
// costs no disk; every file still has its three 4 MiB blocks read and
// hashed. Set KEO_BENCH_FOLDER to put the folders elsewhere than the
// system's temporary folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr int kLargeFiles = 50;
constexpr std::uintmax_t kLargeFileSize = 64ull * 1024 * 1024;
constexpr int kSmallFolders = 100;
constexpr int kSmallFilesPerFolder = 100;

bool WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

class BenchFolder {
 public:
  explicit BenchFolder(const char* name) {
    const char* folder = std::getenv("KEO_BENCH_FOLDER");
    mPath = (folder != nullptr ? std::filesystem::path(folder)
                               : std::filesystem::temp_directory_path()) /
            name;
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
    std::filesystem::create_directories(mPath, error);
  }
  ~BenchFolder() {
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
  }
  const std::filesystem::path& Path() const { return mPath; }
  bool ready = false;

 private:
  std::filesystem::path mPath;
};

BenchFolder& LargeFiles() {
  static BenchFolder folder("keo-bench-scan-large");
  static const bool made = [] {
    std::error_code error;
    for (int i = 0; i < kLargeFiles && !error; ++i) {
      const std::filesystem::path file = folder.Path() / ("CLIP" + std::to_string(1000 + i) + ".MXF");
      // One distinct byte at the start makes each file's identifier its own.
      if (!WriteFile(file, std::string(1, static_cast<char>(i)))) return false;
      std::filesystem::resize_file(file, kLargeFileSize, error);
    }
    return !error;
  }();
  folder.ready = made;
  return folder;
}

BenchFolder& SmallFiles() {
  static BenchFolder folder("keo-bench-scan-small");
  static const bool made = [] {
    std::error_code error;
    for (int f = 0; f < kSmallFolders; ++f) {
      const std::filesystem::path sub = folder.Path() / ("REEL" + std::to_string(100 + f));
      std::filesystem::create_directories(sub, error);
      for (int i = 0; i < kSmallFilesPerFolder; ++i)
        if (!WriteFile(sub / ("C" + std::to_string(1000 + i) + ".MXF"),
                       "clip " + std::to_string(f) + " " + std::to_string(i) + "\n"))
          return false;
    }
    return !error;
  }();
  folder.ready = made;
  return folder;
}

void RunCommand(benchmark::State& state, const BenchFolder& folder, const std::string& command,
                int files) {
  if (!folder.ready) {
    state.SkipWithError("cannot write the bench folder");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * files);
}

std::string Scan(const BenchFolder& folder, const std::string& options) {
  return std::string("\"") + KEO_BENCH_KEOUTIL + "\" scan \"" + folder.Path().string() + "\" " +
         options + " >/dev/null";
}

void BM_ScanLargeFiles(benchmark::State& state) {
  BenchFolder& folder = LargeFiles();
  RunCommand(state, folder, Scan(folder, "--jobs " + std::to_string(state.range(0))), kLargeFiles);
}
BENCHMARK(BM_ScanLargeFiles)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanSmallFiles(benchmark::State& state) {
  BenchFolder& folder = SmallFiles();
  RunCommand(state, folder, Scan(folder, "--recursive --jobs 8"),
             kSmallFolders * kSmallFilesPerFolder);
}
BENCHMARK(BM_ScanSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The comparison: the same files found and hashed by the usual tools.
void BM_FindXargsSha1sumSmallFiles(benchmark::State& state) {
  BenchFolder& folder = SmallFiles();
  RunCommand(state, folder,
             "find \"" + folder.Path().string() +
                 "\" -type f -print0 | xargs -0 -P8 sha1sum >/dev/null",
             kSmallFolders * kSmallFilesPerFolder);
}
BENCHMARK(BM_FindXargsSha1sumSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
