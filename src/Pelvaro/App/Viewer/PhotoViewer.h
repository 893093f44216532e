#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/Scheduler.h"
#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"

class QAbstractButton;
class QLabel;
class QToolButton;

namespace pelvaro {

class ElidedLabel;
class PictureView;

// One photo of the timeline large, on black, laid over the widget it covers.
// It pages through the timeline's items, turns the photo, opens its original
// and closes itself through `choose`, which the host answers with `setCurrent`.
// The picture comes in steps: the grid's decoded thumbnail at once (unless the
// photo is turned), the quick picture, and after a pause on the same photo the
// one made from the original, while the next photo's quick picture is fetched
// ahead. Every answer is bound to the pass that asked for it: an answer for a
// photo left meanwhile, or after the viewer stopped, changes nothing.
class PhotoViewer final : public QWidget {
 public:
  using Image = PhotoImages::Image;

  struct Services {
    // The quick (full false) or sharp picture, turned by the stored turn.
    std::function<void(std::int64_t id, bool full, PhotoImages::Completion<Image>)> image;
    // The grid's picture already decoded in memory, without the photo's turn.
    std::function<Image(std::int64_t id)> memoryThumbnail;
    std::function<void(std::int64_t id, int degrees)> rotate;
    std::function<void(std::int64_t id)> openOriginal;
    std::function<void()> toggleInspector;
    Scheduler* scheduler = nullptr;
    // Where the picture's reduction runs; without it the picture is plainly scaled.
    std::function<void(std::function<void()>)> background;
  };

  // How long the viewer rests on a photo before it fetches the original.
  static constexpr Scheduler::Duration kSharpDelay{450};

  PhotoViewer(Services services, std::function<void(std::optional<std::int64_t>)> choose, QWidget* covered);
  ~PhotoViewer() override;

  // The host's answer to `choose`, and its items after every change of the timeline.
  void setCurrent(std::optional<std::int64_t> id);
  void setItems(std::vector<TimelineItem> items);
  // Drops the running pass; nothing it asked for is shown any more.
  void stop();

  std::optional<std::int64_t> current() const { return current_; }
  std::optional<std::size_t> index() const;
  bool canStep(int delta) const;
  void step(int delta);
  void rotate(int degrees);

  bool isSharp() const { return isSharp_; }
  const PictureView& picture() const { return *picture_; }
  QString dateLine() const;
  // The date line as drawn at the bar's present width.
  QString shownDateLine() const;
  // Empty while the photo is not among the items.
  QString counter() const;
  QAbstractButton& previousButton() const { return *previous_; }
  QAbstractButton& nextButton() const { return *next_; }
  // The small spinner of the bar, shown while the original is on its way.
  bool waitsForOriginal() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct PassKey {
    std::int64_t id = 0;
    int rotation = 0;
    friend bool operator==(const PassKey&, const PassKey&) = default;
  };

  PassKey passKey() const;
  const TimelineItem* currentItem() const;
  void restartIfKeyChanged();
  void startPass();
  void quickArrived(std::uint64_t pass, Image image);
  void fetchSharp(std::uint64_t pass);
  void sharpArrived(std::uint64_t pass, Image image);
  // `samePhoto`: a sharper picture of the photo already shown.
  void showPicture(Image image, bool samePhoto);
  void refreshBar();
  void close();

  Services services_;
  std::function<void(std::optional<std::int64_t>)> choose_;
  QWidget* covered_;
  Calendar calendar_;
  std::optional<std::int64_t> current_;
  std::vector<TimelineItem> items_;
  std::optional<PassKey> key_;
  // Counts passes; an answer carries the number of the pass that asked.
  std::uint64_t pass_ = 0;
  bool isSharp_ = false;
  TimerHandle pause_;

  PictureView* picture_;
  QAbstractButton* previous_;
  QAbstractButton* next_;
  QWidget* bar_;
  ElidedLabel* date_;
  QLabel* counter_;
  QWidget* smallSpinner_;
};

}  // namespace pelvaro
