/*
 * Lets the user sort out wrong suggestions for one person and settles the whole list at once.
 * Every face counts as right until a click puts it into notThem_; toggle changes only that set,
 * and refresh derives badges, opacity and button texts from it and faces_. The model is written to
 * in confirm alone, so "Später" leaves the suggestions as they were.
 */
#include "Pelvaro/App/Faces/SuggestionsSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Pelvaro/App/Faces/FaceCropView.h"
#include "Pelvaro/App/Faces/FaceGrid.h"
#include "Pelvaro/App/Faces/FaceStyle.h"
#include "Pelvaro/App/Faces/FacesContent.h"

namespace pelvaro {

namespace {

constexpr int kSuggestionsWidth = 560;
constexpr int kSuggestionsHeight = 480;
constexpr int kSuggestionTileSide = 84;
constexpr double kRejectedOpacity = 0.35;

}  // namespace

SuggestionsSheet::SuggestionsSheet(FacesFeatures features, PersonSummary person, QWidget* parent)
    : QDialog(parent),
      features_(std::move(features)),
      person_(std::move(person)),
      grid_(new FaceGrid(kSuggestionTileSide, 8, 0)),
      rejected_(secondaryLabel({}, this)),
      later_(new QPushButton(QStringLiteral("Später"), this)),
      confirm_(new QPushButton(this)) {
  const auto name = QString::fromStdString(person_.name);
  setWindowTitle(QStringLiteral("Vorschläge prüfen"));
  setFixedSize(kSuggestionsWidth, kSuggestionsHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Ist das %1?").arg(name), this);
  title->setFont(titleFont(title, 1.35));
  layout->addWidget(title);
  auto* instruction = secondaryLabel(
      QStringLiteral("Klicke die Gesichter an, die nicht %1 sind. Die übrigen bestätigst du mit einem Klick.")
          .arg(name),
      this);
  instruction->setWordWrap(true);
  layout->addWidget(instruction);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(260);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area becomes the owner of the grid, which was made without a parent.
  scroll->setWidget(grid_);
  layout->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout();
  // "Später" must not become the default when it has the focus, or Return would dismiss the sheet
  // instead of confirming.
  later_->setAutoDefault(false);
  actions->addWidget(later_);
  actions->addStretch(1);
  actions->addWidget(rejected_);
  confirm_->setDefault(true);
  actions->addWidget(confirm_);
  layout->addLayout(actions);
  connect(later_, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &SuggestionsSheet::confirm);

  // Until the reply comes the list is empty, and this call gives the confirm button its text and
  // disables it.
  refresh();
  // A failed read shows the model's alert; the sheet then has nothing to confirm.
  features_.recognition.suggestedFaces(person_.id,
                                       [self = QPointer(this)](std::optional<std::vector<FaceThumb>> faces) {
                                         // The sheet may be closed before the reply arrives; the
                                         // guarded pointer is then null and the faces are dropped.
                                         if (self) self->showFaces(std::move(faces).value_or(std::vector<FaceThumb>{}));
                                       });
}

void SuggestionsSheet::showFaces(std::vector<FaceThumb> faces) {
  faces_ = std::move(faces);
  std::vector<FaceCropView*> tiles;
  for (const auto& face : faces_) {
    auto* tile = new FaceCropView(features_.faceCrops, face.id, kSuggestionTileSide);
    tile->setToolTip(QString::fromStdString(similarityHelp(face.score)));
    // The handler keeps its own copy of the face and does not depend on the loop's reference into
    // faces_.
    tile->onClick([this, face] { toggle(face); });
    tiles.push_back(tile);
  }
  grid_->setTiles(tiles);
  refresh();
}

SuggestionsSheet::~SuggestionsSheet() = default;

FaceCropView* SuggestionsSheet::tile(std::int64_t faceID) const { return grid_->tile(faceID); }

void SuggestionsSheet::toggle(const FaceThumb& face) {
  // erase removes nothing on the first click, so the face is inserted as rejected; on the second
  // click it removes the id and the face counts as right again.
  if (!notThem_.erase(face.id)) notThem_.insert(face.id);
  refresh();
}

void SuggestionsSheet::refresh() {
  for (auto* tile : grid_->tiles()) {
    const bool rejected = notThem_.contains(tile->faceID());
    tile->setOpacity(rejected ? kRejectedOpacity : 1);
    tile->setBadge(rejected ? FaceCropView::Badge::rejected : FaceCropView::Badge::confirmed);
  }
  rejected_->setText(QStringLiteral("%1 abgelehnt").arg(notThem_.size()));
  rejected_->setVisible(!notThem_.empty());
  // The sizes are unsigned, so notThem_ may hold only ids of faces in faces_, or the difference
  // would wrap. With 12 faces and 3 rejected the button offers 9.
  const auto kept = static_cast<std::int64_t>(faces_.size() - notThem_.size());
  confirm_->setText(QString::fromStdString(confirmText(kept)));
  // Depends on the list and not on the number kept: with all of 5 faces rejected the button reads
  // 0 but still works, since the rejections have to be written.
  confirm_->setEnabled(!faces_.empty());
}

// Splits the list in two for the same person: with faces 1, 2, 3 and 2 clicked away, 2 is rejected
// and 1 and 3 are confirmed. The sheet then closes without looking at the outcome of either call.
void SuggestionsSheet::confirm() {
  // Both writes run every time, also with nothing to write.
  features_.recognition.rejectSuggestions({notThem_.begin(), notThem_.end()}, person_.id);
  std::vector<std::int64_t> confirmed;
  for (const auto& face : faces_)
    if (!notThem_.contains(face.id)) confirmed.push_back(face.id);
  features_.recognition.confirmSuggestions(confirmed, person_.id);
  accept();
}

}  // namespace pelvaro
