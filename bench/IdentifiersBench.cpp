// The identifier of a 1 GiB file: the library (through the reference host's
// digest) against the work that cannot be avoided, reading the same three
// 4 MiB blocks and hashing them with SHA-1 directly. Warm, with the file in
// the page cache, against plain pread + SHA-1; cold, with the file's pages
// dropped before each call (posix_fadvise DONTNEED, outside the timing),
// against pread + SHA-1 that asks for the three blocks ahead (posix_fadvise
// WILLNEED) as the library does. After the run it prints each
// ratio of the library's time to its peer's, measured in this run.
//
//   keo_bench_identifiers --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Set KEO_BENCH_FOLDER to put the 1 GiB file elsewhere than the system's
// temporary folder; it must be on a file system whose pages can be dropped
// (not tmpfs) for the cold runs to mean anything.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/TimesReporter.h"

namespace {

constexpr long long kFileSize = 1024LL * 1024 * 1024;
constexpr long long kBlock = 4 * 1024 * 1024;

// A 1 GiB file of real (non-hole) data, read once so that it sits in the
// page cache; removed at exit.
class BenchFile {
 public:
  BenchFile() {
    const char* folder = std::getenv("KEO_BENCH_FOLDER");
    mPath = (folder != nullptr ? std::filesystem::path(folder)
                               : std::filesystem::temp_directory_path()) /
            "keo-bench-identifiers.bin";
    std::vector<unsigned char> chunk(kBlock);
    std::FILE* out = std::fopen(mPath.c_str(), "wb");
    if (out == nullptr) return;
    for (long long at = 0; at < kFileSize; at += kBlock) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>((at + static_cast<long long>(i)) * 2654435761u >> 13);
      std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    // Written back, so that its pages can be dropped.
    ::fsync(fileno(out));
    std::fclose(out);
    std::FILE* in = std::fopen(mPath.c_str(), "rb");
    while (in != nullptr && std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {
    }
    if (in != nullptr) std::fclose(in);
  }
  ~BenchFile() {
    std::error_code ignored;
    std::filesystem::remove(mPath, ignored);
  }
  std::string Path() const { return mPath.string(); }

 private:
  std::filesystem::path mPath;
};

const BenchFile& File() {
  static BenchFile file;
  return file;
}

// Drops the file's pages from the page cache, outside the timing.
void DropPages(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0 || ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) != 0)
    state.SkipWithError("cannot drop the file's pages");
  if (descriptor >= 0) ::close(descriptor);
  state.ResumeTiming();
}

void LibraryFileContent(benchmark::State& state, bool cold) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  std::string logFolder = std::filesystem::temp_directory_path().string();
  if (KEOInitialize(factory, reinterpret_cast<unsigned char*>(&logFolder[0])) < 0) {
    state.SkipWithError("the library did not start");
    factory->Release();
    return;
  }
  {
    const std::string path = File().Path();
    KEO::KEOString pathString(reinterpret_cast<const unsigned char*>(path.c_str()));
    _aafUID_t id{};
    for (auto _ : state) {
      if (cold) DropPages(state, path);
      if (KEO::GenerateUMIDFromFileContent(pathString.InArg(), &id) < 0)
        state.SkipWithError("GenerateUMIDFromFileContent failed");
      benchmark::DoNotOptimize(id);
    }
  }
  KEOTerminate();
  factory->Release();
}

// The host's namespace identifier, which its digest hashes first.
const unsigned char kNamespace[16] = {0x02, 0xef, 0xb8, 0x37, 0xaf, 0x4f, 0x46, 0x61,
                                      0x86, 0xdc, 0x25, 0xcb, 0x51, 0x8c, 0xe4, 0xa6};

// The same blocks by the same rules, without the library, the host or a
// buffer per call, through stdio as the library reads.
void DirectSha1(benchmark::State& state) {
  const std::string path = File().Path();
  std::vector<unsigned char> buffer(kBlock);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    struct stat status;
    ::stat(path.c_str(), &status);
    const long long size = status.st_size;
    EVP_DigestInit_ex(sha, EVP_sha1(), nullptr);
    EVP_DigestUpdate(sha, kNamespace, sizeof kNamespace);
    EVP_DigestUpdate(sha, buffer.data(), std::fread(buffer.data(), 1, buffer.size(), in));
    ::fseeko(in, (size - kBlock) / 2, SEEK_SET);
    EVP_DigestUpdate(sha, buffer.data(), std::fread(buffer.data(), 1, buffer.size(), in));
    ::fseeko(in, -kBlock, SEEK_END);
    EVP_DigestUpdate(sha, buffer.data(), std::fread(buffer.data(), 1, buffer.size(), in));
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha, hash, &length);
    std::fclose(in);
    benchmark::DoNotOptimize(hash);
  }
  EVP_MD_CTX_free(sha);
}

// The same blocks with pread; `prefetch` asks for all three ahead, in order,
// before the first is read (asking for the later two alone queues them
// before the first and is slower).
void PreadSha1(benchmark::State& state, bool cold, bool prefetch) {
  const std::string path = File().Path();
  std::vector<unsigned char> buffer(kBlock);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  for (auto _ : state) {
    if (cold) DropPages(state, path);
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    struct stat status;
    ::fstat(descriptor, &status);
    const off_t size = status.st_size;
    const off_t blocks[] = {0, (size - kBlock) / 2, size - kBlock};
    if (prefetch)
      for (off_t at : blocks) ::posix_fadvise(descriptor, at, kBlock, POSIX_FADV_WILLNEED);
    EVP_DigestInit_ex(sha, EVP_sha1(), nullptr);
    EVP_DigestUpdate(sha, kNamespace, sizeof kNamespace);
    for (off_t at : blocks) {
      const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), at);
      EVP_DigestUpdate(sha, buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha, hash, &length);
    ::close(descriptor);
    benchmark::DoNotOptimize(hash);
  }
  EVP_MD_CTX_free(sha);
}

BENCHMARK(DirectSha1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PreadSha1, Warm, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryFileContent, Warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PreadSha1, ColdPrefetching, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PreadSha1, ColdPlain, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryFileContent, Cold, true)->Unit(benchmark::kMillisecond);

void Ratio(const keobench::TimesReporter& times, const char* what, const std::string& first,
           const std::string& second) {
  if (const auto ratio = times.Ratio(first, second)) std::printf("  %s %6.3fx\n", what, *ratio);
}

void PrintRatios(const keobench::TimesReporter& times) {
  std::printf("\ntime of the first over the second, measured in this run:\n");
  Ratio(times, "warm: library / pread + SHA-1                ", "LibraryFileContent/Warm",
        "PreadSha1/Warm");
  Ratio(times, "cold: library / prefetching pread + SHA-1    ", "LibraryFileContent/Cold",
        "PreadSha1/ColdPrefetching");
  Ratio(times, "cold: library / pread + SHA-1, no prefetch   ", "LibraryFileContent/Cold",
        "PreadSha1/ColdPlain");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  File();  // made before any timing
  keobench::TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  benchmark::Shutdown();
  return 0;
}
