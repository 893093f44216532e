/*
 * Turns each read of the unnamed faces into a list of rows, one per group, and passes what the
 * user does in a row on to the face model. Data enters through load, whose answer showList stores
 * in groups_ and singles_; refresh then brings labels, rows and the visible page in line with
 * those two. A row only raises signals, and refreshRows ties them to the group's id when it makes
 * the row. Rows are reused by id from one read to the next, with names_ supplying the typed text.
 */
#include "Pelvaro/App/Faces/UnknownFacesView.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Pelvaro/App/Faces/FaceCropView.h"
#include "Pelvaro/App/Faces/FaceReviewSheet.h"
#include "Pelvaro/App/Faces/FaceStyle.h"
#include "Pelvaro/App/Faces/NameField.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/WrappedLabel.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Serves both as the side of a face tile and as the height of the strip's scroll area, so a tile
// fits without being cut.
constexpr int kUnknownFaceTileSide = 72;
constexpr int kTileSpacing = 6;
constexpr int kEmptySymbolSide = 56;
constexpr int kSinglesSymbolSide = 28;

// The hairline between two rows of the list.
class Separator final : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Taken from the palette at each paint, so the line follows a change of colour scheme.
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12f);
    QPainter(this).fillRect(rect(), line);
  }
};

}  // namespace

// strip_ starts without a parent; setWidget below hands it to the scroll area. The buttons and the
// field are only forwarded to the row's own signals, and none of these carries the group's id:
// whoever makes the row has to bind it.
UnknownGroupRow::UnknownGroupRow(ThumbnailLoader* crops, QWidget* parent)
    : QWidget(parent),
      crops_(crops),
      strip_(new QWidget()),
      count_(secondaryLabel({}, this)),
      review_(new QPushButton(QStringLiteral("Einzeln durchsehen …"), this)),
      name_(new NameField(this)),
      hide_(new QPushButton(QStringLiteral("Kenne ich nicht"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(8);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The strip keeps its own width instead of being fitted to the viewport, which is why present
  // has to call adjustSize after it changes the tiles.
  scroll->setWidgetResizable(false);
  scroll->setFixedHeight(kUnknownFaceTileSide);
  scroll->setBackgroundRole(QPalette::Base);
  auto* stripLayout = new QHBoxLayout(strip_);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  stripLayout->setSpacing(kTileSpacing);
  scroll->setWidget(strip_);
  layout->addWidget(scroll);

  auto* line = new QHBoxLayout();
  review_->setToolTip(QStringLiteral("Wenn die Gruppe verschiedene Menschen mischt: Gesicht für Gesicht zuordnen"));
  hide_->setToolTip(QStringLiteral("Diese Gesichter nicht mehr als unbekannt zeigen"));
  line->addWidget(count_);
  line->addWidget(review_);
  line->addStretch(1);
  line->addWidget(name_);
  line->addWidget(hide_);
  layout->addLayout(line);

  connect(review_, &QPushButton::clicked, this, &UnknownGroupRow::reviewRequested);
  connect(hide_, &QPushButton::clicked, this, &UnknownGroupRow::hideRequested);
  connect(name_, &NameField::textEdited, this, &UnknownGroupRow::nameEdited);
  connect(name_, &NameField::committed, this, &UnknownGroupRow::nameCommitted);
}

// Meant to be called repeatedly on the same row. Count, name and suggestions are set each time,
// while the tiles are rebuilt only when the faces differ, so a refresh caused by a new person name
// leaves the crops alone.
void UnknownGroupRow::present(const UnknownGroup& group, const QString& name, const std::vector<std::string>& persons) {
  // Has to be compared before group_ is overwritten, since afterwards the two would be equal. A
  // row without tiles does not count as unchanged.
  const bool sameFaces = !tiles_.empty() && group.faces == group_.faces;
  group_ = group;
  count_->setText(qtText(groupCountText(group.count)));
  name_->setText(name);
  name_->setSuggestions(persons);
  if (sameFaces) return;
  // The tiles are children of the strip and go through deleteLater, once control is back in the
  // event loop. Deleting the layout items below does not delete the widgets they held.
  for (auto* old : tiles_) old->deleteLater();
  tiles_.clear();
  auto* stripLayout = strip_->layout();
  while (auto* item = stripLayout->takeAt(0)) delete item;
  for (const auto& face : group.faces) {
    auto* tile = new FaceCropView(crops_, face.id, kUnknownFaceTileSide, strip_);
    tile->setToolTip(QStringLiteral("Doppelklick öffnet das Foto"));
    // assetID is copied into the callback because face refers to the caller's group, which need
    // not live as long as the tile.
    tile->onDoubleClick([this, assetID = face.assetID] { Q_EMIT openRequested(assetID); });
    stripLayout->addWidget(tile);
    tiles_.push_back(tile);
  }
  strip_->adjustSize();
}

// The initialisers rely on the member order in the class: list_ is the parent of singlesRow_,
// which in turn is the parent of its label and button. load comes last, when the pages and the
// model connections stand.
UnknownFacesView::UnknownFacesView(FacesFeatures features, ModalPresenter& modals, QWidget* parent)
    : QWidget(parent),
      features_(std::move(features)),
      modals_(&modals),
      subtitle_(secondaryLabel({}, this)),
      pages_(new QStackedWidget(this)),
      emptyDescription_(secondaryLabel(new WrappedLabel({}, this))),
      list_(new QWidget()),
      singlesRow_(new QWidget(list_)),
      singlesText_(secondaryLabel({}, singlesRow_)),
      reviewSingles_(new QPushButton(QStringLiteral("Durchsehen …"), singlesRow_)),
      rows_(new QVBoxLayout()) {
  layOutPane();
  makeEmptyPage();
  makeListPage();
  followModels();
  load();
}

void UnknownFacesView::layOutPane() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QVBoxLayout();
  header->setContentsMargins(12, 8, 12, 8);
  header->setSpacing(0);
  auto* title = new QLabel(QStringLiteral("Unbekannte Gesichter"), this);
  title->setFont(titleFont(title, 1.5));
  header->addWidget(title);
  header->addWidget(subtitle_);
  layout->addLayout(header);
  layout->addWidget(pages_, 1);
}

// Has to run before makeListPage: the page added first gets index 0, which refresh selects for the
// empty state.
void UnknownFacesView::makeEmptyPage() {
  auto* empty = new QWidget(pages_);
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->addStretch(1);
  auto* symbol = new QLabel(empty);
  symbol->setPixmap(
      symbolIcon("person.crop.circle.badge.checkmark").pixmap(kEmptySymbolSide, kEmptySymbolSide, QIcon::Disabled));
  emptyLayout->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* emptyTitle = new QLabel(QStringLiteral("Keine unbekannten Gesichter"), empty);
  emptyTitle->setFont(titleFont(emptyTitle, 1.4));
  emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
  // Created in the initialiser list, before this page existed, with the pane as its parent; it
  // moves to the page here.
  emptyDescription_->setParent(empty);
  emptyDescription_->setAlignment(Qt::AlignHCenter);
  emptyDescription_->setMaximumWidth(460);
  emptyLayout->addWidget(emptyDescription_, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  pages_->addWidget(empty);
}

// The single faces, then the groups and their footer.
void UnknownFacesView::makeListPage() {
  list_->setBackgroundRole(QPalette::Base);
  list_->setAutoFillBackground(true);
  auto* listLayout = new QVBoxLayout(list_);
  listLayout->setContentsMargins(16, 4, 16, 12);
  listLayout->setSpacing(0);
  auto* singles = new QHBoxLayout(singlesRow_);
  singles->setContentsMargins(0, 6, 0, 6);
  auto* singlesSymbol = new QLabel(singlesRow_);
  singlesSymbol->setPixmap(
      symbolIcon("person.crop.rectangle.stack").pixmap(kSinglesSymbolSide, kSinglesSymbolSide, QIcon::Disabled));
  singles->addWidget(singlesSymbol);
  auto* singlesTexts = new QVBoxLayout();
  singlesTexts->setSpacing(0);
  singlesTexts->addWidget(new QLabel(QStringLiteral("Einzelne Gesichter"), singlesRow_));
  singlesTexts->addWidget(singlesText_);
  singles->addLayout(singlesTexts);
  singles->addStretch(1);
  singles->addWidget(reviewSingles_);
  listLayout->addWidget(singlesRow_);
  // rows_ is created without a parent and gets one here. As a layout of its own it can be emptied
  // by refreshRows without touching the singles row above it or the footer below.
  listLayout->addLayout(rows_);
  rows_->setSpacing(0);
  auto* footer = secondaryLabel(
      QStringLiteral("Gleiche Gesichter fasst Pelvaro zu Gruppen zusammen. Ein Name gilt für die ganze Gruppe; danach "
                     "schlägt Pelvaro die Person auch auf anderen Fotos vor."),
      list_);
  footer->setWordWrap(true);
  footer->setContentsMargins(0, 8, 0, 0);
  listLayout->addWidget(footer);
  listLayout->addStretch(1);
  auto* scroll = new QScrollArea(pages_);
  // The list follows the viewport's width, which lets the footer wrap.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list_);
  pages_->addWidget(scroll);
}

// The bridges are children of the pane and go with it. The three properties differ in cost: a new
// change count reads the list again, scan progress touches only the text of the empty page, and a
// changed person list refreshes the rows from the groups already held.
void UnknownFacesView::followModels() {
  connect(reviewSingles_, &QPushButton::clicked, this, [this] { review(FaceReview::singles()); });
  auto* recognition = new ModelBridge(features_.recognition, this);
  auto* sidebar = new ModelBridge(features_.sidebar, this);
  recognition->on(FaceRecognition::Property::changeCount, this, &UnknownFacesView::load);
  recognition->on(FaceRecognition::Property::faceProgress, this, &UnknownFacesView::refreshEmptyState);
  sidebar->on(SidebarModel::Property::persons, this, &UnknownFacesView::refreshRows);
}

UnknownFacesView::~UnknownFacesView() {
  // The sheet belongs to the pane: it does not outlive it.
  if (reviewing_ && modals_) {
    // Without this, withdrawing the sheet could emit finished and run reviewDismissed on a pane
    // that is being destroyed. Both pointers are QPointers, so a sheet or presenter that is
    // already gone reads as null and the block is skipped.
    disconnect(reviewing_, nullptr, this, nullptr);
    modals_->withdraw(reviewing_);
  }
}

FaceReviewSheet* UnknownFacesView::reviewSheet() const { return reviewing_; }

QString UnknownFacesView::subtitle() const { return qtText(groupsSubtitle(static_cast<std::int64_t>(groups_.size()))); }

// hasLoaded_ keeps this false until the first answer: before that, empty lists only mean that
// nothing has been read.
bool UnknownFacesView::showsEmptyState() const { return hasLoaded_ && groups_.empty() && singles_ == 0; }

QString UnknownFacesView::emptyText() const { return emptyDescription_->text(); }

// Null for an id without a row; refreshRows uses this to tell new groups from those whose row it
// can keep.
UnknownGroupRow* UnknownFacesView::row(std::int64_t groupID) const {
  const auto found = rowsByID_.find(groupID);
  return found == rowsByID_.end() ? nullptr : found->second;
}

// Each call takes a new number and its callback compares it on arrival. With reads 4 and 5 under
// way read_ is 5, so answer 4 is ignored even if it comes last. The QPointer covers a pane deleted
// while the read runs.
void UnknownFacesView::load() {
  const auto read = ++read_;
  features_.recognition.unknownFaces([self = QPointer(this), read](std::optional<UnknownFaces> faces) {
    if (self && read == self->read_) self->showList(std::move(faces));
  });
}

void UnknownFacesView::showList(std::optional<UnknownFaces> read) {
  // A failed read (the model shows its alert) keeps what is shown.
  hasLoaded_ = true;
  // Goes into the wording of the empty page: when the very first read fails, both lists are still
  // empty and that page is what appears.
  readFailed_ = !read.has_value();
  if (read) {
    groups_ = std::move(read->groups);
    singles_ = read->singleCount;
  }
  refresh();
  log::info("Faces", "Unbekannte Gesichter: " + std::to_string(groups_.size()) + " Gruppen, " +
                         std::to_string(singles_) + " einzeln");
}

// Derives the visible state from groups_ and singles_, so it has to follow any change to either.
void UnknownFacesView::refresh() {
  subtitle_->setText(subtitle());
  subtitle_->setVisible(!groups_.empty());
  singlesRow_->setVisible(singles_ >= 1);
  singlesText_->setText(qtText(singlesText(singles_, displayLocale())));
  refreshEmptyState();
  refreshRows();
  // Single faces alone are enough for the list: no groups and 3 singles give page 1, none of
  // either gives page 0.
  pages_->setCurrentIndex(showsEmptyState() ? 0 : 1);
}

void UnknownFacesView::refreshEmptyState() {
  const auto& progress = features_.recognition.faceProgress();
  emptyDescription_->setText(
      qtText(unknownFacesEmptyText(features_.recognizesFaces(), progress.isRunning, readFailed_)));
}

std::vector<std::string> UnknownFacesView::personNames() const {
  std::vector<std::string> names;
  for (const auto& person : features_.sidebar.persons()) names.push_back(person.name);
  return names;
}

// Works in three passes: find or make a row for each group, retire the rows whose group has left,
// then fill the layout in the order of groups_. It reads nothing from the library, so it can also
// run when only the person names have changed.
void UnknownFacesView::refreshRows() {
  const auto persons = personNames();
  std::map<std::int64_t, UnknownGroupRow*> kept;
  for (const auto& group : groups_) {
    auto* existing = row(group.id);
    if (!existing) {
      existing = new UnknownGroupRow(features_.faceCrops, list_);
      // Copied for the callbacks, because groups_ is replaced by the next read while the row and
      // its connections live on.
      const auto id = group.id;
      connect(existing, &UnknownGroupRow::openRequested, this,
              [this](std::int64_t assetID) { features_.originals.openOriginal(assetID); });
      connect(existing, &UnknownGroupRow::reviewRequested, this, [this, id] { review(FaceReview::group(id)); });
      // Stored at each edit because present writes the text back on every refresh; without this a
      // reload would wipe a half-typed name.
      connect(existing, &UnknownGroupRow::nameEdited, this,
              [this, id](const QString& typed) { names_[id] = typed.toStdString(); });
      connect(existing, &UnknownGroupRow::nameCommitted, this,
              [this, id](const std::string& name) { nameGroup(id, name); });
      connect(existing, &UnknownGroupRow::hideRequested, this, [this, id] { hideGroup(id); });
    }
    const auto typed = names_.find(group.id);
    existing->present(group, typed == names_.end() ? QString() : qtText(typed->second), persons);
    kept[group.id] = existing;
  }
  // Retired rows still sit in rows_ at this point. deleteLater keeps them valid until the loop
  // below has taken their items out.
  for (auto& [id, old] : rowsByID_)
    if (!kept.contains(id)) {
      // A row may be leaving from inside its own button's click.
      old->hide();
      old->deleteLater();
    }
  rowsByID_ = std::move(kept);

  // Rows are taken out and put back in order; none is destroyed, so a field
  // being typed in keeps its text and focus.
  while (auto* item = rows_->takeAt(0)) {
    // Separators are not kept but made anew on each refresh, so whatever is not a group row is
    // disposed of here.
    if (item->widget() && !dynamic_cast<UnknownGroupRow*>(item->widget())) item->widget()->deleteLater();
    delete item;
  }
  bool first = true;
  for (const auto& group : groups_) {
    // The line above the first group is there only to divide it from the singles row: 3 groups get
    // 2 separators without singles and 3 with them.
    if (!first || singles_ >= 1) rows_->addWidget(new Separator(list_));
    first = false;
    rows_->addWidget(rowsByID_[group.id]);
  }
}

// Changes the pane's own list only; telling the model is left to the caller. An id that is not in
// the list removes nothing and just refreshes.
void UnknownFacesView::dropGroup(std::int64_t groupID) {
  std::erase_if(groups_, [groupID](const UnknownGroup& group) { return group.id == groupID; });
  refresh();
}

void UnknownFacesView::nameGroup(std::int64_t groupID, const std::string& name) {
  // The row goes before the model's change count brings the reload, which shows
  // the group again when the naming failed.
  dropGroup(groupID);
  features_.recognition.nameGroup(groupID, name);
}

// Same order as in nameGroup: the row disappears first, then the model is told. Text typed for the
// group stays in names_.
void UnknownFacesView::hideGroup(std::int64_t groupID) {
  dropGroup(groupID);
  features_.recognition.hideGroup(groupID);
}

// One sheet at a time: a request is ignored while another sheet is open or when the presenter is
// gone.
void UnknownFacesView::review(const FaceReview& review) {
  if (reviewing_ || !modals_) return;
  auto* sheet = new FaceReviewSheet(features_, review);
  reviewing_ = sheet;
  // Connected before the sheet is presented, so its end cannot be missed.
  connect(sheet, &QDialog::finished, this, &UnknownFacesView::reviewDismissed);
  modals_->present(sheet);
}

void UnknownFacesView::reviewDismissed() {
  // The sheet can still exist while it reports finished, so the QPointer need not be null by
  // itself yet, and review would turn the next request away.
  reviewing_ = nullptr;
  features_.recognition.restartRecognition(true);
  load();
}

}  // namespace pelvaro
