#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "ModelFixture.h"
#include "Pelvaro/Model/TeardownDeadline.h"
#include "Platform/InstanceLock.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

enum class End { orderly, terminated, killed };

constexpr int kIndexNotOpened = 3;
constexpr int kNoLock = 4;

// How many ends in a row; PELVARO_INDEX_ENDS asks for more (the figure of
// record is 500).
int roundCount() {
  if (const char* asked = std::getenv("PELVARO_INDEX_ENDS")) return std::max(1, std::atoi(asked));
  return 60;
}

class IndexEndsTests : public testing::ModelTest {
 protected:
  // One run of the application as far as the index is concerned, in a child:
  // the start opens and migrates it (under the instance lock, as `main` does),
  // writes go on until the end, and the end is the application's own: the
  // writes asked land, the rest of the model gets its 200 ms and the process
  // ends. A termination signal ends it the same way, as the application's
  // handler closes its windows; the parent may also kill it outright.
  [[noreturn]] void runApplication(End end, int readyFd, unsigned seed) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);  // inherited by every thread started below
    auto lock = InstanceLock::acquire(dir_.path() / "Pelvaro.lock", 10s);
    if (!lock) ::_exit(kNoLock);
    auto library = makeLibrary();
    if (!library->index()) ::_exit(kIndexNotOpened);
    std::jthread writer([&library, seed](std::stop_token stop) {
      std::minstd_rand random(seed);
      while (!stop.stop_requested())
        library->index()->database().write([&](Connection& c) {
          c.execute("UPDATE assets SET hidden = 1 - hidden WHERE id = ?", {std::int64_t(random() % 200 + 1)});
        });
    });
    const char ready = 'r';
    if (::write(readyFd, &ready, 1) != 1) ::_exit(1);
    if (end == End::orderly) {
      std::this_thread::sleep_for(std::chrono::microseconds(seed % 30000));
    } else {
      int signal = 0;
      sigwait(&termination, &signal);
    }
    writer.request_stop();
    writer.join();
    TeardownDeadline teardown(200ms);
    library->organizing().finishWrites();
    teardown.arm(0);
    library.reset();
    lock.reset();
    ::_exit(0);
  }

  // What a reader opening the index meets, by SQLite's text; "ok" when it
  // read the photos.
  std::string readerOpens() {
    try {
      Connection reader(dir_.path() / "Index.sqlite", Connection::Mode::readOnly);
      reader.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets");
      return "ok";
    } catch (const DatabaseError& error) {
      const std::string text = error.what();
      return text.substr(0, text.find(" ("));
    }
  }
};

// Ends of every kind at any moment, with a reader opening the index all the
// while: the next start always opens the index, and it is always whole.
TEST_F(IndexEndsTests, TheNextStartAlwaysOpensAWholeIndex) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "forks a threaded process";
#endif
  {
    auto library = makeLibrary();
    addPhotos(*library, 200);
  }
  std::mt19937 random(66);
  std::map<std::string, int> readerSaw;
  const int rounds = roundCount();
  for (int round = 0; round < rounds; ++round) {
    const End end = static_cast<End>(round % 3);
    const unsigned seed = static_cast<unsigned>(random());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      runApplication(end, ready[1], seed);
    }
    ::close(ready[1]);
    // A kill may come at any moment of the start too.
    const auto wait = std::chrono::microseconds(random() % 40000);
    if (end == End::killed) {
      std::this_thread::sleep_for(wait);
      ::kill(child, SIGKILL);
    } else {
      pollfd started{ready[0], POLLIN, 0};
      ASSERT_EQ(::poll(&started, 1, 60000), 1) << "round " << round;
      if (end == End::terminated) {
        std::this_thread::sleep_for(wait);
        ::kill(child, SIGTERM);
      }
    }
    // A reader opens the index while the application ends and right after.
    std::atomic<bool> ended = false;
    std::jthread reader([&] {
      while (!ended) ++readerSaw[readerOpens()];
      ++readerSaw[readerOpens()];
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ended = true;
    reader.join();
    ::close(ready[0]);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && end != End::orderly) << "round " << round;
    }
    Connection check(dir_.path() / "Index.sqlite", Connection::Mode::readOnly);
    ASSERT_EQ(check.fetchOne<std::string>("PRAGMA integrity_check"), std::optional<std::string>("ok"))
        << "round " << round;
  }
  for (const auto& [text, count] : readerSaw) std::printf("reader: %s × %d\n", text.c_str(), count);
}

}  // namespace
}  // namespace pelvaro
