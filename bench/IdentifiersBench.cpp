// The identifier of a 1 GiB file in the page cache: the library (through the
// reference host's digest) against the work that cannot be avoided, reading
// the same three 4 MiB blocks and hashing them with SHA-1 directly.
//
//   keo_bench_identifiers --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Set KEO_BENCH_FOLDER to put the 1 GiB file elsewhere than the system's
// temporary folder.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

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

void LibraryFileContent(benchmark::State& state) {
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
      if (KEO::GenerateUMIDFromFileContent(pathString.InArg(), &id) < 0)
        state.SkipWithError("GenerateUMIDFromFileContent failed");
      benchmark::DoNotOptimize(id);
    }
  }
  KEOTerminate();
  factory->Release();
}

// The same blocks by the same rules, without the library, the host or a
// buffer per call.
void DirectSha1(benchmark::State& state) {
  static const unsigned char kNamespace[16] = {0x02, 0xef, 0xb8, 0x37, 0xaf, 0x4f, 0x46, 0x61,
                                               0x86, 0xdc, 0x25, 0xcb, 0x51, 0x8c, 0xe4, 0xa6};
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

BENCHMARK(DirectSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryFileContent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
