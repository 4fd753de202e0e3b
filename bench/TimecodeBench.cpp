// Timecode text to frame count per call: ConvertTCStringToFrames on UTF-8
// host strings against libavutil's timecode parser on the same texts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

#if defined(KEO_BENCH_WITH_AVUTIL)
extern "C" {
#include <libavutil/log.h>
#include <libavutil/timecode.h>
}
#endif

namespace {

// 30 fps; ';' marks drop-frame labels, as both parsers read them.
struct Timecode {
  const char* text;
  bool drop;
};

// Each flag agrees with the separator in its text: libavutil reads drop-frame from the ';' itself,
// while ConvertTCStringToFrames is handed the flag. A row where the two disagree would make
// SameFrames fail.
const Timecode kTimecodes[] = {
    {"00:00:00:00", false}, {"01:00:00;00", true},  {"10:59:59;29", true}, {"23:59:59:29", false},
    {"12:34:56;12", true},  {"00:09:59:15", false}, {"07:08:09;10", true}, {"19:01:00;02", true},
};
constexpr std::size_t kCount = sizeof kTimecodes / sizeof kTimecodes[0];

// Points at a vector local to main and is null outside its block. Held this way, the host strings
// are destroyed before KEOTerminate; a global vector would outlive the library. Entry i holds the
// text of kTimecodes[i].
std::vector<KEO::KEOString>* gStrings = nullptr;

void BM_ConvertTCStringToFrames(benchmark::State& state) {
  std::size_t next = 0;
  for (auto _ : state) {
    tevUInt32 frames = 0;
    KEO::ConvertTCStringToFrames((*gStrings)[next].InArg(), 30, kTimecodes[next].drop, frames);
    benchmark::DoNotOptimize(frames);
    // Wraps from index 7 back to 0, so the iterations cycle through the whole table in step with
    // gStrings.
    next = next + 1 == kCount ? 0 : next + 1;
  }
}
BENCHMARK(BM_ConvertTCStringToFrames);

#if defined(KEO_BENCH_WITH_AVUTIL)
void BM_AvTimecodeInitFromString(benchmark::State& state) {
  // libavutil accepts drop-frame labels only at multiples of 30000/1001, and rounds that rate to
  // 30 when it numbers frames, which matches the 30 given to ConvertTCStringToFrames.
  const AVRational rate = {30000, 1001};
  std::size_t next = 0;
  for (auto _ : state) {
    AVTimecode timecode;
    const int result =
        av_timecode_init_from_string(&timecode, rate, kTimecodes[next].text, nullptr);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(timecode.start);
    next = next + 1 == kCount ? 0 : next + 1;
  }
}
BENCHMARK(BM_AvTimecodeInitFromString);

// Both sides must count the same frames, or the comparison means nothing.
bool SameFrames() {
  av_log_set_level(AV_LOG_QUIET);
  for (std::size_t i = 0; i < kCount; ++i) {
    AVTimecode timecode;
    if (av_timecode_init_from_string(&timecode, AVRational{30000, 1001}, kTimecodes[i].text,
                                     nullptr) < 0)
      return false;
    tevUInt32 frames = 0;
    KEO::ConvertTCStringToFrames((*gStrings)[i].InArg(), 30, kTimecodes[i].drop, frames);
    // For example, 01:00:00;00 is 60 * 60 * 30 = 108000 labels less 2 for each of the 54 minutes
    // not divisible by ten, so 107892 frames.
    if (frames != static_cast<tevUInt32>(timecode.start)) {
      std::fprintf(stderr, "%s: %u frames, comparison %d\n", kTimecodes[i].text,
                   static_cast<unsigned>(frames), timecode.start);
      return false;
    }
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  // The process id keeps simultaneous runs out of each other's folder, which is removed at the
  // end.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error) /
                                       ("keo_bench_timecode." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder, error);
  std::string folderText = folder.string();
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  const tevInt32 started = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&folderText[0]));
  if (started < 0) {
    std::fprintf(stderr, "keo_bench_timecode: the library did not start (0x%08X)\n",
                 static_cast<unsigned>(started));
    return 1;
  }
  // The inner block ends the strings' lifetime before KEOTerminate and the factory's release.
  int status = 0;
  {
    std::vector<KEO::KEOString> strings;
    strings.reserve(kCount);
    for (const Timecode& timecode : kTimecodes)
      strings.emplace_back(reinterpret_cast<const unsigned char*>(timecode.text));
    gStrings = &strings;
#if defined(KEO_BENCH_WITH_AVUTIL)
    // A mismatch skips the benchmarks but still goes through the shutdown below, then exits with
    // 1.
    if (!SameFrames()) status = 1;
#endif
    if (status == 0) {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    gStrings = nullptr;
  }
  KEOTerminate();
  factory->Release();
  std::filesystem::remove_all(folder, error);
  return status;
}
