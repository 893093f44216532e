#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/Scheduler.h"
#include "PelvaroCore/Records.h"
#include "Platform/SettingsStore.h"

class QLabel;
class QVariantAnimation;

namespace pelvaro {

class PictureView;

// The presentation window of one gallery: its photos one at a time, full
// screen on black, paged by the arrow keys and clicks and run as a slideshow
// by Space; Esc leaves full screen and closes the window. It asks for the
// gallery when it is first shown, goes full screen shortly after and hides its keyboard
// hint a while later. Every wait and every picture is bound to the window: an
// answer for a photo no longer shown, or after the window closed, changes
// nothing.
class PresentationView final : public QWidget {
 public:
  using Image = PhotoImages::Image;

  struct Services {
    // Asks for the gallery's photos in gallery order, answered on the main
    // thread (an empty list when they cannot be read).
    std::function<void(PhotoImages::Completion<std::vector<Asset>>)> assets;
    std::function<void(const Asset&, PhotoImages::Completion<Image>)> image;
    // The window closed: the pictures it fetched may go.
    std::function<void()> forgetImages;
    Scheduler* scheduler = nullptr;
    const SettingsStore* settings = nullptr;
    // Where the picture's reduction runs; without it the picture is plainly scaled.
    std::function<void(std::function<void()>)> background;
  };

  static constexpr Scheduler::Duration kFullScreenDelay{150};
  static constexpr Scheduler::Duration kHintDuration{4000};

  PresentationView(std::int64_t albumID, Services services, QWidget* parent = nullptr);
  ~PresentationView() override;

  std::int64_t albumID() const { return albumID_; }
  const std::vector<Asset>& assets() const { return assets_; }
  std::size_t position() const { return position_; }
  bool isPlaying() const { return isPlaying_; }
  bool showsHint() const { return showsHint_; }
  QString counterText() const;
  const PictureView& picture() const { return *picture_; }

  void step(int delta);
  void setPlaying(bool playing);
  // Leaves full screen and closes the window, with one press of Esc.
  void leave();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void galleryArrived(std::vector<Asset> assets);
  void showCurrent();
  void pictureArrived(std::uint64_t pass, Image image);
  void waitForNextPhoto();
  void slideshowTick();
  void hideHint();
  void refreshCounter();
  void placeOverlays();
  void stopEverything();

  std::int64_t albumID_;
  Services services_;
  std::vector<Asset> assets_;
  std::size_t position_ = 0;
  bool isPlaying_ = false;
  bool showsHint_ = true;
  bool started_ = false;
  bool closed_ = false;
  // Counts picture requests; an answer carries the number of the one that asked.
  std::uint64_t pass_ = 0;
  TimerHandle fullScreen_;
  TimerHandle hint_;
  TimerHandle slideshow_;

  PictureView* picture_;
  QLabel* hintLabel_;
  QLabel* counter_;
  QVariantAnimation* fade_;
};

}  // namespace pelvaro
