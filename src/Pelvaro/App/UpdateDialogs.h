#pragma once

#include <optional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "Pelvaro/Model/SoftwareUpdater.h"

class QWidget;

namespace pelvaro {

// Shows what the updater has to tell the user, one box at a time over `window`:
// a running check the user asked for, "aktuell", a release found (with "Laden"
// and "Später"), the download's progress, the saved package and failures.
// Closing the box closes the updater's session.
class UpdateDialogs final : public QObject {
  Q_OBJECT

 public:
  UpdateDialogs(SoftwareUpdater& updater, std::string runningVersion, QWidget* window);
  ~UpdateDialogs() override;

  // The box shown now, if any.
  QMessageBox* box() const { return box_; }

 private:
  void sessionChanged();
  void showBox(const SoftwareUpdater::Session& session);
  void closeBox();

  SoftwareUpdater& updater_;
  std::string runningVersion_;
  QPointer<QWidget> window_;
  QPointer<QMessageBox> box_;
  // What the box shows, so that progress only changes its text.
  std::optional<SoftwareUpdater::Session::Case> shown_;
};

}  // namespace pelvaro
