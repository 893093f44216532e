#include "Pelvaro/App/Settings/SettingsWindow.h"

#include <utility>

#include <QTabWidget>
#include <QVBoxLayout>

#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/App/Settings/SourcesSettingsTab.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/UpdatesSettingsTab.h"

namespace pelvaro {

SettingsWindow::SettingsWindow(SourceModels sources, FacesSettingsTab::Features faces, Updates* updates,
                               QWidget* parent)
    : QWidget(parent, Qt::Window),
      tabs_(new QTabWidget(this)),
      sources_(new SourcesSettingsTab(std::move(sources), tabs_)),
      faces_(new FacesSettingsTab(std::move(faces), tabs_)) {
  setWindowTitle(QStringLiteral("Einstellungen"));
  setFixedWidth(kSettingsWindowWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);
  tabs_->setDocumentMode(true);
  tabs_->addTab(sources_, symbolIcon("photo.stack"), QStringLiteral("Quellen"));
  tabs_->addTab(faces_, symbolIcon("person.crop.square"), QStringLiteral("Gesichter"));
  if (updates) {
    tabs_->addTab(new UpdatesSettingsTab(*updates, tabs_), symbolIcon("arrow.down.circle"), QStringLiteral("Updates"));
  }
  connect(tabs_, &QTabWidget::currentChanged, this, &SettingsWindow::fitChosenTab);
  // Rows that come or go change the height of their tab while it is chosen.
  auto refit = [this](QWidget* tab) {
    return [this, tab] {
      if (tabs_->currentWidget() == tab) fitChosenTab();
    };
  };
  connect(sources_, &SourcesSettingsTab::contentChanged, this, refit(sources_));
  connect(faces_, &FacesSettingsTab::contentChanged, this, refit(faces_));
  fitChosenTab();
}

void SettingsWindow::present() {
  // Once shown, the tabs know the width they really get, and with it the
  // height of their wrapped texts.
  show();
  fitChosenTab();
  raise();
  activateWindow();
}

void SettingsWindow::fitChosenTab() {
  // Tabs that are not shown claim no room, so the window takes the chosen one's height.
  auto* chosen = tabs_->currentWidget();
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* tab = tabs_->widget(i);
    const auto policy = tab == chosen ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    tab->setSizePolicy(policy, policy);
    tab->setMinimumHeight(0);
  }
  if (!chosen || !chosen->layout()) return adjustSize();
  // The chosen tab claims the height of all its wrapped lines at the window's
  // fixed width: the tab widget's own size hint follows every tab and lags
  // behind a text that has just grown, which squeezed the rows over the footer.
  chosen->setMinimumHeight(chosen->layout()->totalHeightForWidth(kSettingsWindowWidth));
  // The tab widget learns of the new minimum only through a posted event.
  layout()->invalidate();
  resize(kSettingsWindowWidth, minimumSizeHint().height());
}

}  // namespace pelvaro
