#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TemporaryDirectory.h"

namespace pelvaro::bench {

// Prints the console report and, at the end, each candidate's throughput as a
// share of its floor measured in the same run (same thread count).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of name prefixes: (candidate, floor).
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) timePerItem_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [candidate, floor] : pairs_) {
      for (const auto& [name, time] : timePerItem_) {
        if (!name.starts_with(candidate)) continue;
        const std::string floorName = floor + name.substr(candidate.size());
        const auto found = timePerItem_.find(floorName);
        if (found == timePerItem_.end()) continue;
        std::printf("ratio %s : %s = %.2f of the floor's throughput\n", name.c_str(), floorName.c_str(),
                    found->second / time);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> timePerItem_;
};

// The main program of a benchmark: fills a scratch folder with `prepare`,
// registers the benchmarks, runs them and prints each candidate's throughput
// as a share of its floor.
inline int runComparison(int argc, char** argv, const std::function<void(const std::filesystem::path&)>& prepare,
                         const std::function<void()>& registerBenchmarks, std::string candidate, std::string floor) {
  benchmark::Initialize(&argc, argv);
  const testing::TemporaryDirectory folder;
  prepare(folder.path());
  registerBenchmarks();
  RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{std::move(candidate), std::move(floor)}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace pelvaro::bench
