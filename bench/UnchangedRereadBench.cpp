// Starting on, and re-reading ("Neu einlesen"), a synced folder in which
// nothing changed, through the real application: what that costs should grow
// with what changed, which is nothing, not with the library. Libraries of
// 20,000 and 100,000 small colour photos in 100 subfolders (FirstSyncBench's),
// in a home the application's own first sync made. Every repetition measures,
// in this order:
//   - empty: the CPU of starting on a library with one empty folder, until the
//     window is painted and the application has gone idle,
//   - start: the CPU of starting on the synced library until the sync at
//     launch has ended and the application has gone idle, minus `empty`,
//   - reread: the CPU of "Neu einlesen" (Ctrl+R) in that running application
//     until its sync has ended and the application has gone idle again,
//   - walk: the CPU of a bare walk of the same folder that stats every file
//     (nftw, not following links, so lstat): three walks before the empty
//     start, three between the two launches and three after the re-read, and
//     the median of the nine, since a shared machine's speed drifts over the
//     seconds of a repetition and a baseline taken at one end of it would
//     carry that drift into the ratio,
// and prints start / walk and reread / walk; at the end the median over the
// repetitions with the lowest and the highest (aim: at most 3). A failed
// repetition makes the program end with status 1.
//
// The application runs on an X server of its own (Xvfb), since the key for
// "Neu einlesen" cannot be sent to Qt's offscreen platform; xdotool sends it.
// It counts as idle once its CPU time (in clock ticks of 10 ms) has not grown
// for a second; the CPU then taken is read from the process's own CPU clock,
// to the nanosecond. The first sync that makes the home also warms the file
// system's caches; every measured start is a later one, as a user's is.
// Each launch ends as a user ends it: SIGTERM closes the window, and the
// application ends cleanly, leaving the record of a clean end in its thumbnail
// cache. Every measured start must find that record (else it fails), since a
// user's start after a clean end finds it too.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/release/bench/UnchangedRereadBench
// The photos are made once into $PELVARO_BENCH_DATA/FirstSync (shared with
// FirstSyncBench). With PELVARO_BENCH_LOG set, the application's
// log goes to standard error, each line with the seconds since its start.
// With PELVARO_BENCH_HOME set, it makes the synced home of PELVARO_BENCH_PHOTOS
// photos (20,000) in that folder and ends, for profiling the application on it:
//   HOME=<that folder> QT_QPA_PLATFORM=offscreen perf record -g build/bench/src/Pelvaro/App/pelvaro

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppLaunch.h"
#include "SyncedFolderHome.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kLimit = std::chrono::minutes(5);

// Follows a launched application's log and its CPU time.
class Follower {
 public:
  explicit Follower(LaunchedApp& app) : app_(app), lines_(app) {}

  // Reads the log until `accept` takes a line; throws with the log when none
  // came in time.
  void awaitLine(const std::function<bool(const std::string&)>& accept) {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end)
      if (accept(lines_.next(kLimit))) return;
    throw std::runtime_error("the application never told what was awaited");
  }

  void awaitSyncEnd() { lines_.awaitSyncEnd(); }

  // The application's CPU seconds once they stopped growing for kQuiet (in
  // clock ticks: a timer's wake-up is no work), read to the nanosecond.
  double idleCpu() {
    double cpu = cpuSeconds(app_.pid());
    auto changed = Clock::now();
    const auto end = changed + kLimit;
    while (Clock::now() - changed < kQuiet) {
      if (Clock::now() > end) throw std::runtime_error("the application never went idle");
      // Keeps the log flowing, so that the application never blocks on it.
      if (lines_.tryNext(std::chrono::milliseconds(50)))
        while (lines_.tryNext(std::chrono::milliseconds(0))) {
        }
      const double now = cpuSeconds(app_.pid());
      if (now != cpu) {
        cpu = now;
        changed = Clock::now();
      }
    }
    return preciseCpuSeconds(app_.pid());
  }

 private:
  LaunchedApp& app_;
  LogLines lines_;
};

// Whether the last run on `home` ended cleanly with its thumbnails on the disk.
bool endedCleanly(const fs::path& home) {
  return fs::exists(home / ".cache" / "Pelvaro" / "Thumbnails" / ".clean-end");
}

// Sends Ctrl+R to the application's window on `display`.
void askReread(const std::string& display) {
  const std::string command =
      "DISPLAY=" + display + " xdotool search --sync --onlyvisible --name '^Pelvaro$' windowfocus --sync key ctrl+r";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool could not send Ctrl+R");
}

std::int64_t gWalked = 0;

int countWalked(const char*, const struct stat*, int type, FTW*) {
  if (type == FTW_F) ++gWalked;
  return 0;
}

double threadCpuSeconds() {
  timespec time{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Adds the CPU seconds of three bare walks of `folder` that stat every file to `times`.
void walkBare(const fs::path& folder, std::int64_t count, std::vector<double>& times) {
  for (int i = 0; i < 3; ++i) {
    gWalked = 0;
    const double start = threadCpuSeconds();
    if (::nftw(folder.c_str(), countWalked, 64, FTW_PHYS) != 0 || gWalked != count)
      throw std::runtime_error("the bare walk did not find every photo");
    times.push_back(threadCpuSeconds() - start);
  }
}

// The homes and the display, made once per run.
struct Setup {
  testing::TemporaryDirectory folder;
  VirtualDisplay display{1600, 1000};
  fs::path empty = folder / "empty";
  struct Library {
    fs::path home;
    fs::path photos;
  };
  std::map<std::int64_t, Library> libraries;

  Setup() {
    prepareEmptyFolderHome(empty);
    ::setenv("DISPLAY", display.name().c_str(), 1);
  }

  static Setup& shared() {
    static Setup setup;
    return setup;
  }

  // The home of the synced library of `count` photos, launched once.
  const Library& library(std::int64_t count) {
    if (const auto found = libraries.find(count); found != libraries.end()) return found->second;
    const auto home = folder / std::to_string(count);
    const auto photos = colourPhotoFolder(count);
    firstSyncedHome(home, photos, PELVARO_APP_BINARY);
    return libraries.emplace(count, Library{home, photos}).first->second;
  }
};

// CPU seconds of starting on the home until idle, and then (with `reread`) of
// "Neu einlesen" until idle.
struct Launch {
  double start = 0;
  double reread = 0;
};

Launch launch(const fs::path& home, const std::string& display, bool reread) {
  if (reread && !endedCleanly(home)) throw std::runtime_error("the run before did not end cleanly");
  useHome(home);
  LaunchedApp app(PELVARO_APP_BINARY, "xcb");
  Follower follow(app);
  Launch result;
  if (!reread) {
    follow.awaitLine([](const std::string& line) { return line.find("Fenster gezeichnet") != std::string::npos; });
    result.start = follow.idleCpu();
    return result;
  }
  follow.awaitSyncEnd();
  result.start = follow.idleCpu();
  askReread(display);
  follow.awaitSyncEnd();
  result.reread = follow.idleCpu() - result.start;
  return result;
}

// Whether a repetition failed: the program then ends with status 1.
bool gFailed = false;

// Each repetition's ratios by library size.
std::map<std::int64_t, std::vector<double>> gStartRatios, gRereadRatios;

void BM_UnchangedFolder(benchmark::State& state) {
  const auto count = static_cast<std::int64_t>(state.range(0));
  Launch empty, large;
  double walk = 0;
  try {
    auto& setup = Setup::shared();
    const auto& library = setup.library(count);
    for (auto _ : state) {
      std::vector<double> walks;
      walkBare(library.photos, count, walks);
      empty = launch(setup.empty, setup.display.name(), false);
      walkBare(library.photos, count, walks);
      large = launch(library.home, setup.display.name(), true);
      walkBare(library.photos, count, walks);
      std::ranges::nth_element(walks, walks.begin() + walks.size() / 2);
      walk = walks[walks.size() / 2];
      state.SetIterationTime(large.start + large.reread);
    }
  } catch (const std::exception& error) {
    gFailed = true;
    state.SkipWithError(error.what());
    return;
  }
  const double start = large.start - empty.start;
  gStartRatios[count].push_back(start / walk);
  gRereadRatios[count].push_back(large.reread / walk);
  state.counters["photos"] = static_cast<double>(count);
  state.counters["empty_ms"] = 1000 * empty.start;
  state.counters["start_ms"] = 1000 * start;
  state.counters["reread_ms"] = 1000 * large.reread;
  state.counters["walk_ms"] = 1000 * walk;
  state.counters["start_ratio"] = start / walk;
  state.counters["reread_ratio"] = large.reread / walk;
}

BENCHMARK(BM_UnchangedFolder)
    ->ArgName("photos")
    ->Arg(20'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void printRatios(const char* what, const std::map<std::int64_t, std::vector<double>>& ratios) {
  for (auto [count, values] : ratios) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    std::printf("%lld photos: %s CPU : bare walk = %.2f (median of %zu; lowest %.2f, highest %.2f; aim: at most 3)\n",
                static_cast<long long>(count), what, median, values.size(), values.front(), values.back());
  }
}

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  // For profiling the application on its own: makes the synced home of
  // PELVARO_BENCH_PHOTOS photos in the folder PELVARO_BENCH_HOME and ends.
  if (const char* home = std::getenv("PELVARO_BENCH_HOME")) {
    const char* photos = std::getenv("PELVARO_BENCH_PHOTOS");
    pelvaro::bench::firstSyncedHome(home, pelvaro::bench::colourPhotoFolder(photos ? std::atoll(photos) : 20'000),
                                    PELVARO_APP_BINARY);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pelvaro::bench::printRatios("start beyond an empty library's", pelvaro::bench::gStartRatios);
  pelvaro::bench::printRatios("\"Neu einlesen\"", pelvaro::bench::gRereadRatios);
  if (pelvaro::bench::gFailed) std::printf("A repetition failed: no figure of this run counts.\n");
  return pelvaro::bench::gFailed ? 1 : 0;
}
