/*
 * Arranges face tiles in as many equal columns as the width allows and tells layouts the height
 * this takes. heightForWidth and place both rely on columns, so the reported height fits the rows
 * placed. Rows are measured by a tile's own height, which assumes that the tiles are of one size.
 */
#include "Pelvaro/App/Faces/FaceGrid.h"

#include <algorithm>

#include "Pelvaro/App/Faces/FaceCropView.h"

namespace pelvaro {

FaceGrid::FaceGrid(int minimumColumn, int spacing, int padding, QWidget* parent)
    : QWidget(parent), minimumColumn_(minimumColumn), spacing_(spacing), padding_(padding) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth only when the size policy carries this flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

FaceCropView* FaceGrid::tile(std::int64_t faceID) const {
  const auto found = std::find_if(tiles_.begin(), tiles_.end(),
                                  [faceID](const FaceCropView* tile) { return tile->faceID() == faceID; });
  return found == tiles_.end() ? nullptr : *found;
}

void FaceGrid::setTiles(const std::vector<FaceCropView*>& tiles) {
  for (auto* old : tiles_)
    if (std::find(tiles.begin(), tiles.end(), old) == tiles.end()) {
      // Hidden at once because deleteLater waits for the event loop. The delay lets a tile's own
      // click handler replace the tiles without destroying it in the middle of its event.
      old->hide();
      old->deleteLater();
    }
  tiles_ = tiles;
  for (auto* tile : tiles_) {
    tile->setParent(this);
    // A widget is hidden when its parent changes, so it has to be shown again.
    tile->show();
  }
  place();
  updateGeometry();
}

int FaceGrid::columns(int width) const {
  const int inner = width - 2 * padding_;
  // n columns have only n - 1 gaps, so one spacing is added first. With 276 inside, columns of 60
  // and gaps of 12, 288 / 72 gives 4, where 276 / 72 would give 3.
  return std::max(1, (inner + spacing_) / (minimumColumn_ + spacing_));
}

int FaceGrid::heightForWidth(int width) const {
  if (tiles_.empty()) return 2 * padding_;
  const int count = static_cast<int>(tiles_.size());
  // Rounds up, so that a part-filled row counts: 9 tiles in 4 columns take 3 rows.
  const int rows = (count + columns(width) - 1) / columns(width);
  const int side = tiles_.front()->height();
  return 2 * padding_ + rows * side + (rows - 1) * spacing_;
}

QSize FaceGrid::sizeHint() const {
  const int width = 2 * padding_ + 4 * minimumColumn_ + 3 * spacing_;
  return {width, heightForWidth(width)};
}

void FaceGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void FaceGrid::place() {
  const int count = columns(width());
  // Width left over is shared among the columns, and each tile is centred in its own.
  const double column = static_cast<double>(width() - 2 * padding_ - (count - 1) * spacing_) / count;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    auto* tile = tiles_[i];
    const int row = static_cast<int>(i) / count;
    const int at = static_cast<int>(i) % count;
    const double left = padding_ + at * (column + spacing_) + (column - tile->width()) / 2;
    tile->move(static_cast<int>(left), padding_ + row * (tile->height() + spacing_));
  }
}

}  // namespace pelvaro
