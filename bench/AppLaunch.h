#pragma once

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelvaro::bench {

// Points the user folders of this process (and of the applications it
// launches) into `home`, as a fresh account has them.
inline void useHome(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// CPU seconds (user and system) the process (or the thread whose stat file is
// given) has used so far, in clock ticks (10 ms).
inline double cpuSeconds(pid_t pid, const std::string& statFile = {}) {
  std::ifstream in(statFile.empty() ? "/proc/" + std::to_string(pid) + "/stat" : statFile);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU seconds (user and system) of the process and all its threads, ended
// ones too, to the nanosecond: for a figure that is the difference of two
// readings, where clock ticks would add up to 20 ms of rounding.
inline double preciseCpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec time{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0)
    throw std::runtime_error("no CPU clock of process " + std::to_string(pid));
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// A value of the process's /proc status in megabytes ("VmRSS", "VmHWM").
inline double statusMB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

// The real application started on Qt's `platform` (offscreen, or "xcb" on the
// display of DISPLAY) with its log (standard error) at `logLevel` on a pipe.
// Ending it sends SIGTERM, reads the log on so that the application never
// blocks on a full pipe while it quits, and waits for its end.
class LaunchedApp {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LaunchedApp(const std::string& binary, const char* platform = "offscreen", const char* logLevel = "info") {
    ::setenv("QT_QPA_PLATFORM", platform, 1);
    ::setenv("PELVARO_LOG", logLevel, 1);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    char* arguments[] = {const_cast<char*>(binary.c_str()), nullptr};
    start_ = Clock::now();
    const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output_ = pipe[0];
    if (spawned != 0) {
      ::close(output_);
      throw std::runtime_error("the application did not start: " + binary);
    }
  }
  LaunchedApp(const LaunchedApp&) = delete;
  LaunchedApp& operator=(const LaunchedApp&) = delete;

  ~LaunchedApp() {
    ::kill(pid_, SIGTERM);
    char buffer[4096];
    while (::read(output_, buffer, sizeof buffer) > 0) {
    }
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // The next piece of the log; nothing once the log ended or `timeout` passed
  // without a word.
  std::optional<std::string> read(std::chrono::milliseconds timeout) {
    pollfd wait{output_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const auto read = ::read(output_, buffer, sizeof buffer);
    if (read <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(read));
  }

  pid_t pid() const { return pid_; }
  Clock::time_point start() const { return start_; }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  Clock::time_point start_;
};

// A launched application's log, line by line. With PELVARO_BENCH_LOG set, each
// line also goes to standard error with the seconds since the launch.
class LogLines {
 public:
  explicit LogLines(LaunchedApp& app) : app_(app) {}

  // The next line; fails when the log ends or stays silent for `limit`.
  std::string next(std::chrono::milliseconds limit) {
    if (auto line = tryNext(limit)) return *line;
    throw std::runtime_error("the application fell silent; its log:\n" + kept_);
  }

  // The next line; nothing when the log ends or stays silent for `limit`.
  std::optional<std::string> tryNext(std::chrono::milliseconds limit) {
    while (true) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (kept_.size() < 100'000) kept_ += line + "\n";
        if (echo_)
          std::fprintf(stderr, "%8.3f %s\n",
                       std::chrono::duration<double>(LaunchedApp::Clock::now() - app_.start()).count(), line.c_str());
        return line;
      }
      const auto piece = app_.read(limit);
      if (!piece) return std::nullopt;
      pending_ += *piece;
    }
  }

  // Reads on until a line holds `text`.
  void await(const std::string& text) {
    while (next(std::chrono::minutes(5)).find(text) == std::string::npos) {
    }
  }

  // Reads on until the launch sync has ended: the status line counts the
  // photos ("12.345 Fotos") again after a line about the sync.
  void awaitSyncEnd() {
    bool syncing = false;
    while (true) {
      const auto line = next(std::chrono::minutes(5));
      const auto status = line.find("Statuszeile: ");
      if (status == std::string::npos) continue;
      const auto text = line.substr(status + 13);
      const bool counting = !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
                            text.find(" Foto") != std::string::npos;
      if (!counting) syncing = true;
      if (counting && syncing) return;
    }
  }

 private:
  LaunchedApp& app_;
  std::string pending_;
  std::string kept_;
  const bool echo_ = std::getenv("PELVARO_BENCH_LOG") != nullptr;
};

// A virtual X server (Xvfb) of one screen, for the process and the programs it
// starts (DISPLAY points to it while it runs); ended with SIGTERM.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("no pipe");
    // The server writes its display number to this descriptor once it takes clients.
    const std::string descriptor = std::to_string(pipe[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string program = "Xvfb";
    std::vector<std::string> words{program, "-displayfd", descriptor, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> arguments;
    for (auto& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string number;
    char c;
    while (spawned == 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (spawned != 0 || number.empty()) {
      if (spawned == 0) end();
      throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() { end(); }

  // The display's name, ":<number>".
  const std::string& name() const { return name_; }

 private:
  void end() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid_ = 0;
  std::string name_;
};

// Runs `words` (a program found on PATH and its arguments) and returns what it
// wrote to standard output, or nothing when it could not start or failed.
inline std::optional<std::string> programOutput(std::vector<std::string> words) {
  std::vector<char*> arguments;
  for (auto& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char buffer[1024];
  for (ssize_t read; spawned == 0 && (read = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(read));
  ::close(pipe[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace pelvaro::bench
