/*
 * Runs an action once after a delay, unless the flag shared with the returned handle is set by
 * then.
 */
#include "Pelvaro/App/QtScheduler.h"

#include <algorithm>

#include <QTimer>

namespace pelvaro {

TimerHandle QtScheduler::schedule(Duration delay, std::function<void()> action) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // A negative delay is raised to zero.
  QTimer::singleShot(std::max(delay, Duration::zero()), Qt::PreciseTimer, &context_,
                     [cancelled, action = std::move(action)] {
                       if (!cancelled->load()) action();
                     });
  return TimerHandle(cancelled);
}

}  // namespace pelvaro
