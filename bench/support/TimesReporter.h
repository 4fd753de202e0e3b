// A console reporter that also keeps each benchmark's real time per
// iteration, so that a benchmark can print ratios measured in the same run.
// With repetitions the median stands for a benchmark: a neighbour's burst on
// a shared machine moves the mean of a few runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keobench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration)
        mSamples[run.run_name.str()].push_back(run.GetAdjustedRealTime() /
                                               benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        mSeconds[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Ran(const std::string& name) const { return mSeconds.count(name) != 0; }

  // Each repetition's real time per iteration in seconds, in the order run:
  // the spread behind the median.
  std::vector<double> Samples(const std::string& name) const {
    const auto found = mSamples.find(name);
    return found == mSamples.end() ? std::vector<double>() : found->second;
  }

  // `numerator`'s time over `denominator`'s; empty when either did not run.
  std::optional<double> Ratio(const std::string& numerator, const std::string& denominator) const {
    const auto a = mSeconds.find(numerator);
    const auto b = mSeconds.find(denominator);
    if (a == mSeconds.end() || b == mSeconds.end() || b->second <= 0) return std::nullopt;
    return a->second / b->second;
  }

 private:
  std::map<std::string, double> mSeconds;
  std::map<std::string, std::vector<double>> mSamples;
};

}  // namespace keobench
