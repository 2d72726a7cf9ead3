#pragma once
// A console reporter that keeps what each benchmark measured, so that a bench can print its
// ratios against the baseline it ran in the same process once every run is done.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velquor::bench {

// What the runs measured, by benchmark name (as Google Benchmark names a run, options included).
struct KeptRuns {
  std::map<std::string, double> items_per_second;
  std::map<std::string, double> real_time;
};

class KeptRunsReporter : public benchmark::ConsoleReporter {
 public:
  explicit KeptRunsReporter(std::function<void(const KeptRuns&)> summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto name = run.benchmark_name();
      if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
        kept_.items_per_second[name] = it->second.value;
      }
      kept_.real_time[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(kept_);
  }

 private:
  std::function<void(const KeptRuns&)> summary_;
  KeptRuns kept_;
};

// The rate of one run, or 0 when it did not run (filtered out, failed).
inline double rate_of(const KeptRuns& runs, const std::string& name) {
  const auto it = runs.items_per_second.find(name);
  return it == runs.items_per_second.end() ? 0.0 : it->second;
}

}  // namespace velquor::bench
