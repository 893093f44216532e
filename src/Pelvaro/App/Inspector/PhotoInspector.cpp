/*
 * Decides from the number of selected ids which page a stacked layout shows: a permanent hint, an
 * inspector for one photo, or group actions for several. PhotoInspector::setSelection owns that
 * choice and replaces the inspector whenever the set changes, so the ids of an inspector stay
 * fixed for its whole life. The group actions read the timeline when they run, not when they are
 * built: the filter decides between hiding and showing, and the sections give the order in which
 * ids are handed on.
 */
#include "Pelvaro/App/Inspector/PhotoInspector.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Pelvaro/App/Inspector/InspectorRows.h"
#include "Pelvaro/App/Inspector/SinglePhotoInspector.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/Model/TimelineSelection.h"

namespace pelvaro {

MultiPhotoInspector::MultiPhotoInspector(std::set<std::int64_t> ids, InspectorContext context, QWidget* parent)
    : QWidget(parent), ids_(std::move(ids)), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(14);
  auto* heading = new QLabel(QString::number(ids_.size()) + QStringLiteral(" Fotos ausgew\u00e4hlt"), this);
  heading->setObjectName(QStringLiteral("heading"));
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  categories_ = new QPushButton(QString::fromUtf8("Zu Kategorie hinzuf\u00fcgen"), this);
  galleries_ = new QPushButton(QString::fromUtf8("Zu Galerie hinzuf\u00fcgen"), this);
  hide_ = new QPushButton(this);
  for (auto* button : {categories_, galleries_, hide_}) layout->addWidget(button, 0, Qt::AlignLeft);
  layout->addStretch(1);
  // The menus have to exist before the connections below and before refreshMenus, which clears
  // them without a check. setMenu does not take ownership, so the button is passed as parent to
  // free its menu.
  categories_->setMenu(new QMenu(categories_));
  galleries_->setMenu(new QMenu(galleries_));
  // The menus are filled as they open, from the albums of that moment.
  QObject::connect(categories_->menu(), &QMenu::aboutToShow, this, &MultiPhotoInspector::refreshMenus);
  QObject::connect(galleries_->menu(), &QMenu::aboutToShow, this, &MultiPhotoInspector::refreshMenus);
  // Reads the filter at the click with the same test as refreshHideButton, so label and effect
  // agree: under the hidden filter, hidden is true and setHidden receives false.
  QObject::connect(hide_, &QPushButton::clicked, this, [this] {
    const bool hidden = context_.timeline.filter() == TimelineFilter::hidden();
    context_.organizing.setHidden(!hidden, orderedIDs());
  });
  auto* timeline = new ModelBridge(context_.timeline, this);
  timeline->on(TimelineModel::Property::filter, this, &MultiPhotoInspector::refreshHideButton);
  // The button was created without text, and the bridge reports later filter changes, so the first
  // label is set here.
  refreshHideButton();
  refreshMenus();
}

std::vector<std::int64_t> MultiPhotoInspector::orderedIDs() const {
  return inspector::timelineOrder(ids_, displayOrder(context_.timeline.sections()));
}

void MultiPhotoInspector::refreshHideButton() {
  hide_->setText(context_.timeline.filter() == TimelineFilter::hidden() ? QStringLiteral("Alle wieder einblenden")
                                                                        : QStringLiteral("Alle ausblenden"));
}

void MultiPhotoInspector::refreshMenus() {
  auto& organizing = context_.organizing;
  // Both menus are refilled, whichever one is opening. clear() deletes the actions a menu owns,
  // and their connections go with them, so repeated openings do not pile up handlers.
  for (const auto kind : {AlbumKind::category, AlbumKind::gallery}) {
    auto* menu = (kind == AlbumKind::category ? categories_ : galleries_)->menu();
    menu->clear();
    for (const auto& album : kind == AlbumKind::category ? organizing.categories() : organizing.galleries())
      QObject::connect(menu->addAction(qtText(album.name)), &QAction::triggered, this,
                       [this, &organizing, album = album.id] { organizing.addToAlbum(orderedIDs(), album); });
    menu->addSeparator();
    QObject::connect(menu->addAction(kind == AlbumKind::category ? QString::fromUtf8("Neue Kategorie \u2026")
                                                                 : QString::fromUtf8("Neue Galerie \u2026")),
                     &QAction::triggered, this, [this, kind] { newAlbum(kind); });
  }
}

void MultiPhotoInspector::newAlbum(AlbumKind kind) {
  // Without a prompt callback there is no way to ask for a name, and the action does nothing. The
  // handler passed on below holds the ids and the organizing model instead of this inspector,
  // which a new selection may delete while the prompt is open.
  if (!context_.prompt) return;
  // The photos of this moment, whatever is selected when the name is confirmed.
  context_.prompt(NamePrompt::make(kind == AlbumKind::category ? "Neue Kategorie" : "Neue Galerie", "Anlegen", "",
                                   [&organizing = context_.organizing, kind, ids = orderedIDs()](
                                       const std::string& name) { organizing.createAlbum(name, kind, ids); }));
}

PhotoInspector::PhotoInspector(InspectorContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), stack_(new QStackedLayout(this)), hint_(new QWidget(this)) {
  auto* layout = new QVBoxLayout(hint_);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addStretch(1);
  auto* symbol = new QLabel(hint_);
  symbol->setPixmap(symbolIcon("info.circle").pixmap(40, 40, QIcon::Disabled));
  layout->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new QLabel(QString::fromUtf8("Kein Foto gew\u00e4hlt"), hint_);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  title->setFont(font);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  auto* description =
      new QLabel(QStringLiteral("Klicke ein Foto an, um Aufnahmedatum, Ablageort und Personen zu sehen."), hint_);
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignHCenter);
  description->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(description);
  layout->addStretch(1);
  // The first page added to a stacked layout becomes the current one, so the hint shows until
  // setSelection puts an inspector in front.
  stack_->addWidget(hint_);
}

void PhotoInspector::setSelection(const std::set<std::int64_t>& ids) {
  // ids_ starts empty, so a first call with an empty set returns here with the hint already
  // showing. {7} followed by {7} keeps the inspector and what it has loaded; {7} followed by {7,
  // 9} goes on and replaces it.
  if (ids == ids_ && (current_ || ids.empty())) return;
  ids_ = ids;
  // At once, so that nothing the old inspector waits for (its file details
  // above all) is still asked for.
  delete current_;
  // An empty selection assigns no new inspector below, so the deleted one must not stay in the
  // pointer that is tested next.
  current_ = nullptr;
  if (ids.size() == 1)
    current_ = new SinglePhotoInspector(*ids.begin(), context_, this);
  else if (ids.size() > 1)
    current_ = new MultiPhotoInspector(ids, context_, this);
  if (current_) {
    // Adding a page to a stack that already has one does not bring it to the front, hence the
    // second call.
    stack_->addWidget(current_);
    stack_->setCurrentWidget(current_);
  } else {
    stack_->setCurrentWidget(hint_);
  }
}

// qobject_cast yields null for the other inspector type and for a null pointer. So at most one of
// single() and multiple() is set, and both are null while the hint shows.
SinglePhotoInspector* PhotoInspector::single() const { return qobject_cast<SinglePhotoInspector*>(current_); }
MultiPhotoInspector* PhotoInspector::multiple() const { return qobject_cast<MultiPhotoInspector*>(current_); }
bool PhotoInspector::showsHint() const { return current_ == nullptr; }

}  // namespace pelvaro
