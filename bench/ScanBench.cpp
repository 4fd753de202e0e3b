// keoutil scan over a folder of many large files, with one job and with
// four: the same walk and output, the identifiers computed on one thread or
// on four.
//
//   keo_bench_scan --benchmark_repetitions=3
// The files are sparse (64 MiB each, holes read back as zeros), so that the
// folder costs no disk; every file still has its three 4 MiB blocks read and
// hashed. Set KEO_BENCH_FOLDER to put the folder elsewhere than the system's
// temporary folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr int kFiles = 48;
constexpr std::uintmax_t kFileSize = 64ull * 1024 * 1024;

class BenchFolder {
 public:
  BenchFolder() {
    const char* folder = std::getenv("KEO_BENCH_FOLDER");
    mPath = (folder != nullptr ? std::filesystem::path(folder)
                               : std::filesystem::temp_directory_path()) /
            "keo-bench-scan";
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
    std::filesystem::create_directories(mPath, error);
    for (int i = 0; i < kFiles && !error; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "CLIP%04d.MXF", i);
      const std::filesystem::path file = mPath / name;
      std::FILE* out = std::fopen(file.c_str(), "wb");
      if (out == nullptr) return;
      // One distinct byte at the start makes each file's identifier its own.
      std::fputc(i, out);
      std::fclose(out);
      std::filesystem::resize_file(file, kFileSize, error);
    }
    mReady = !error;
  }
  ~BenchFolder() {
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
  }
  bool Ready() const { return mReady; }
  const std::filesystem::path& Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
  bool mReady = false;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

void BM_ScanJobs(benchmark::State& state) {
  if (!Folder().Ready()) {
    state.SkipWithError("cannot write the bench folder");
    return;
  }
  const std::string command = std::string("\"") + KEO_BENCH_KEOUTIL + "\" scan \"" +
                              Folder().Path().string() + "\" --jobs " +
                              std::to_string(state.range(0)) + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("keoutil scan failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ScanJobs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
