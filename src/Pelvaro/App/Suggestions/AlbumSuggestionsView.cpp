/*
 * Shows the suggested albums and passes the user's answers on to the model. A change of the list,
 * the loading state or the error runs refresh, which picks one of four stacked panes and then
 * matches the row widgets to the model's list by suggestion id. Rows only emit signals; the view
 * receives them, stores typed titles by id and calls the model. The panes must be added to the
 * stack in the order of the SuggestionsPane values, because refresh uses the value as the stack's
 * index.
 */
#include "Pelvaro/App/Suggestions/AlbumSuggestionsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

constexpr int kStripCount = 8;
constexpr int kThumbnailSide = 64;

QProgressBar* spinner(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  // An empty range makes Qt draw a busy indicator instead of a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumWidth(80);
  return bar;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// One photo of a row's strip: a 64-pixel square crop with round corners, grey
// until its thumbnail arrives.
class SuggestionThumbnail final : public QWidget {
 public:
  // Looks in the memory cache first and starts a request only on a miss. The callback writes to
  // this widget, so the request is kept as its member.
  SuggestionThumbnail(std::int64_t assetID, ThumbnailLoader& loader, QWidget* parent) : QWidget(parent) {
    setFixedSize(kThumbnailSide, kThumbnailSide);
    // A photo decoded before shows in the same frame as its row.
    if (auto hit = loader.memory().peek(assetID)) {
      image_ = drawablePicture(*hit);
      return;
    }
    request_ = loader.image(assetID, [this](ThumbnailLoader::Image image) {
      // Without an image the square stays grey, as paintEvent goes by image_ being null.
      if (!image) return;
      image_ = drawablePicture(*image);
      update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 6, 6);
    // Set before either branch paints, so the grey placeholder gets the same round corners as the
    // photo.
    painter.setClipPath(clip);
    if (image_.isNull()) {
      painter.fillRect(rect(), palette().color(QPalette::Midlight));
      return;
    }
    // The shorter side is scaled to fit and the longer one runs over. A 300 by 200 picture becomes
    // 96 by 64 and is drawn at x = (64 - 96) / 2 = -16, which cuts 16 pixels off the left and the
    // right.
    const auto scaled = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
  }

 private:
  QImage image_;
  ThumbnailLoader::Request request_;
};

}  // namespace

// Builds the controls but leaves the name and subtitle empty and the adopt button unchecked;
// present fills them in and must follow, as it does in refreshRows.
SuggestionRow::SuggestionRow(const AlbumSuggestion& suggestion, ThumbnailLoader& thumbnails, QWidget* parent)
    : QWidget(parent),
      suggestion_(suggestion),
      field_(new QLineEdit(this)),
      subtitle_(new QLabel(this)),
      adopt_(new QPushButton(QStringLiteral("Als Kategorie"), this)),
      more_(new QToolButton(this)),
      dismiss_(new QToolButton(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(8);
  layout->addLayout(layOutLine());
  layout->addLayout(layOutStrip(thumbnails));
  connectControls();
}

// The kind's symbol, the name field over the subtitle, "Als Kategorie", the
// menu of other answers and the dismiss button.
QHBoxLayout* SuggestionRow::layOutLine() {
  auto* line = new QHBoxLayout();
  line->setSpacing(10);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolIcon(sectionTexts(suggestion_.kind).symbol).pixmap(16, 16));
  symbol->setFixedWidth(18);
  line->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  field_->setFrame(false);
  field_->setPlaceholderText(QStringLiteral("Name"));
  QFont headline = field_->font();
  headline.setBold(true);
  field_->setFont(headline);
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(field_);
  texts->addWidget(subtitle_);
  // The stretch gives the spare width to the texts, which pushes the buttons to the right edge.
  line->addLayout(texts, 1);
  adopt_->setDefault(true);
  line->addWidget(adopt_);
  more_->setIcon(symbolIcon("ellipsis.circle"));
  more_->setAutoRaise(true);
  // The button has no action of its own, so a click opens the menu directly.
  more_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(more_);
  connect(menu->addAction(QStringLiteral("Als Galerie übernehmen")), &QAction::triggered, this,
          [this] { Q_EMIT adoptRequested(AlbumKind::gallery); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Kein Anlass – nicht mehr vorschlagen")), &QAction::triggered, this,
          [this] { Q_EMIT dismissRequested(); });
  more_->setMenu(menu);
  line->addWidget(more_);
  dismiss_->setIcon(symbolIcon("xmark"));
  dismiss_->setAutoRaise(true);
  dismiss_->setToolTip(QStringLiteral("Nicht mehr vorschlagen"));
  line->addWidget(dismiss_);
  return line;
}

QHBoxLayout* SuggestionRow::layOutStrip(ThumbnailLoader& thumbnails) {
  auto* strip = new QHBoxLayout();
  strip->setSpacing(4);
  // The left margin is the symbol's width of 18 plus the line's spacing of 10, so the photos start
  // under the name field.
  strip->setContentsMargins(28, 0, 0, 0);
  // With up to eight photos all are shown; with more, the strip samples the whole album from its
  // first photo to its last.
  for (const auto id : evenlySpaced(suggestion_.assetIDs, kStripCount))
    strip->addWidget(new SuggestionThumbnail(id, thumbnails, this));
  strip->addStretch(1);
  return strip;
}

void SuggestionRow::connectControls() {
  // Only the user's own edits count as typed; setText from the model does not.
  connect(field_, &QLineEdit::textEdited, this, &SuggestionRow::titleEdited);
  // The button and the gallery entry in the menu use the same signal and differ only in the kind
  // they send.
  connect(adopt_, &QPushButton::clicked, this, [this] { Q_EMIT adoptRequested(AlbumKind::category); });
  connect(dismiss_, &QToolButton::clicked, this, &SuggestionRow::dismissRequested);
}

// Runs at each refresh for new and existing rows alike, so it must not disturb a field the user is
// typing in.
void SuggestionRow::present(const AlbumSuggestion& suggestion, const std::string& title,
                            const std::string& subtitleText) {
  suggestion_ = suggestion;
  const auto text = QString::fromStdString(title);
  // setText moves the cursor to the end and clears the undo history, so it is called only when the
  // text really differs.
  if (field_->text() != text) field_->setText(text);
  subtitle_->setText(QString::fromStdString(subtitleText));
  adopt_->setEnabled(canAdoptAsCategory(title));
}

// Members are initialised in declared order, which matters here: rows_ is installed on list_, and
// failure_ takes panes_ as its parent. list_ starts without a parent and gets its owner in
// makeListPane.
AlbumSuggestionsView::AlbumSuggestionsView(AlbumSuggestions& model, ThumbnailLoader& thumbnails, bool photoLibrary,
                                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      thumbnails_(thumbnails),
      busy_(spinner(this)),
      panes_(new QStackedWidget(this)),
      list_(new QWidget()),
      rows_(new QVBoxLayout(list_)),
      failure_(wrappedLabel({}, panes_)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The bar comes first because it also supplies the title font that the empty pane needs.
  const QFont titleFont = layOutBar(layout);
  makeListPane();
  makeSearchingPane();
  panes_->addWidget(failure_);
  makeEmptyPane(titleFont, photoLibrary);
  layout->addWidget(panes_, 1);
  followModel();
  // Shows the model's present state at once; the connections made before only report later
  // changes.
  refresh();
}

// The title, the spinner while suggestions are searched and the button that
// searches again (its menu also brings dismissed ones back). Gives the title's
// font.
QFont AlbumSuggestionsView::layOutBar(QVBoxLayout* layout) {
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(12, 8, 12, 0);
  auto* title = new QLabel(QStringLiteral("Vorschläge"), this);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.5);
  title->setFont(font);
  bar->addWidget(title);
  bar->addStretch(1);
  bar->addWidget(busy_);
  auto* again = new QToolButton(this);
  again->setIcon(symbolIcon("arrow.clockwise"));
  again->setToolTip(QStringLiteral("Vorschläge neu berechnen"));
  // Clicking the button itself searches again; the arrow beside it opens the menu.
  again->setPopupMode(QToolButton::MenuButtonPopup);
  auto* menu = new QMenu(again);
  connect(menu->addAction(QStringLiteral("Neu suchen")), &QAction::triggered, this,
          [this] { model_.loadAlbumSuggestions(); });
  connect(menu->addAction(QStringLiteral("Weggeklickte zurückholen")), &QAction::triggered, this,
          [this] { model_.restoreDismissedSuggestions(); });
  again->setMenu(menu);
  connect(again, &QToolButton::clicked, this, [this] { model_.loadAlbumSuggestions(); });
  bar->addWidget(again);
  layout->addLayout(bar);
  return font;
}

// The rows by kind, each kind's under its header and over its footer.
void AlbumSuggestionsView::makeListPane() {
  rows_->setContentsMargins(12, 8, 12, 8);
  // Header and footer are made once for each kind and kept in sections_. They are not in the
  // layout yet; refreshRows places those whose kind has suggestions.
  for (const auto kind : allSuggestionKinds) {
    const auto texts = sectionTexts(kind);
    auto* header = new QLabel(QString::fromStdString(texts.header), list_);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    auto* footer = new QLabel(QString::fromStdString(texts.footer), list_);
    footer->setWordWrap(true);
    footer->setForegroundRole(QPalette::PlaceholderText);
    sections_[kind] = {header, footer};
  }
  auto* scroll = new QScrollArea(panes_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of list_. Qt wants the widget's layout set before this call,
  // which the constructor has done by creating rows_ on it.
  scroll->setWidget(list_);
  panes_->addWidget(scroll);
}

void AlbumSuggestionsView::makeSearchingPane() {
  auto* searching = new QWidget(panes_);
  auto* searchingLayout = new QVBoxLayout(searching);
  searchingLayout->addStretch(1);
  // A spinner separate from busy_. It needs no switching, since it is seen only together with its
  // pane.
  searchingLayout->addWidget(spinner(searching), 0, Qt::AlignCenter);
  searchingLayout->addWidget(wrappedLabel(QStringLiteral("Suche nach Reisen, Ordnern und Alben …"), searching));
  searchingLayout->addStretch(1);
  panes_->addWidget(searching);
}

// The text is chosen once from photoLibrary and does not change while the view lives.
void AlbumSuggestionsView::makeEmptyPane(const QFont& titleFont, bool photoLibrary) {
  auto* empty = new QWidget(panes_);
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->addStretch(1);
  auto* emptyTitle = wrappedLabel(QStringLiteral("Keine Vorschläge"), empty);
  emptyTitle->setFont(titleFont);
  auto* emptyIcon = new QLabel(empty);
  emptyIcon->setPixmap(symbolIcon("sparkles").pixmap(48, 48));
  emptyLayout->addWidget(emptyIcon, 0, Qt::AlignCenter);
  emptyLayout->addWidget(emptyTitle);
  emptyLayout->addWidget(wrappedLabel(QString::fromStdString(emptySuggestionsText(photoLibrary)), empty));
  emptyLayout->addStretch(1);
  panes_->addWidget(empty);
}

// One search may change several of these properties and so refresh more than once. That works in
// whatever order they arrive, because refresh reads the whole state from the model again.
void AlbumSuggestionsView::followModel() {
  auto* bridge = new ModelBridge(model_, this);
  bridge->on(AlbumSuggestions::Property::albumSuggestions, this, &AlbumSuggestionsView::refresh);
  bridge->on(AlbumSuggestions::Property::albumSuggestionsLoading, this, &AlbumSuggestionsView::refresh);
  bridge->on(AlbumSuggestions::Property::loadError, this, &AlbumSuggestionsView::refresh);
}

AlbumSuggestionsView::~AlbumSuggestionsView() = default;

void AlbumSuggestionsView::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. They do not count as a visit and start no search.
  QWidget::showEvent(event);
  // Every visit starts a fresh search; a search still running is replaced.
  if (!event->spontaneous()) model_.loadAlbumSuggestions();
}

SuggestionRow* AlbumSuggestionsView::row(const std::string& id) const {
  const auto found = rowsByID_.find(id);
  return found == rowsByID_.end() ? nullptr : found->second;
}

void AlbumSuggestionsView::refresh() {
  busy_->setVisible(model_.albumSuggestionsLoading());
  // Existing suggestions win over loading and failure: during a new search the list stays in view
  // and only the spinner in the bar tells of it.
  pane_ = paneFor(!model_.albumSuggestions().empty(), model_.albumSuggestionsLoading(), model_.loadError().has_value());
  failure_->setText(QString::fromStdString(model_.loadError().value_or("")));
  panes_->setCurrentIndex(static_cast<int>(pane_));
  refreshRows();
}

// Works in two passes: the first creates, updates or drops row widgets, the second lays them out
// anew by kind. Ids must be unique within the model's list, because the map holds one row for each
// id.
void AlbumSuggestionsView::refreshRows() {
  const auto& suggestions = model_.albumSuggestions();
  const auto localeID = displayLocale();
  const auto calendar = Calendar::current();
  std::map<std::string, SuggestionRow*> kept;
  for (const auto& suggestion : suggestions) {
    auto* existing = row(suggestion.id);
    if (!existing) {
      existing = new SuggestionRow(suggestion, thumbnails_, list_);
      // Copied for the lambda, since the loop variable refers into the model's list, which may
      // change before the user types.
      const auto id = suggestion.id;
      connect(existing, &SuggestionRow::titleEdited, this,
              [this, id](const QString& text) { titleEdited(id, text.toStdString()); });
      // Connected once, when the row is made. The lambda asks the row for its suggestion at the
      // moment of the click, so it gets what present stored last.
      connect(existing, &SuggestionRow::adoptRequested, this,
              [this, existing](AlbumKind kind) { adopt(existing->suggestion(), kind); });
      connect(existing, &SuggestionRow::dismissRequested, this,
              [this, existing] { model_.dismissSuggestion(existing->suggestion()); });
    }
    // A title the user typed wins over the model's, so a refresh does not overwrite it.
    existing->present(suggestion, displayTitle(suggestion, titles_), subtitle(suggestion, localeID, calendar));
    kept[suggestion.id] = existing;
  }
  for (auto& [id, old] : rowsByID_)
    if (!kept.contains(id)) {
      // The row may be the sender of the signal being handled, for example after a click on
      // dismiss, so it is deleted only once control is back in the event loop. Hiding it takes it
      // off the screen until then.
      old->hide();
      old->deleteLater();
    }
  // Must come after the loop above, which needs the old map to find the rows that are gone.
  rowsByID_ = std::move(kept);

  // Widgets are taken out of the layout and put back in order; none is
  // destroyed, so a field being typed in keeps its focus.
  while (rows_->count() > 0) delete rows_->takeAt(0);
  // Rows keep the model's order within their kind: trip A, folder B, trip C puts A and C together
  // under the trip header and B under the folder one.
  for (const auto kind : allSuggestionKinds) {
    auto [header, footer] = sections_[kind];
    bool any = false;
    for (const auto& suggestion : suggestions) {
      if (suggestion.kind != kind) continue;
      if (!any) rows_->addWidget(header);
      any = true;
      rows_->addWidget(rowsByID_[suggestion.id]);
    }
    // Labels left out of the layout are still children of list_ and would stay visible at their
    // old place if they were not hidden.
    header->setVisible(any);
    footer->setVisible(any);
    if (any) rows_->addWidget(footer);
  }
  // Takes up the spare height, so a short list sits at the top.
  rows_->addStretch(1);
}

void AlbumSuggestionsView::titleEdited(const std::string& id, const std::string& text) {
  // Blank text is stored too, so a field the user has cleared stays clear at the next refresh.
  titles_[id] = text;
  if (auto* edited = row(id)) edited->adoptButton()->setEnabled(canAdoptAsCategory(text));
}

void AlbumSuggestionsView::adopt(const AlbumSuggestion& suggestion, AlbumKind kind) {
  const auto title = adoptionTitle(displayTitle(suggestion, titles_));
  // Needed although the category button is disabled for a blank title: the gallery entry in the
  // menu stays enabled and leads here as well.
  if (!title) return;
  model_.acceptSuggestion(suggestion, kind, *title);
  // The reference may belong to a row that the model's change has just dropped; it can still be
  // read because refreshRows defers the deletion. The typed title has to go before displayTitle is
  // asked again below.
  titles_.erase(suggestion.id);
  // After a failure the row stays and shows the model's title again.
  if (auto* kept = row(suggestion.id))
    kept->present(kept->suggestion(), displayTitle(kept->suggestion(), titles_),
                  kept->subtitleLabel()->text().toStdString());
}

}  // namespace pelvaro
