#include "Pelvaro/App/Settings/SettingsWindow.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QEvent>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/App/Settings/SourcesSettingsTab.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/UpdatesSettingsTab.h"
#include "Platform/Log.h"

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
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    log::info("App", "Einstellungen: Reiter " + tabs_->tabText(index).toStdString());
    fitChosenTab();
  });
  // From anywhere in the window, not only from a control inside the tabs as
  // the tab widget's own Ctrl+Tab; the chosen tab's first control then has the
  // keyboard.
  const auto step = [this](int by) {
    return [this, by] {
      tabs_->setCurrentIndex((tabs_->currentIndex() + by + tabs_->count()) % tabs_->count());
      focusFirstControl();
    };
  };
  new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this, step(1));
  new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this, step(-1));
  // Rows that come or go change the height of their tab while it is chosen.
  auto refit = [this](QWidget* tab) {
    return [this, tab] {
      if (tabs_->currentWidget() == tab) fitChosenTab();
    };
  };
  connect(sources_, &SourcesSettingsTab::contentChanged, this, refit(sources_));
  connect(faces_, &FacesSettingsTab::contentChanged, this, refit(faces_));
  for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->installEventFilter(this);
  fitChosenTab();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  // A nested layout that found a new size reaches its tab last, one posted
  // event per level: whatever changed below, the window follows once the tab
  // has it, also for a change that announced itself before its layouts did.
  if (event->type() == QEvent::LayoutRequest && watched == tabs_->currentWidget())
    QMetaObject::invokeMethod(this, &SettingsWindow::fitChosenTab, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

void SettingsWindow::present() {
  // Once shown, the tabs know the width they really get, and with it the
  // height of their wrapped texts.
  show();
  fitChosenTab();
  raise();
  activateWindow();
}

void SettingsWindow::focusFirstControl() {
  auto* chosen = tabs_->currentWidget();
  for (auto* widget = chosen->nextInFocusChain(); widget != chosen; widget = widget->nextInFocusChain()) {
    if (chosen->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(chosen) &&
        widget->isEnabled()) {
      widget->setFocus(Qt::TabFocusReason);
      return;
    }
  }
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
  if (!chosen || !chosen->layout()) {
    adjustSize();
  } else {
    fitLaidOutTab(chosen);
  }
  // Once for each tab and height it is fitted to.
  if (chosen != fittedTab_ || height() != fittedHeight_)
    log::info("App", "Einstellungen: " + tabs_->tabText(tabs_->currentIndex()).toStdString() + " eingepasst, " +
                         std::to_string(height()) + " Pixel hoch");
  fittedTab_ = chosen;
  fittedHeight_ = height();
}

void SettingsWindow::fitLaidOutTab(QWidget* chosen) {
  // A text or row that has just changed has told only its own layout; each
  // layout above learns of the new height through a posted event. Laid out
  // from the deepest up now, every level measures what is shown.
  auto nested = chosen->findChildren<QWidget*>();
  const auto depth = [chosen](const QWidget* widget) {
    int levels = 0;
    for (; widget && widget != chosen; widget = widget->parentWidget()) ++levels;
    return levels;
  };
  std::stable_sort(nested.begin(), nested.end(),
                   [&](const QWidget* a, const QWidget* b) { return depth(a) > depth(b); });
  for (auto* widget : nested)
    if (widget->layout()) widget->layout()->activate();
  chosen->layout()->activate();
  // The chosen tab claims the height of all its wrapped lines at the window's
  // fixed width: the tab widget's own size hint follows every tab and lags
  // behind a text that has just grown, which squeezed the rows over the footer.
  chosen->setMinimumHeight(chosen->layout()->totalHeightForWidth(kSettingsWindowWidth));
  // The tab widget learns of the new minimum only through a posted event.
  layout()->invalidate();
  resize(kSettingsWindowWidth, minimumSizeHint().height());
}

}  // namespace pelvaro
