#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvaro::testing {

// A small file system (tmpfs) that fills up, for tests of what a full disk
// does, without touching the machine's mounts: a forked child mounts it in a
// mount namespace of its own over `mountPoint` (an empty folder of the test),
// and the test reaches it as "/proc/<child>/root/<mountPoint>", which is
// another file system than the test's own. The child lives until the object
// goes (or the test process ends), and the file system with it. Needs root or
// unprivileged user namespaces; `path()` is nothing where neither is there.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& mountPoint, std::uint64_t bytes) {
    std::filesystem::create_directories(mountPoint);
    const std::string point = std::filesystem::absolute(mountPoint).string();
    const std::string options = "size=" + std::to_string(bytes);
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // Only system calls from here on: the test process may have threads.
      ::close(ready[0]);
      ::close(hold[1]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      bool mounted = false;
      if (::geteuid() == 0) {
        mounted = ::unshare(CLONE_NEWNS) == 0;
      } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        mounted = writeFile("/proc/self/setgroups", "deny") && writeFile("/proc/self/uid_map", uidMap.c_str()) &&
                  writeFile("/proc/self/gid_map", gidMap.c_str());
      }
      mounted = mounted && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
      const char answer = mounted ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char ignored = 0;
      while (::read(hold[0], &ignored, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    if (child < 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      return;
    }
    child_ = child;
    hold_ = hold[1];
    char answer = 'n';
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (told && answer == 'y') path_ = "/proc/" + std::to_string(child) + "/root" + point;
  }

  ~SmallDisk() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) {
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
  }

  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // The small file system's root, or nothing when it could not be made.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  static bool writeFile(const char* file, const char* text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    return written;
  }

  pid_t child_ = -1;
  int hold_ = -1;
  std::optional<std::filesystem::path> path_;
};

}  // namespace pelvaro::testing
