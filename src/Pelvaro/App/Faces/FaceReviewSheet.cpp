/*
 * Runs the session in which unknown faces are marked and then named or hidden in batches. The
 * constructor builds the widgets and asks the recognition model for the faces; the reply fills
 * faces_, showFaces supplies the tiles, and refresh brings the count, badges and buttons in line
 * with faces_ and chosen_. A click goes through toggle, which changes the marks and picks the
 * photo to load. Naming and hiding send the marked ids to the model first and then call
 * removeChosen, which shrinks the list and closes the sheet once it is empty.
 */
#include "Pelvaro/App/Faces/FaceReviewSheet.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Pelvaro/App/Faces/FaceCropView.h"
#include "Pelvaro/App/Faces/FaceGrid.h"
#include "Pelvaro/App/Faces/FaceStyle.h"
#include "Pelvaro/App/Faces/NameField.h"
#include "Pelvaro/App/Timeline/ThumbnailCell.h"

namespace pelvaro {

namespace {

// The width is shared between the panes: 860 less two margins of 20, the gap of 12 and the photo's
// 300 leaves 508 for the scroll area, above its minimum of 400.
constexpr int kReviewWidth = 860;
constexpr int kReviewHeight = 600;
constexpr int kReviewTileSide = 88;
constexpr int kPhotoSide = 300;

QPushButton* plainButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // In a dialog a push button is auto-default unless told otherwise, and would take Return from
  // "Fertig" as soon as it had the focus.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The whole photo of the focused face, fitted into a square with round corners;
// "Gesicht anklicken" on a faint ground without one.
class ReviewPhoto final : public QWidget {
 public:
  explicit ReviewPhoto(QWidget* parent) : QWidget(parent) { setFixedSize(kPhotoSide, kPhotoSide); }

  void setPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
  }
  bool hasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    constexpr double kRadius = 6;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (picture_.isNull()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
      QColor ground = palette().color(QPalette::WindowText);
      ground.setAlphaF(0.07f);
      painter.fillPath(shape, ground);
      QColor ink = palette().color(QPalette::WindowText);
      ink.setAlphaF(0.6f);
      painter.setPen(ink);
      painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Gesicht anklicken"));
      return;
    }
    // The picture is scaled up or down to touch the square on its longer side: 4000 x 3000 becomes
    // 300 x 225, drawn 37.5 below the top edge. The clip follows this target and not the widget,
    // so the corners of the picture itself are round.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    QPainterPath clip;
    clip.addRoundedRect(target, kRadius, kRadius);
    painter.setClipPath(clip);
    painter.drawImage(target, picture_);
  }

 private:
  QImage picture_;
};

FaceReviewSheet::FaceReviewSheet(FacesFeatures features, FaceReview review, QWidget* parent)
    : QDialog(parent),
      features_(std::move(features)),
      review_(review),
      count_(secondaryLabel({}, this)),
      grid_(new FaceGrid(kReviewTileSide, 8, 4)),
      photo_(new ReviewPhoto(this)),
      all_(plainButton(QStringLiteral("Alle"), this)),
      none_(plainButton(QStringLiteral("Keine"), this)),
      name_(new NameField(this)),
      hide_(plainButton(QStringLiteral("Kenne ich nicht"), this)),
      done_(new QPushButton(QStringLiteral("Fertig"), this)) {
  setWindowTitle(QString::fromStdString(reviewTitle(review_)));
  setFixedSize(kReviewWidth, kReviewHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  layOutHeader(layout);
  layOutPanes(layout);
  layOutActions(layout);
  connectActions();
  load();
}

void FaceReviewSheet::layOutHeader(QVBoxLayout* layout) {
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QString::fromStdString(reviewTitle(review_)), this);
  title->setFont(titleFont(title, 1.35));
  header->addWidget(title, 0, Qt::AlignBaseline);
  header->addStretch(1);
  header->addWidget(count_, 0, Qt::AlignBaseline);
  layout->addLayout(header);
  auto* instruction = secondaryLabel(
      QStringLiteral("Klicke die Gesichter einer Person an und gib ihnen einen Namen. Wen du nicht kennst, klickst du "
                     "weg. Rechts siehst du das ganze Foto."),
      this);
  instruction->setWordWrap(true);
  layout->addWidget(instruction);
}

// The faces' grid and the photo of the face last clicked.
void FaceReviewSheet::layOutPanes(QVBoxLayout* layout) {
  auto* panes = new QHBoxLayout();
  panes->setSpacing(12);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumWidth(400);
  // The bar is there even for a few faces, so the width left for the grid, on which its columns
  // and height depend, does not change as faces go.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The grid was made without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(grid_);
  panes->addWidget(scroll, 1);
  panes->addWidget(photo_, 0, Qt::AlignTop);
  layout->addLayout(panes, 1);
}

void FaceReviewSheet::layOutActions(QVBoxLayout* layout) {
  auto* actions = new QHBoxLayout();
  actions->addWidget(all_);
  actions->addWidget(none_);
  actions->addStretch(1);
  actions->addWidget(name_);
  hide_->setToolTip(QStringLiteral("Die markierten Gesichter nicht mehr als unbekannt zeigen"));
  actions->addWidget(hide_);
  done_->setDefault(true);
  actions->addWidget(done_);
  layout->addLayout(actions);

  // The names are read once, while the sheet is built; a person named later in this sheet is not
  // added to the menu.
  std::vector<std::string> persons;
  for (const auto& person : features_.sidebar.persons()) persons.push_back(person.name);
  name_->setSuggestions(persons);
}

void FaceReviewSheet::connectActions() {
  connect(all_, &QPushButton::clicked, this, [this] {
    // A set takes an id once, so faces already marked stay as they are. Neither "Alle" nor "Keine"
    // touches focus_, so the photo stays too.
    for (const auto& face : faces_) chosen_.insert(face.id);
    refresh();
  });
  connect(none_, &QPushButton::clicked, this, [this] {
    chosen_.clear();
    refresh();
  });
  connect(name_, &NameField::committed, this, &FaceReviewSheet::nameChosen);
  connect(hide_, &QPushButton::clicked, this, &FaceReviewSheet::hideChosen);
  // Closing writes nothing: marks that were neither named nor hidden are simply dropped.
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}

FaceReviewSheet::~FaceReviewSheet() = default;

void FaceReviewSheet::load() {
  // A failed read shows the model's alert; the sheet then has nothing to go through.
  const auto* group = std::get_if<FaceReview::Group>(&review_.value);
  // The reply may come after the sheet is gone, hence the guarded pointer. An empty reply leaves
  // the sheet open; only removeChosen closes it by itself.
  auto shown = [self = QPointer(this)](std::optional<std::vector<FaceThumb>> faces) {
    if (!self) return;
    self->faces_ = std::move(faces).value_or(std::vector<FaceThumb>{});
    self->showFaces();
  };
  if (group)
    features_.recognition.groupFaces(group->clusterID, std::move(shown));
  else
    features_.recognition.listedSingleFaces(std::move(shown));
}

bool FaceReviewSheet::showsPhoto() const { return photo_->hasPicture(); }

FaceCropView* FaceReviewSheet::tile(std::int64_t faceID) const { return grid_->tile(faceID); }

void FaceReviewSheet::showFaces() {
  std::vector<FaceCropView*> tiles;
  for (const auto& face : faces_) {
    // A face that already has a tile in the grid keeps it, so after a naming the remaining faces
    // need no new tiles.
    auto* tile = this->tile(face.id);
    if (!tile) {
      tile = new FaceCropView(features_.faceCrops, face.id, kReviewTileSide);
      // The click handler holds its own copy of the face, because the elements of faces_ move or
      // vanish when removeChosen erases from it.
      tile->onClick([this, face] { toggle(face); });
    }
    tiles.push_back(tile);
  }
  grid_->setTiles(tiles);
  refresh();
}

void FaceReviewSheet::refresh() {
  // The count is of the faces still in the list, marked or not; marking alone does not change it.
  count_->setText(QString::fromStdString(remainingText(static_cast<std::int64_t>(faces_.size()))));
  for (auto* tile : grid_->tiles()) {
    tile->setBadge(chosen_.contains(tile->faceID()) ? FaceCropView::Badge::chosen : FaceCropView::Badge::none);
  }
  // Naming and hiding act on the marked faces, so with none marked their controls are off.
  const bool any = !chosen_.empty();
  none_->setEnabled(any);
  name_->setEnabled(any);
  hide_->setEnabled(any);
}

void FaceReviewSheet::toggle(const FaceThumb& face) {
  // erase returns how many ids it removed. The first click on face 7 removes 0 and so inserts it;
  // the second removes 1 and leaves it unmarked. Either click makes the face the focused one.
  if (!chosen_.erase(face.id)) chosen_.insert(face.id);
  focus_ = face;
  refresh();
  loadPhoto();
}

std::vector<std::int64_t> FaceReviewSheet::chosenIDs() const { return {chosen_.begin(), chosen_.end()}; }

void FaceReviewSheet::nameChosen(const std::string& name) {
  // The ids must be read before removeChosen, which empties chosen_.
  features_.recognition.nameFaces(chosenIDs(), name);
  removeChosen();
}

void FaceReviewSheet::hideChosen() {
  features_.recognition.hideFaces(chosenIDs());
  removeChosen();
}

// The order matters: faces_ is filtered while chosen_ still holds the ids, and the focus is
// cleared before loadPhoto, which then empties the photo pane. With faces 1, 2, 3 and 1, 3 marked,
// only 2 stays and the sheet remains open.
void FaceReviewSheet::removeChosen() {
  std::erase_if(faces_, [this](const FaceThumb& face) { return chosen_.contains(face.id); });
  chosen_.clear();
  name_->setText({});
  focus_.reset();
  showFaces();
  loadPhoto();
  if (faces_.empty()) accept();
}

void FaceReviewSheet::loadPhoto() {
  const auto asset = focus_ ? std::optional(focus_->assetID) : std::nullopt;
  // The photo is fetched only when the focused face's photo changes.
  if (asset == photoAsset_) return;
  photoAsset_ = asset;
  // Each change of photo gets a new number, also the change to none. Going from photo A to B and
  // back to A gives 1, 2, 3, so the replies to 1 and 2 are dropped even though the first was for
  // A.
  const auto generation = ++photoGeneration_;
  if (!asset) {
    photo_->setPicture({});
    return;
  }
  // The grid's thumbnail from memory at once, while the larger picture comes.
  const auto thumbnail = features_.thumbnails.memory().peek(*asset);
  // Without a thumbnail the pane is emptied, so the previous face's photo does not stand beside
  // the new focus.
  photo_->setPicture(thumbnail ? drawablePicture(*thumbnail) : QImage());
  QPointer<FaceReviewSheet> self(this);
  features_.images.viewerImage(*asset, false, [self, generation](PhotoImages::Image picture) {
    // A reply without a picture leaves the thumbnail in place. The sheet is checked first, since
    // the generation is read through it.
    if (!self || self->photoGeneration_ != generation || !picture) return;
    self->photo_->setPicture(drawablePicture(*picture));
  });
}

}  // namespace pelvaro
