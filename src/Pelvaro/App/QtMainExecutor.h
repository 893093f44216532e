#pragma once

#include <QObject>

#include "Pelvaro/Model/MainExecutor.h"

namespace pelvaro {

// Posts tasks onto the Qt event loop of the thread that created the executor
// (the main thread). Tasks still queued when the executor is destroyed are
// dropped, never run against a model that is gone.
class QtMainExecutor final : public MainExecutor {
 public:
  QtMainExecutor() = default;
  void post(std::function<void()> task) override;

 private:
  QObject context_;
};

}  // namespace pelvaro
