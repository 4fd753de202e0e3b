// Base64 encoding and decoding: each codec this processor runs (portable,
// AVX2, AVX-512 VBMI), on its own and through the interface with that codec
// forced by the test switch, against OpenSSL's EVP_EncodeBlock /
// EVP_DecodeBlock on the same data, with memcpy of the same bytes as the
// limit. After the run it prints the ratios, measured in this run.
//
// Decoding through UTF8toOpaque includes what the interface does beyond the
// codec: measuring the text (the codec's scan), allocating length + 1 bytes
// and freeing the buffer afterwards. The codec and EVP_DecodeBlock write into a buffer made
// once. The string form of UTF8fromOpaque writes into a new string each time.
//
//   keo_bench_base64 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true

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
#include "KEOUtilLib/internal/KEOBase64Codec.h"
#include "support/TimesReporter.h"

namespace {

using KEO::detail::Base64Codec;

// The size is also the seed, so each size gives the same bytes in every run, and results from
// separate runs rest on the same data.
std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::mt19937_64 generator(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// The data and its base64 text (zero-terminated) for one size.
struct Sample {
  // Base64 makes 4 characters of each started group of 3 bytes, and EVP_EncodeBlock adds a zero.
  // For 1024 bytes, 1024 / 3 * 4 + 5 = 1369, exactly the 1368 characters and the zero; a multiple
  // of 3 leaves 4 bytes to spare.
  explicit Sample(std::size_t size) : data(RandomBytes(size)), text(size / 3 * 4 + 5, 0) {
    const int length = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(size));
    // The returned length leaves out the zero, so one more byte is kept: strlen and UTF8toOpaque
    // both rely on the text ending there.
    text.resize(static_cast<std::size_t>(length) + 1);
  }
  std::size_t TextLength() const { return text.size() - 1; }
  std::vector<unsigned char> data;
  std::vector<unsigned char> text;
};

// Makes the sample on first use for a size and shares it between the benchmarks, so all of them
// work on identical bytes. The returned reference stays good while other sizes are added, because
// std::map does not move its elements. Callers fetch it before their timed loop, which keeps its
// making out of the times.
const Sample& SampleOf(benchmark::State& state) {
  static std::map<std::size_t, Sample> samples;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto found = samples.find(size);
  if (found == samples.end()) found = samples.emplace(size, Sample(size)).first;
  return found->second;
}

// Counts the raw bytes, not the base64 characters, in both directions, so that encoding, decoding
// and memcpy speeds can be compared directly.
void CountBytes(benchmark::State& state, const Sample& sample) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.data.size()));
}

void CodecEncode(benchmark::State& state, Base64Codec codec) {
  const Sample& sample = SampleOf(state);
  std::vector<unsigned char> out(sample.TextLength());
  for (auto _ : state) {
    codec.encode(sample.data.data(), sample.data.size(), out.data());
    // Together these two make the compiler treat the output as read, so it cannot drop the writes
    // of a pass whose result nobody uses.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Checked once after the loop, outside the timing. Each pass writes the same buffer from the
  // same input, so what is left there is the last pass's result.
  if (std::memcmp(out.data(), sample.text.data(), out.size()) != 0)
    state.SkipWithError("encoded text differs from OpenSSL's");
  CountBytes(state, sample);
}

void CodecDecode(benchmark::State& state, Base64Codec codec) {
  const Sample& sample = SampleOf(state);
  std::vector<unsigned char> out(sample.TextLength());
  std::size_t decoded = 0;
  for (auto _ : state) {
    decoded = codec.decode(sample.text.data(), sample.TextLength(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The length is compared first, so memcmp runs only when the count equals the data's size and
  // cannot read past the data.
  if (decoded != sample.data.size() ||
      std::memcmp(out.data(), sample.data.data(), decoded) != 0)
    state.SkipWithError("decoded bytes differ from the data");
  CountBytes(state, sample);
}

// The codec on the zero-terminated text measured by strlen first, as
// UTF8toOpaque must measure before it can allocate: the interface made of
// the plain codec, which the codec's own scan (finding where decoding stops
// while it measures) improves on.
void CodecDecodeMeasured(benchmark::State& state, Base64Codec codec) {
  const Sample& sample = SampleOf(state);
  std::vector<unsigned char> out(sample.TextLength());
  for (auto _ : state) {
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(sample.text.data()));
    benchmark::DoNotOptimize(codec.decode(sample.text.data(), length, out.data()));
    benchmark::ClobberMemory();
  }
  CountBytes(state, sample);
}

// Through the interface, with `codec` forced for the run.
class Forced {
 public:
  // Must be made before the timed loop and live to the end of the function, so that the interface
  // calls in the loop and in the check after it use the same codec. The destructor hands the
  // switch nullptr, so that one benchmark's choice is not carried into the next.
  Forced(benchmark::State& state, const Base64Codec& codec) {
    if (!KEO::detail::ForceBase64Codec(codec.name)) state.SkipWithError("codec not available");
  }
  ~Forced() { KEO::detail::ForceBase64Codec(nullptr); }
  Forced(const Forced&) = delete;
  Forced& operator=(const Forced&) = delete;
};

void FromOpaqueString(benchmark::State& state, Base64Codec codec) {
  const Forced forced(state, codec);
  const Sample& sample = SampleOf(state);
  std::string text;
  for (auto _ : state) {
    std::string made;
    if (KEO::UTF8fromOpaque(sample.data.data(), static_cast<tevUInt32>(sample.data.size()),
                            made) != S_OK)
      state.SkipWithError("UTF8fromOpaque failed");
    benchmark::DoNotOptimize(made.data());
    // Keeps the newest text for the check after the loop. The previous text moves into `made` and
    // is freed at the end of the pass, so the timing includes one string made and, from the second
    // pass on, one full string freed.
    text.swap(made);
  }
  if (text.size() != sample.TextLength() ||
      std::memcmp(text.data(), sample.text.data(), text.size()) != 0)
    state.SkipWithError("encoded text differs from OpenSSL's");
  CountBytes(state, sample);
}

void ToOpaque(benchmark::State& state, Base64Codec codec) {
  const Forced forced(state, codec);
  const Sample& sample = SampleOf(state);
  bool same = true;
  for (auto _ : state) {
    unsigned char* data = nullptr;
    tevUInt32 count = 0;
    benchmark::DoNotOptimize(KEO::UTF8toOpaque(sample.text.data(), data, count));
    benchmark::DoNotOptimize(data);
    // Only the count is compared here, which costs next to nothing; comparing the bytes would add
    // a pass over the data to the time. One mismatch keeps `same` false for good.
    same = same && count == sample.data.size();
    ::operator delete(data);
  }
  unsigned char* data = nullptr;
  tevUInt32 count = 0;
  // One more call outside the timing checks status, count and bytes, in that order. If an earlier
  // check failed the call is skipped and `data` stays null, which operator delete accepts.
  same = same && KEO::UTF8toOpaque(sample.text.data(), data, count) == S_OK &&
         count == sample.data.size() && std::memcmp(data, sample.data.data(), count) == 0;
  ::operator delete(data);
  if (!same) state.SkipWithError("UTF8toOpaque does not give back the data");
  CountBytes(state, sample);
}

void EncodeOpenSSL(benchmark::State& state) {
  const Sample& sample = SampleOf(state);
  // One byte more than the codec's buffer, for the zero that EVP_EncodeBlock writes after the
  // text.
  std::vector<unsigned char> out(sample.TextLength() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(out.data(), sample.data.data(), static_cast<int>(sample.data.size())));
    benchmark::ClobberMemory();
  }
  CountBytes(state, sample);
}

void DecodeOpenSSL(benchmark::State& state) {
  const Sample& sample = SampleOf(state);
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes: the
  // 1368 characters for 1024 bytes give 1026. A buffer as long as the text holds that easily.
  std::vector<unsigned char> out(sample.TextLength());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), sample.text.data(),
                                             static_cast<int>(sample.TextLength())));
    benchmark::ClobberMemory();
  }
  CountBytes(state, sample);
}

void Memcpy(benchmark::State& state) {
  const Sample& sample = SampleOf(state);
  std::vector<unsigned char> out(sample.data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), sample.data.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CountBytes(state, sample);
}

// Used for registering and again for printing, so the names looked up match those that ran. Each
// size leaves a remainder of 1 when divided by 3, so each text ends in two padding characters.
constexpr std::int64_t kSizes[] = {1 << 10, 64 << 10, 1 << 20};

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : kSizes) benchmark->Arg(size);
}

std::vector<Base64Codec> Codecs() {
  std::size_t count = 0;
  const Base64Codec* codecs = KEO::detail::Base64Codecs(&count);
  return std::vector<Base64Codec>(codecs, codecs + count);
}

// Per codec: "Encode/avx2", "Decode/avx2", "DecodeMeasured/avx2",
// "FromOpaqueString/avx2", "ToOpaque/avx2".
void RegisterCodecs() {
  using Run = void (*)(benchmark::State&, Base64Codec);
  static const struct {
    const char* name;
    Run run;
  } kRuns[] = {{"Encode", CodecEncode},
               {"Decode", CodecDecode},
               {"DecodeMeasured", CodecDecodeMeasured},
               {"FromOpaqueString", FromOpaqueString},
               {"ToOpaque", ToOpaque}};
  // The codec is passed by value and kept with the registered benchmark, since the vector from
  // Codecs() is gone when this loop ends, before anything runs.
  for (const Base64Codec& codec : Codecs())
    for (const auto& run : kRuns)
      benchmark::RegisterBenchmark((std::string(run.name) + "/" + codec.name).c_str(), run.run,
                                   codec)
          ->Apply(Sizes);
  benchmark::RegisterBenchmark("Encode/OpenSSL", EncodeOpenSSL)->Apply(Sizes);
  benchmark::RegisterBenchmark("Decode/OpenSSL", DecodeOpenSSL)->Apply(Sizes);
  benchmark::RegisterBenchmark("Memcpy", Memcpy)->Apply(Sizes);
}

// Prints nothing when there is no ratio to give, so a line can be absent from the table.
void Ratio(const keobench::TimesReporter& times, const char* what, const std::string& numerator,
           const std::string& denominator) {
  if (const auto ratio = times.Ratio(numerator, denominator)) std::printf("%s %7.2fx\n", what, *ratio);
}

void PrintRatios(const keobench::TimesReporter& times) {
  std::printf("\nratios measured in this run (speed: above 1 is faster; time: above 1 is slower):\n");
  for (std::int64_t size : kSizes) {
    // The library appends "/" and the argument to a benchmark's name, so the full name is, for
    // example, "Encode/avx2/1024", or "Encode/OpenSSL/1024" for the peer.
    const std::string arg = "/" + std::to_string(size);
    for (const Base64Codec& codec : Codecs()) {
      const std::string name = std::string("/") + codec.name;
      std::printf("  %s, %s bytes\n", codec.name, std::to_string(size).c_str());
      // For speeds the OpenSSL time goes on top: 900 ns against the codec's 100 ns prints 9.00x,
      // meaning faster. The time lines below put the measured side on top, so there a larger
      // number means slower.
      Ratio(times, "    encode speed, codec over OpenSSL           ", "Encode/OpenSSL" + arg,
            "Encode" + name + arg);
      Ratio(times, "    decode speed, codec over OpenSSL           ", "Decode/OpenSSL" + arg,
            "Decode" + name + arg);
      Ratio(times, "    time, UTF8toOpaque over the codec's decode ", "ToOpaque" + name + arg,
            "Decode" + name + arg);
      Ratio(times, "    time, UTF8toOpaque over strlen + decode    ", "ToOpaque" + name + arg,
            "DecodeMeasured" + name + arg);
      Ratio(times, "    time, string UTF8fromOpaque over the codec ", "FromOpaqueString" + name + arg,
            "Encode" + name + arg);
      Ratio(times, "    time, the codec's encode over memcpy       ", "Encode" + name + arg,
            "Memcpy" + arg);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the benchmark flags out of argv, so whatever remains is unknown and ends the
  // program before anything is registered or run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterCodecs();
  keobench::TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  benchmark::Shutdown();
  return 0;
}
