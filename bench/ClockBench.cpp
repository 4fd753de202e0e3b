// TimeStringNow per call, against a plain stamp made from the system's UTC
// clock (clock_gettime, gmtime_r, snprintf) in the same run.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "KEOUtilLib/KEOClock.h"

namespace {

void BM_TimeStringNow(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    KEO::TimeStringNow(text);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_TimeStringNow);

void BM_PlainUtcStamp(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    gmtime_r(&now.tv_sec, &fields);
    char buffer[64];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%d/%02d/%02d %02d:%02d:%02d.%03d",
                      fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                      fields.tm_min, fields.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    text.assign(buffer, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PlainUtcStamp);

}  // namespace

BENCHMARK_MAIN();
