#include "Platform/Concurrency.h"

#include <pthread.h>

#include <thread>
#include <vector>

namespace pelvaro::keptthreads {
namespace {

// The most idle threads kept at once; one more that runs out of work ends.
constexpr std::size_t kMostIdle = 32;

// One thread waiting for work: the slot lives on the thread's own stack and is
// listed as idle only while the thread waits on it.
struct Slot {
  std::function<void()> work;
  std::condition_variable handed;
};

struct Threads {
  std::mutex mutex;
  std::vector<Slot*> idle;
};

// Never destroyed: a thread still waiting at the process's end must find its
// lock in place. A child made by fork() has none of the parent's threads, so
// it starts over with a list of its own (the parent's lock may have been held).
std::atomic<Threads*>& current() {
  static std::atomic<Threads*> threads = [] {
    ::pthread_atfork(nullptr, nullptr, [] { current().store(new Threads); });
    return new Threads;
  }();
  return threads;
}

void serve(Threads& threads, std::function<void()> work) {
  Slot slot;
  for (;;) {
    work();
    work = nullptr;
    std::unique_lock lock(threads.mutex);
    if (threads.idle.size() >= kMostIdle) return;
    threads.idle.push_back(&slot);
    slot.handed.wait_for(lock, idleTime, [&] { return slot.work != nullptr; });
    if (!slot.work) {
      std::erase(threads.idle, &slot);
      return;
    }
    work = std::move(slot.work);
    slot.work = nullptr;
  }
}

}  // namespace

void start(std::function<void()> work) {
  Threads& threads = *current().load();
  {
    std::lock_guard lock(threads.mutex);
    if (!threads.idle.empty()) {
      Slot* slot = threads.idle.back();
      threads.idle.pop_back();
      slot->work = std::move(work);
      slot->handed.notify_one();
      return;
    }
  }
  std::thread(serve, std::ref(threads), std::move(work)).detach();
}

std::size_t idleCount() {
  Threads& threads = *current().load();
  std::lock_guard lock(threads.mutex);
  return threads.idle.size();
}

}  // namespace pelvaro::keptthreads
