#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace pelvaro::testing {

// Makes the folder `name` in `parent` (a test's private temporary folder) that
// every other user may enter and read but not write, and lets them through
// `parent` to it.
inline std::filesystem::path folderReadableByOthers(const std::filesystem::path& parent, const std::string& name) {
  namespace fs = std::filesystem;
  fs::permissions(parent, fs::perms::others_exec, fs::perm_options::add);
  const auto folder = parent / name;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

// Runs `work` in a forked child as the user "nobody" (65534), so that
// permission errors happen also when the tests run as root, and returns the
// text it produced; an exception in the child gives "exception: " and its text.
// The child only writes to the pipe and exits: no test assertions inside.
inline std::string runAsUnprivilegedUser(const std::function<std::string()>& work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string result;
    if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0)
      result = "setgroups failed";
    else if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      result = "setuid failed";
    else {
      try {
        result = work();
      } catch (const std::exception& error) {
        result = std::string("exception: ") + error.what();
      } catch (...) {
        result = "exception";
      }
    }
    std::size_t written = 0;
    while (written < result.size()) {
      const auto n = ::write(pipeEnds[1], result.data() + written, result.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[512];
  while (true) {
    const auto n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return output;
}

}  // namespace pelvaro::testing
