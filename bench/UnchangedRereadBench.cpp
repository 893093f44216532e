// Starting on, and re-reading ("Neu einlesen"), a synced folder in which
// nothing changed, through the real application: what that costs should grow
// with what changed, which is nothing, not with the library. Libraries of
// 20,000 and 100,000 photos in 100 subfolders (FirstPaintBench's synced home:
// the photos are small distinct JPEGs, each also the photo's thumbnail, and
// the index knows them all as done). Every repetition measures, in this order:
//   - empty: the CPU of starting on a library with one empty folder, until the
//     window is painted and the application has gone idle,
//   - start: the CPU of starting on the synced library until the sync at
//     launch has ended and the application has gone idle, minus `empty`,
//   - reread: the CPU of "Neu einlesen" (Ctrl+R) in that running application
//     until its sync has ended and the application has gone idle again,
//   - walk: the CPU of a bare walk of the same folder that stats every file
//     (nftw, not following links, so lstat), the median of three,
// and prints start / walk and reread / walk; at the end the median over the
// repetitions with the lowest and the highest (aim: at most 3).
//
// The application runs on an X server of its own (Xvfb), since the key for
// "Neu einlesen" cannot be sent to Qt's offscreen platform; xdotool sends it.
// It counts as idle once its CPU time (in clock ticks of 10 ms) has not grown
// for a second. One launch on each library before the repetitions makes the
// start a second start, as a user's is, and warms the file system's caches.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/UnchangedRereadBench
// The thumbnails are made once into $PELVARO_BENCH_DATA/first-paint-thumbnails
// (shared with FirstPaintBench). With PELVARO_BENCH_LOG set, the application's
// log goes to standard error, each line with the seconds since its start.
// With PELVARO_BENCH_HOME set, it makes the synced home of PELVARO_BENCH_PHOTOS
// photos (20,000) in that folder and ends, for profiling the application on it:
//   HOME=<that folder> QT_QPA_PLATFORM=offscreen perf record -g build/bench/src/Pelvaro/App/pelvaro

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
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

constexpr int kSubfolders = 100;
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kLimit = std::chrono::minutes(5);

// An X server of this run's own, on a display it picks itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    constexpr int kDisplayFD = 9;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], kDisplayFD);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(kDisplayFD);
    char* arguments[] = {
        const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), fd.data(),
        const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1600x1000x24"),
        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string number;
    char c;
    while (spawned == 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (spawned != 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// Follows a launched application's log and its CPU time.
class Follower {
 public:
  explicit Follower(LaunchedApp& app) : app_(app) {}

  // Reads the log until `accept` takes a line; throws with the log when none
  // came in time.
  void awaitLine(const std::function<bool(const std::string&)>& accept) {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
      for (auto line = nextLine(); line; line = nextLine())
        if (accept(*line)) return;
      readOn(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the application never told what was awaited; the log:\n" + log_);
  }

  // Waits until the status line has told a phase of a sync and then the count
  // of photos again.
  void awaitSyncEnd() {
    bool syncing = false;
    awaitLine([&](const std::string& line) {
      const auto status = line.find("Statuszeile: ");
      if (status == std::string::npos) return false;
      const auto text = line.substr(status + 13);
      const bool counting = !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
                            text.find(" Foto") != std::string::npos;
      if (!counting) syncing = true;
      return counting && syncing;
    });
  }

  // The application's CPU seconds once they stopped growing for kQuiet.
  double idleCpu() {
    double cpu = cpuSeconds(app_.pid());
    auto changed = Clock::now();
    const auto end = changed + kLimit;
    while (Clock::now() - changed < kQuiet) {
      if (Clock::now() > end) throw std::runtime_error("the application never went idle");
      readOn(std::chrono::milliseconds(50));
      while (nextLine()) {
      }
      const double now = cpuSeconds(app_.pid());
      if (now != cpu) {
        cpu = now;
        changed = Clock::now();
      }
    }
    return cpu;
  }

 private:
  void readOn(std::chrono::milliseconds timeout) {
    if (auto piece = app_.read(timeout)) pending_ += *piece;
  }

  std::optional<std::string> nextLine() {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (log_.size() < 100'000) log_ += line + "\n";
    if (std::getenv("PELVARO_BENCH_LOG"))
      std::fprintf(stderr, "%8.3f %s\n", std::chrono::duration<double>(Clock::now() - app_.start()).count(),
                   line.c_str());
    return line;
  }

  LaunchedApp& app_;
  std::string pending_, log_;
};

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

// The median CPU seconds of three bare walks of `folder` that stat every file.
double bareWalk(const fs::path& folder, std::int64_t count) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    gWalked = 0;
    const double start = threadCpuSeconds();
    if (::nftw(folder.c_str(), countWalked, 64, FTW_PHYS) != 0 || gWalked != count)
      throw std::runtime_error("the bare walk did not find every photo");
    times.push_back(threadCpuSeconds() - start);
  }
  std::ranges::sort(times);
  return times[1];
}

// The homes and the display, made once per run.
struct Setup {
  testing::TemporaryDirectory folder;
  VirtualDisplay display;
  fs::path empty = folder / "empty";
  std::map<std::int64_t, fs::path> libraries;

  Setup() {
    prepareSyncedFolderHome(empty, 0);
    ::setenv("DISPLAY", display.name().c_str(), 1);
  }

  static Setup& shared() {
    static Setup setup;
    return setup;
  }

  // The home of the synced library of `count` photos, launched once.
  const fs::path& library(std::int64_t count) {
    if (const auto found = libraries.find(count); found != libraries.end()) return found->second;
    const auto home = folder / std::to_string(count);
    prepareSyncedFolderHome(home, count, kSubfolders);
    useHome(home);
    LaunchedApp app(PELVARO_APP_BINARY, "xcb");
    Follower follow(app);
    follow.awaitSyncEnd();
    follow.idleCpu();
    return libraries.emplace(count, home).first->second;
  }
};

// CPU seconds of starting on the home until idle, and then (with `reread`) of
// "Neu einlesen" until idle.
struct Launch {
  double start = 0;
  double reread = 0;
};

Launch launch(const fs::path& home, const std::string& display, bool reread) {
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

// Each repetition's ratios by library size.
std::map<std::int64_t, std::vector<double>> gStartRatios, gRereadRatios;

void BM_UnchangedFolder(benchmark::State& state) {
  const auto count = static_cast<std::int64_t>(state.range(0));
  Launch empty, large;
  double walk = 0;
  try {
    auto& setup = Setup::shared();
    const auto& home = setup.library(count);
    for (auto _ : state) {
      empty = launch(setup.empty, setup.display.name(), false);
      large = launch(home, setup.display.name(), true);
      walk = bareWalk(home / "Bilder", count);
      state.SetIterationTime(large.start + large.reread);
    }
  } catch (const std::exception& error) {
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
    pelvaro::bench::prepareSyncedFolderHome(home, photos ? std::atoll(photos) : 20'000, pelvaro::bench::kSubfolders);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pelvaro::bench::printRatios("start beyond an empty library's", pelvaro::bench::gStartRatios);
  pelvaro::bench::printRatios("\"Neu einlesen\"", pelvaro::bench::gRereadRatios);
  return 0;
}
