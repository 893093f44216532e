// Launch of the real application on Qt's offscreen platform: the time from
// starting the binary to the first painted thumbnails with an index of 100,000
// photos, against the time to the first painted window with an empty index.
// Both are launched in every iteration, one after the other, and the ratio of
// the two sums is printed as `ratio`. Each launch ends with SIGTERM, the way a
// session end quits the application, before the next one starts.
//
//   build/bench/bench/FirstPaintBench
//   PELVARO_BENCH_PHOTOS=100000 (the default) sets the size of the large index.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "TemporaryDirectory.h"

extern char** environ;

namespace pelvaro {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Points the user folders of this process (and of the launched application)
// into `home`, as a fresh account has them.
void useHome(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// An index with one local folder (without its bookmark, so that no read of the
// folder starts) and `count` photos over ten years, every one with a
// thumbnail file: hard links to a few generated 256-pixel JPEGs, so that a
// hundred thousand of them cost no disk space.
void prepareHome(const std::filesystem::path& home, std::int64_t count) {
  useHome(home);
  auto database = PelvaroDatabase::open();
  AssetIndex index(database);
  const auto source = index.addSource(SourceKind::localFolder, "Bilder", (home / "Bilder").string(), std::nullopt);
  database->write([&](Connection& c) {
    std::mt19937_64 random(count);
    std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
    for (std::int64_t id = 1; id <= count; ++id)
      c.execute(
          "INSERT INTO assets (id, sourceID, remoteID, path, capturedAt, pixelWidth, pixelHeight, state) "
          "VALUES (?, ?, ?, ?, ?, 4032, 3024, 'thumbnailed')",
          {id, *source.id, "r" + std::to_string(id), "IMG_" + std::to_string(id) + ".jpg",
           dateFromMilliseconds(capture(random))});
  });
  database.reset();

  const auto thumbnails = ThumbnailCache::openThumbnails();
  // ext4 allows 65,000 links to one file.
  constexpr std::int64_t kLinksPerFile = 50'000;
  std::vector<std::filesystem::path> pictures;
  for (std::int64_t id = 1; id <= count; ++id) {
    const auto picture = static_cast<std::size_t>((id - 1) / kLinksPerFile);
    if (picture == pictures.size()) {
      pictures.push_back(home / ("picture-" + std::to_string(picture) + ".jpg"));
      testing::writeFile(pictures.back(), testing::makePatternJPEG(256, 192, static_cast<unsigned>(picture)));
    }
    const auto file = thumbnails.fileOf(id);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_hard_link(pictures[picture], file);
  }
}

// Starts the application with `home` and returns the time from the start to the
// log line holding `mark`; then quits it and waits for its end.
Milliseconds launch(const std::filesystem::path& home, const std::string& mark) {
  useHome(home);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("PELVARO_LOG", "info", 1);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  const std::string binary = PELVARO_APP_BINARY;
  char* arguments[] = {const_cast<char*>(binary.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) throw std::runtime_error("the application did not start: " + binary);

  std::optional<Milliseconds> found;
  std::string output;
  char buffer[4096];
  pollfd wait{pipe[0], POLLIN, 0};
  while (!found && ::poll(&wait, 1, 60'000) > 0) {
    const auto read = ::read(pipe[0], buffer, sizeof buffer);
    if (read <= 0) break;
    output.append(buffer, static_cast<std::size_t>(read));
    if (output.find(mark) != std::string::npos) found = Clock::now() - start;
  }
  ::kill(pid, SIGTERM);
  // Read on, so that the application never blocks on a full pipe while it ends.
  while (::read(pipe[0], buffer, sizeof buffer) > 0) {
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!found) throw std::runtime_error("\"" + mark + "\" never came; the log:\n" + output);
  return *found;
}

// The two homes, made once per run.
struct Homes {
  Homes() : count(std::getenv("PELVARO_BENCH_PHOTOS") ? std::atoll(std::getenv("PELVARO_BENCH_PHOTOS")) : 100'000) {
    prepareHome(empty, 0);
    prepareHome(large, count);
  }

  testing::TemporaryDirectory folder;
  std::filesystem::path empty = folder / "empty";
  std::filesystem::path large = folder / "large";
  std::int64_t count;

  static Homes& shared() {
    static Homes homes;
    return homes;
  }
};

void FirstPaint(benchmark::State& state) {
  auto& homes = Homes::shared();
  Milliseconds empty{0}, large{0};
  try {
    for (auto _ : state) {
      empty += launch(homes.empty, "Fenster gezeichnet");
      const auto time = launch(homes.large, "Erste Vorschaubilder gezeichnet");
      large += time;
      state.SetIterationTime(std::chrono::duration<double>(time).count());
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["photos"] = static_cast<double>(homes.count);
  state.counters["emptyMs"] = empty.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = large / empty;
}

BENCHMARK(FirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
