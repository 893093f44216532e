#pragma once

#include <QObject>

#include "Pelvaro/Model/Scheduler.h"

namespace pelvaro {

// Single-shot Qt timers on the main thread's event loop; Qt's timers run on the
// monotonic clock, like `now`. Timers still waiting when the scheduler is
// destroyed never fire.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler() = default;
  Clock::time_point now() const override { return Clock::now(); }
  [[nodiscard]] TimerHandle schedule(Duration delay, std::function<void()> action) override;

 private:
  QObject context_;
};

}  // namespace pelvaro
