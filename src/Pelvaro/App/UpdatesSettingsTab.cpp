/*
 * Builds a settings page whose controls write straight to the updates model and are filled from it
 * again. The switch calls the controller's setter and the button starts a check; changes of the
 * model come back through two bridges into refresh, which also runs each time the page is shown.
 * The model holds the state, and the widgets only mirror it.
 */
#include "Pelvaro/App/UpdatesSettingsTab.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ModelBridges.h"

namespace pelvaro {

UpdatesSettingsTab::UpdatesSettingsTab(Updates& updates, QWidget* parent)
    : QWidget(parent),
      updates_(updates),
      automaticChecks_(new QCheckBox(QStringLiteral("Automatisch nach Updates suchen"))),
      version_(new QLabel(QString::fromStdString(updates.versionText()))),
      checkNow_(new QPushButton(QStringLiteral("Jetzt suchen"))),
      footer_(new QLabel(QStringLiteral("Dieser Build sucht nicht nach Updates."))) {
  auto* section = new QGroupBox(this);
  auto* form = new QFormLayout(section);
  form->addRow(automaticChecks_);
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QStringLiteral("Version"), version_);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(checkNow_);
  form->addRow(buttonRow);

  footer_->setForegroundRole(QPalette::PlaceholderText);
  footer_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(section);
  layout->addWidget(footer_);
  layout->addStretch();

  // Either the switch can be used or the footer is visible, never both. This is decided once here;
  // refresh leaves both alone.
  automaticChecks_->setEnabled(updates.isConfigured());
  footer_->setVisible(!updates.isConfigured());

  connect(automaticChecks_, &QCheckBox::toggled, this,
          [this](bool checks) { updates_.controller().setAutomaticallyChecksForUpdates(checks); });
  connect(checkNow_, &QPushButton::clicked, this, [this] { updates_.checkForUpdates(); });
  (new ModelBridge(updates, this))->on(Updates::Property::canCheck, this, &UpdatesSettingsTab::refresh);
  (new ModelBridge(updates.controller(), this))
      ->on(SoftwareUpdater::Property::automaticallyChecksForUpdates, this, &UpdatesSettingsTab::refresh);
  refresh();
}

void UpdatesSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void UpdatesSettingsTab::refresh() {
  // setChecked would emit toggled when the value differs, and the connected lambda would write the
  // value just read back into the controller. The blocker holds until the end of this method.
  const QSignalBlocker quiet(automaticChecks_);
  automaticChecks_->setChecked(updates_.controller().automaticallyChecksForUpdates());
  checkNow_->setEnabled(updates_.canCheck());
}

}  // namespace pelvaro
