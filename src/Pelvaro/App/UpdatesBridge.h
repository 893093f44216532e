/*
 * Lets Qt code connect to changes of the update models through ordinary signals. The signals carry
 * no value, so a slot reads the new state from the model itself.
 */
#pragma once

#include <QObject>

#include "Pelvaro/Model/SoftwareUpdater.h"
#include "Pelvaro/Model/Updates.h"

namespace pelvaro {

// The Qt bridges of the updates wrapper and of its updater (see ModelBridges.h).

class UpdatesBridge final : public QObject {
  Q_OBJECT

 public:
  explicit UpdatesBridge(Updates& updates, QObject* parent = nullptr);
  ~UpdatesBridge() override;

 Q_SIGNALS:
  void canCheckChanged();

 private:
  Updates& updates_;
  // Identifies this bridge's observer to the model when the destructor removes it.
  int token_;
};

class SoftwareUpdaterBridge final : public QObject {
  Q_OBJECT

 public:
  explicit SoftwareUpdaterBridge(SoftwareUpdater& updater, QObject* parent = nullptr);
  ~SoftwareUpdaterBridge() override;

 Q_SIGNALS:
  void canCheckForUpdatesChanged();
  void automaticallyChecksForUpdatesChanged();
  void sessionChanged();

 private:
  SoftwareUpdater& updater_;
  int token_;
};

}  // namespace pelvaro
