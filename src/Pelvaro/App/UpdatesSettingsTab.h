#pragma once

#include <QWidget>

#include "Pelvaro/Model/Updates.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace pelvaro {

// The tab "Updates" of the settings window: whether the updater checks on its
// own, the running version and "Jetzt suchen". In a build without a feed and key
// the switch is disabled and the footer says that this build does not check.
class UpdatesSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  explicit UpdatesSettingsTab(Updates& updates, QWidget* parent = nullptr);

  QCheckBox* automaticChecks() const { return automaticChecks_; }
  QLabel* version() const { return version_; }
  QPushButton* checkNow() const { return checkNow_; }
  QLabel* footer() const { return footer_; }

 protected:
  // The switch shows the setting as the updater holds it whenever the tab appears.
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  Updates& updates_;
  QCheckBox* automaticChecks_;
  QLabel* version_;
  QPushButton* checkNow_;
  QLabel* footer_;
};

}  // namespace pelvaro
