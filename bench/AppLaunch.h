#pragma once

#include <chrono>
#include <optional>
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

// The real application started offscreen with its log (standard error) on a
// pipe. Ending it sends SIGTERM, reads the log on so that the application never
// blocks on a full pipe while it quits, and waits for its end.
class LaunchedApp {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LaunchedApp(const std::string& binary) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
