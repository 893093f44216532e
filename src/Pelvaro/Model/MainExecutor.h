#pragma once

#include <functional>

namespace pelvaro {

// Runs work on the application's main thread, where the app model lives.
// Background work hands its results back through it; `post` may be called from
// any thread and never runs the task inline.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace pelvaro
