/*
 * A watcher thread waits for the destructor's flag and ends the process if the limit passes first.
 */
#include "Pelvaro/Model/TeardownDeadline.h"

#include <cstdlib>

#include "Platform/Log.h"

namespace pelvaro {

TeardownDeadline::~TeardownDeadline() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  endedChanged_.notify_all();
}

void TeardownDeadline::arm(int status) {
  watcher_ = std::jthread([this, status] {
    std::unique_lock lock(mutex_);
    if (endedChanged_.wait_for(lock, limit_, [this] { return ended_; })) return;
    log::info("App", "Beendet, ohne auf laufende Arbeiten zu warten");
    // Runs no destructors or exit handlers, which could block on that work.
    std::_Exit(status);
  });
}

}  // namespace pelvaro
