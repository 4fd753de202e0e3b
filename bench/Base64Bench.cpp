// Base64 encoding and decoding through the library's interface against
// OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on the same data, with memcpy
// of the same bytes as the limit. After the run it prints each ratio of the
// library's speed to OpenSSL's, measured in this run.
//
// Decoding through UTF8toOpaque includes what the interface does beyond the
// codec: measuring the text, allocating length + 1 bytes, copying the text
// into them and freeing the buffer afterwards. EVP_DecodeBlock writes into
// a buffer made once.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOBase64.h"

namespace {

std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::mt19937_64 generator(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// The data and its base64 text (zero-terminated) for one size.
struct Sample {
  explicit Sample(std::size_t size) : data(RandomBytes(size)), text(size / 3 * 4 + 5, 0) {
    const int length = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length) + 1);
  }
  std::size_t TextLength() const { return text.size() - 1; }
  std::vector<unsigned char> data;
  std::vector<unsigned char> text;
};

const Sample& SampleOf(std::size_t size) {
  static std::map<std::size_t, Sample> samples;
  auto found = samples.find(size);
  if (found == samples.end()) found = samples.emplace(size, Sample(size)).first;
  return found->second;
}

void EncodeKEO(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> out(sample.TextLength());
  for (auto _ : state) {
    tevUInt32 count = static_cast<tevUInt32>(out.size());
    if (KEO::UTF8fromOpaque(sample.data.data(), static_cast<tevUInt32>(sample.data.size()),
                            out.data(), count) != S_OK)
      state.SkipWithError("UTF8fromOpaque failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), sample.text.data(), out.size()) != 0)
    state.SkipWithError("encoded text differs from OpenSSL's");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

void EncodeOpenSSL(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> out(sample.TextLength() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(out.data(), sample.data.data(), static_cast<int>(sample.data.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

// Checks once, outside the timing, that UTF8toOpaque gives back the data.
bool DecodesBack(const Sample& sample) {
  unsigned char* data = nullptr;
  tevUInt32 count = 0;
  if (KEO::UTF8toOpaque(sample.text.data(), data, count) != S_OK) return false;
  const bool same = count == sample.data.size() &&
                    std::memcmp(data, sample.data.data(), sample.data.size()) == 0;
  ::operator delete(data);
  return same;
}

void DecodeKEO(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  if (!DecodesBack(sample)) state.SkipWithError("UTF8toOpaque does not give back the data");
  for (auto _ : state) {
    unsigned char* data = nullptr;
    tevUInt32 count = 0;
    benchmark::DoNotOptimize(KEO::UTF8toOpaque(sample.text.data(), data, count));
    benchmark::DoNotOptimize(data);
    ::operator delete(data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

void DecodeOpenSSL(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> out(sample.TextLength());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), sample.text.data(),
                                             static_cast<int>(sample.TextLength())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

// OpenSSL with the work UTF8toOpaque's interface adds: a new buffer of the
// text's length + 1 for every text.
void DecodeOpenSSLNewBuffer(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char* out = static_cast<unsigned char*>(::operator new(sample.text.size()));
    benchmark::DoNotOptimize(
        EVP_DecodeBlock(out, sample.text.data(), static_cast<int>(sample.TextLength())));
    benchmark::ClobberMemory();
    ::operator delete(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

void Memcpy(benchmark::State& state) {
  const Sample& sample = SampleOf(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> out(sample.data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), sample.data.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

constexpr std::int64_t kSizes[] = {1 << 10, 1 << 20, 64 << 20};

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : kSizes) benchmark->Arg(size);
}

BENCHMARK(EncodeKEO)->Apply(Sizes);
BENCHMARK(EncodeOpenSSL)->Apply(Sizes);
BENCHMARK(DecodeKEO)->Apply(Sizes);
BENCHMARK(DecodeOpenSSL)->Apply(Sizes);
BENCHMARK(DecodeOpenSSLNewBuffer)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) mSeconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nspeed of the first over the second, measured in this run:\n");
    for (std::int64_t size : kSizes) {
      const std::string arg = "/" + std::to_string(size);
      Ratio("encode KEO    / OpenSSL           ", "EncodeKEO" + arg, "EncodeOpenSSL" + arg, size);
      Ratio("decode KEO    / OpenSSL           ", "DecodeKEO" + arg, "DecodeOpenSSL" + arg, size);
      Ratio("decode KEO    / OpenSSL new buffer", "DecodeKEO" + arg,
            "DecodeOpenSSLNewBuffer" + arg, size);
      Ratio("memcpy        / encode KEO        ", "Memcpy" + arg, "EncodeKEO" + arg, size);
      Ratio("memcpy        / decode KEO        ", "Memcpy" + arg, "DecodeKEO" + arg, size);
    }
  }

 private:
  // Speed of `first` over `second`: the second's time over the first's.
  void Ratio(const char* what, const std::string& first, const std::string& second,
             std::int64_t size) const {
    const auto a = mSeconds.find(first);
    const auto b = mSeconds.find(second);
    if (a == mSeconds.end() || b == mSeconds.end() || a->second <= 0) return;
    std::printf("  %s %9s bytes: %6.2fx\n", what, std::to_string(size).c_str(),
                b->second / a->second);
  }

  std::map<std::string, double> mSeconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
