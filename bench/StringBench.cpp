// KEOString over the reference host against ICU's u_strFromUTF8 on the same
// text: a KEOString made from UTF-8 and asked for its UTF-16 text (the
// object made, the text checked and kept, converted once, the object
// freed), against ICU converting into a buffer made once. Texts: ASCII, and
// mixed text (mostly Latin words with accents, Greek, Cyrillic, CJK and
// Hangul words and an emoji now and then; about 60 % of the bytes ASCII),
// of 64 bytes, 4 KiB and 1 MiB. Each of the host's Unicode kernel sets runs
// the KEOString side once. Also GetUTF16String on a string that already
// exists, once as it is (the copy is kept) and once after its own UTF-8
// storage was handed out (so every call converts again and compares).
// After the run it prints each time ratio (ours over ICU's, above 1 is
// slower), measured in this run; with --benchmark_repetitions, of the
// medians.

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/TimesReporter.h"

namespace {

constexpr std::size_t kSizes[] = {64, 4 << 10, 1 << 20};
const char* const kKinds[] = {"ascii", "mixed"};

// `size` bytes of text of one kind, cut at a character boundary and filled
// up with spaces.
std::string MakeText(const std::string& kind, std::size_t size) {
  static const char* const kAsciiWords[] = {"clip", "reel", "media", "A001C003", "take", "card"};
  static const char* const kMixedWords[] = {
      "clip", "r\xC3\xA9" "el", "Gr\xC3\xBC\xC3\x9F" "e", "a\xC3\xB1o", "media", "take",
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",       // Greek
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",       // Cyrillic
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",                   // Japanese
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                   // Korean
      "A001C003", "card", "vid\xC3\xA9o", "sc\xC3\xA8ne", "caf\xC3\xA9"};
  std::mt19937 random(static_cast<unsigned>(size));
  std::string text;
  while (text.size() < size) {
    std::string word;
    if (kind == "ascii") {
      word = kAsciiWords[random() % std::size(kAsciiWords)];
    } else {
      word = random() % 40 == 0 ? "\xF0\x9F\x8E\xAC" : kMixedWords[random() % std::size(kMixedWords)];
    }
    if (text.size() + word.size() + 1 > size) break;
    text += word + ' ';
  }
  text.resize(size, ' ');
  return text;
}

const std::string& TextOf(const std::string& kind, std::size_t size) {
  static std::map<std::pair<std::string, std::size_t>, std::string> texts;
  std::string& text = texts[{kind, size}];
  if (text.empty()) text = MakeText(kind, size);
  return text;
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

std::u16string ICUConversion(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(&out[0], static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// The library started over the reference host for the whole run.
struct Library {
  Library() : factory(TEVCreateComponentFactory()) { KEOInitialize(factory); }
  ~Library() {
    KEOTerminate();
    factory->Release();
  }
  ITEVComponentFactory* factory;
};

void FromUTF8ThenUTF16(benchmark::State& state, const char* kernels, std::string kind,
                       std::size_t size) {
  if (!TEVUseUnicodeKernels(kernels)) {
    state.SkipWithError("kernels not run by this processor");
    return;
  }
  const std::string& text = TextOf(kind, size);
  {
    const KEO::KEOString check(Bytes(text));
    if (std::u16string(reinterpret_cast<const char16_t*>(check.GetUTF16String())) !=
        ICUConversion(text))
      state.SkipWithError("UTF-16 text differs from ICU's");
  }
  for (auto _ : state) {
    const KEO::KEOString string(Bytes(text));
    benchmark::DoNotOptimize(string.GetUTF16String());
  }
  TEVUseUnicodeKernels(nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void ICUFromUTF8(benchmark::State& state, std::string kind, std::size_t size) {
  const std::string& text = TextOf(kind, size);
  std::vector<UChar> out(size + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(size), &status);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void UTF16OfExisting(benchmark::State& state, std::string kind, bool ownStorageOut) {
  const std::string& text = TextOf(kind, 1 << 20);
  const KEO::KEOString string(Bytes(text));
  if (ownStorageOut) benchmark::DoNotOptimize(string.GetUTF8String());
  for (auto _ : state) benchmark::DoNotOptimize(string.GetUTF16String());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::string Name(const std::string& what, const std::string& kind, std::size_t size) {
  return what + "/" + kind + "/" + std::to_string(size);
}

const char* const kKernelSets[] = {"avx512", "avx2", "sse2", "portable"};

void Register() {
  for (const char* kind : kKinds) {
    for (std::size_t size : kSizes) {
      benchmark::RegisterBenchmark(Name("ICU", kind, size).c_str(), ICUFromUTF8, kind, size);
      benchmark::RegisterBenchmark(Name("KEOString", kind, size).c_str(), FromUTF8ThenUTF16,
                                   nullptr, kind, size);
      for (const char* set : kKernelSets)
        benchmark::RegisterBenchmark(Name(std::string("KEOString.") + set, kind, size).c_str(),
                                     FromUTF8ThenUTF16, set, kind, size);
    }
    benchmark::RegisterBenchmark((std::string("UTF16OfExisting/") + kind).c_str(),
                                 UTF16OfExisting, kind, false);
    benchmark::RegisterBenchmark((std::string("UTF16OfExistingOwnStorageOut/") + kind).c_str(),
                                 UTF16OfExisting, kind, true);
  }
}

void Print(const keobench::TimesReporter& times, const char* label, const std::string& ours,
           const std::string& icu) {
  if (const auto ratio = times.Ratio(ours, icu)) std::printf("  %s %.3f", label, *ratio);
}

void PrintRatios(const keobench::TimesReporter& times) {
  std::printf("\ntime of ours over ICU u_strFromUTF8's, measured in this run:\n");
  for (const char* kind : kKinds) {
    for (std::size_t size : kSizes) {
      const std::string icu = Name("ICU", kind, size);
      if (!times.Ran(icu)) continue;
      std::printf("  %s %8zu bytes:", kind, size);
      Print(times, "best", Name("KEOString", kind, size), icu);
      for (const char* set : kKernelSets)
        Print(times, set, Name(std::string("KEOString.") + set, kind, size), icu);
      std::printf("\n");
    }
    const std::string icu = Name("ICU", kind, 1 << 20);
    if (!times.Ran(icu)) continue;
    std::printf("  %s GetUTF16String of an existing 1 MiB string:", kind);
    Print(times, "kept copy", std::string("UTF16OfExisting/") + kind, icu);
    Print(times, "own storage out", std::string("UTF16OfExistingOwnStorageOut/") + kind, icu);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Library library;
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Unicode kernels chosen for this processor: %s\n", TEVUnicodeKernelsInUse());
  keobench::TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  benchmark::Shutdown();
  return 0;
}
