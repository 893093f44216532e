#include "Pelvaro/Model/BackgroundTasks.h"

namespace pelvaro {

BackgroundPool::~BackgroundPool() {
  std::vector<std::jthread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(jobs_);
    threads = std::move(threads_);
  }
  for (auto& thread : threads) thread.request_stop();
  // The threads end here, idle: their users have ended their own work.
}

void BackgroundPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < threadLimit_)
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  else
    wake_.notify_one();
}

void BackgroundPool::work(std::stop_token stop) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      const bool woken = wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
      --idle_;
      if (!woken) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

BackgroundTasks::BackgroundTasks(MainExecutor& executor, BackgroundPool* pool)
    : executor_(executor),
      ownPool_(pool ? nullptr : std::make_unique<BackgroundPool>(2)),
      pool_(pool ? *pool : *ownPool_) {}

BackgroundTasks::~BackgroundTasks() {
  *alive_ = false;
  std::unique_lock lock(jobs_->mutex);
  jobs_->closed = true;
  for (auto& [id, stop] : jobs_->stops) stop.request_stop();
  jobs_->ended.wait(lock, [&] { return jobs_->running == 0; });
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
  pool_.post([this, id, jobs = jobs_, work = std::move(work), alive = std::weak_ptr<bool>(alive_)] {
    std::stop_token stop;
    {
      std::lock_guard lock(jobs->mutex);
      // The owner is gone or going: work not yet begun is dropped.
      if (jobs->closed) return;
      stop = jobs->stops.at(id).get_token();
      ++jobs->running;
    }
    auto continuation = work(stop);
    executor_.post([this, alive, continuation = std::move(continuation)] {
      const auto token = alive.lock();
      if (!token || !*token) return;
      --unanswered_;
      if (continuation) continuation();
    });
    {
      std::lock_guard lock(jobs->mutex);
      jobs->stops.erase(id);
      --jobs->running;
    }
    jobs->ended.notify_all();
  });
  return id;
}

}  // namespace pelvaro
