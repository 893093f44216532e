/*
 * Re-emits the observer callbacks of two models as Qt signals, one signal for each property
 * handled. Each constructor registers a lambda that captures the bridge and keeps the token it
 * gets back; the destructor needs that token to unregister, so the model must outlive its bridge.
 */
#include "Pelvaro/App/UpdatesBridge.h"

namespace pelvaro {

UpdatesBridge::UpdatesBridge(Updates& updates, QObject* parent)
    : QObject(parent), updates_(updates), token_(updates.addObserver([this](UpdatesProperty property) {
        switch (property) {
          case UpdatesProperty::canCheck:
            Q_EMIT canCheckChanged();
            break;
        }
      })) {}

// Without this the model would keep a callback that points to a destroyed bridge.
UpdatesBridge::~UpdatesBridge() { updates_.removeObserver(token_); }

SoftwareUpdaterBridge::SoftwareUpdaterBridge(SoftwareUpdater& updater, QObject* parent)
    : QObject(parent), updater_(updater), token_(updater.addObserver([this](SoftwareUpdaterProperty property) {
        switch (property) {
          case SoftwareUpdaterProperty::canCheckForUpdates:
            Q_EMIT canCheckForUpdatesChanged();
            break;
          case SoftwareUpdaterProperty::automaticallyChecksForUpdates:
            Q_EMIT automaticallyChecksForUpdatesChanged();
            break;
          case SoftwareUpdaterProperty::session:
            Q_EMIT sessionChanged();
            break;
        }
      })) {}

SoftwareUpdaterBridge::~SoftwareUpdaterBridge() { updater_.removeObserver(token_); }

}  // namespace pelvaro
