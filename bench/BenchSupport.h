#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace pelvaro::bench {

// A scratch folder for one benchmark run, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelvaro-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

}  // namespace pelvaro::bench
