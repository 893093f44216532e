#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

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

// The real application started with its log (standard error) on a pipe, on
// Qt's offscreen platform unless another is named. Ending it sends SIGTERM,
// reads the log on so that the application never blocks on a full pipe while
// it quits, and waits for its end.
class LaunchedApp {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LaunchedApp(const std::string& binary, const char* platform = "offscreen") {
    ::setenv("QT_QPA_PLATFORM", platform, 1);
    ::setenv("PELVARO_LOG", "info", 1);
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

}  // namespace pelvaro::bench
