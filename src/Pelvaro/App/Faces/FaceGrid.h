#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

namespace pelvaro {

class FaceCropView;

// Face tiles of one size in as many columns as fit (each column at least
// `minimumColumn` wide, the spare width shared among them), tiles centred in
// their columns; its height follows its width, for a scroll area.
class FaceGrid final : public QWidget {
 public:
  FaceGrid(int minimumColumn, int spacing, int padding, QWidget* parent = nullptr);

  // The grid takes the tiles, in this order; the ones it held before are deleted.
  void setTiles(const std::vector<FaceCropView*>& tiles);
  const std::vector<FaceCropView*>& tiles() const { return tiles_; }
  // The tile of a face; nothing when the grid holds none.
  FaceCropView* tile(std::int64_t faceID) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int columns(int width) const;
  void place();

  int minimumColumn_;
  int spacing_;
  int padding_;
  std::vector<FaceCropView*> tiles_;
};

}  // namespace pelvaro
