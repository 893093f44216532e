#include "Pelvaro/Model/BackgroundTasks.h"

namespace pelvaro {

BackgroundPool::~BackgroundPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    threads = std::move(threads_);
  }
  wake_.notify_all();
  // Joined here: a thread ends once no work waits.
}

void BackgroundPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // An idle thread woken for an earlier job still counts as idle until it has
  // taken it: a new thread starts whenever more work waits than idle threads
  // will take.
  if (jobs_.size() > idle_ && threads_.size() < threadLimit_)
    threads_.emplace_back([this] { work(); });
  else
    wake_.notify_one();
}

void BackgroundPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [&] { return !jobs_.empty() || ending_; });
      --idle_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

BackgroundTasks::BackgroundTasks(MainExecutor& executor, BackgroundPool* pool, std::size_t ownThreads)
    : executor_(executor),
      ownPool_(pool ? nullptr : std::make_unique<BackgroundPool>(ownThreads)),
      pool_(pool ? *pool : *ownPool_) {}

BackgroundTasks::~BackgroundTasks() {
  *alive_ = false;
  {
    std::lock_guard lock(jobs_->mutex);
    jobs_->closed = true;
    for (auto& [id, stop] : jobs_->stops) stop.request_stop();
  }
  // Running work is not waited for, unless on the pool of our own, whose
  // destructor joins its threads after this.
}

void BackgroundTasks::stopAll() {
  std::lock_guard lock(jobs_->mutex);
  for (auto& [id, stop] : jobs_->stops) stop.request_stop();
}

void BackgroundTasks::stop(std::uint64_t job) {
  std::lock_guard lock(jobs_->mutex);
  if (const auto found = jobs_->stops.find(job); found != jobs_->stops.end()) found->second.request_stop();
}

std::uint64_t BackgroundTasks::run(Work work) {
  const auto id = next_++;
  {
    std::lock_guard lock(jobs_->mutex);
    jobs_->stops.emplace(id, std::stop_source());
  }
  ++unanswered_;
  // The work holds only the shared state, the executor and what it was given:
  // its owner may be gone before it ends.
  pool_.post(
      [this, &executor = executor_, id, jobs = jobs_, work = std::move(work), alive = std::weak_ptr<bool>(alive_)] {
        std::stop_token stop;
        {
          std::lock_guard lock(jobs->mutex);
          // The owner is gone or going: work not yet begun is dropped.
          if (jobs->closed) return;
          stop = jobs->stops.at(id).get_token();
        }
        auto continuation = work(stop);
        {
          std::lock_guard lock(jobs->mutex);
          jobs->stops.erase(id);
        }
        // `this` is used on the main thread only, and only while the owner lives.
        executor.post([this, alive, continuation = std::move(continuation)] {
          const auto token = alive.lock();
          if (!token || !*token) return;
          --unanswered_;
          if (continuation) continuation();
        });
      });
  return id;
}

}  // namespace pelvaro
