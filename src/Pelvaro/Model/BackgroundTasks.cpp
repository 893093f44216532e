#include "Pelvaro/Model/BackgroundTasks.h"

namespace pelvaro {

BackgroundTasks::~BackgroundTasks() {
  *alive_ = false;
  for (auto& [id, thread] : threads_) thread.request_stop();
  threads_.clear();
}

void BackgroundTasks::run(Work work) {
  const auto id = next_++;
  threads_.emplace(
      id, std::jthread([this, id, work = std::move(work), alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
        auto continuation = work(stop);
        executor_.post([this, id, alive, continuation = std::move(continuation)] {
          const auto token = alive.lock();
          if (!token || !*token) return;
          // The thread has nothing left to do but return.
          threads_.erase(id);
          if (continuation) continuation();
        });
      }));
}

}  // namespace pelvaro
