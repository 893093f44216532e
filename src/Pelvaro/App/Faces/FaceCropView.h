#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "Pelvaro/Model/ThumbnailLoader.h"

namespace pelvaro {

// The stored crop of one face as a square tile with round corners (a fifth of
// its side), filling the square; a person's silhouette on a faint ground until
// the crop is there, or for good when there is none. A crop decoded before
// shows at once; otherwise it is decoded when the tile is first drawn, so that
// tiles scrolled out of sight load nothing. A load for another face never
// lands: the request is dropped with the tile or when the face changes.
class FaceCropView : public QWidget {
 public:
  // The mark drawn over the crop in the sheets: a marked face (an accent ring
  // and check), a suggestion kept (an accent check) or rejected (a red cross).
  enum class Badge { none, chosen, confirmed, rejected };

  // Without a loader (no crop folder) the tile shows the silhouette.
  FaceCropView(ThumbnailLoader* crops, std::int64_t faceID, int side, QWidget* parent = nullptr);

  std::int64_t faceID() const { return faceID_; }
  // Shows the new face's remembered crop, or the silhouette, at once.
  void setFaceID(std::int64_t faceID);
  bool showsCrop() const { return !image_.isNull(); }
  // Drawn at this opacity (a rejected suggestion is faint).
  void setOpacity(double opacity);
  void setBadge(Badge badge);
  Badge badge() const { return badge_; }
  // What a click and a double click on the tile do; nothing by default.
  void onClick(std::function<void()> action) { clicked_ = std::move(action); }
  void onDoubleClick(std::function<void()> action) { doubleClicked_ = std::move(action); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void requestCrop();

  ThumbnailLoader* crops_;
  std::int64_t faceID_;
  QImage image_;
  double opacity_ = 1;
  Badge badge_ = Badge::none;
  std::function<void()> clicked_;
  std::function<void()> doubleClicked_;
  bool requested_ = false;
  ThumbnailLoader::Request request_;
};

}  // namespace pelvaro
