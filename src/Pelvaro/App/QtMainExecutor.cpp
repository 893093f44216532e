/*
 * Queues each task, so post never runs it itself, even on the main thread.
 */
#include "Pelvaro/App/QtMainExecutor.h"

#include <QMetaObject>

namespace pelvaro {

void QtMainExecutor::post(std::function<void()> task) {
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace pelvaro
