/*
 * Tests the full-screen presentation window with pictures, settings and clock supplied by the
 * fixture. open() creates and shows a window whose gallery is delivered at once, while picture
 * requests wait in a list until answer() completes them. Advancing the manual scheduler drives the
 * switch to full screen, the end of the hint and the slideshow steps. The window deletes itself
 * after closing, so the tests hold it through a QPointer and flush deferred deletions before
 * checking that it is gone.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include <ranges>

#include "ManualScheduler.h"
#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/App/Viewer/PresentationView.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using Image = PresentationView::Image;
using PictureState = PictureView::State;

// The height is fixed at 10; the width is what identifies a picture in the checks.
Image picture(int width) {
  RgbaImage image;
  image.width = width;
  image.height = 10;
  image.pixels.assign(static_cast<std::size_t>(width) * 10 * 4, 90);
  return std::make_shared<const RgbaImage>(std::move(image));
}

// Ids start at 1 and positions at 0, so photo 2 is at position 1.
std::vector<Asset> gallery(int count) {
  std::vector<Asset> assets;
  for (int i = 1; i <= count; ++i) {
    Asset asset = Asset::make(1, "p" + std::to_string(i), std::nullopt, std::nullopt);
    // The image service in the fixture dereferences the id, so each asset needs one.
    asset.id = i;
    assets.push_back(asset);
  }
  return assets;
}

// A presentation window whose pictures arrive when the test answers them.
class PresentationViewTests : public ::testing::Test {
 protected:
  struct Request {
    std::int64_t id;
    PhotoImages::Completion<Image> done;
  };

  // The window deletes itself when it closes; the pointer then turns null.
  QPointer<PresentationView> open(std::function<std::vector<Asset>()> assets) {
    PresentationView::Services services;
    // Calls `done` before returning, so no test has to wait for the gallery.
    services.assets = [assets = std::move(assets)](auto done) { done(assets()); };
    services.image = [this](const Asset& asset, PhotoImages::Completion<Image> done) {
      requests_.push_back({*asset.id, std::move(done)});
    };
    services.forgetImages = [this] { ++forgotten_; };
    services.scheduler = &scheduler_;
    services.settings = &settings_;
    // Plain `new`, because the window deletes itself on closing; an owning pointer would delete it
    // a second time.
    QPointer<PresentationView> view = new PresentationView(7, std::move(services));
    view->show();
    views_.push_back(view);
    return view;
  }

  // Deletes windows a test left open, while the scheduler and settings they point to still exist.
  // Closed ones that are already gone have become null, and deleting null does nothing.
  ~PresentationViewTests() override {
    for (auto& view : views_) delete view.data();
  }

  void answer(std::int64_t id, Image image) {
    for (auto& request : std::views::reverse(requests_)) {
      if (request.id == id && request.done) {
        // Taken out and cleared first: the completion may request the next photo at once, which
        // can reallocate requests_.
        auto done = std::move(request.done);
        request.done = nullptr;
        return done(std::move(image));
      }
    }
    ADD_FAILURE() << "no open request for " << id;
  }

  std::vector<std::int64_t> asked() const {
    std::vector<std::int64_t> ids;
    for (const auto& request : requests_) ids.push_back(request.id);
    return ids;
  }

  // Returns whether the window accepted the key.
  bool press(PresentationView* view, int key, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(view, &event);
    return event.isAccepted();
  }

  testing::ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  std::vector<Request> requests_;
  int forgotten_ = 0;
  std::vector<QPointer<PresentationView>> views_;
};

TEST_F(PresentationViewTests, OpensOnTheFirstPhotoGoesFullScreenAndHidesTheHint) {
  auto view = open([] { return gallery(3); });
  EXPECT_EQ(view->counterText(), "1 / 3");
  EXPECT_EQ(view->windowTitle(), QString::fromUtf8("Pr\u00e4sentation"));
  EXPECT_EQ(view->picture().state(), PictureState::loading);
  EXPECT_EQ(asked(), std::vector<std::int64_t>{1});
  answer(1, picture(30));
  EXPECT_EQ(view->picture().state(), PictureState::picture);
  EXPECT_EQ(asked(), (std::vector<std::int64_t>{1, 2})) << "the next photo is fetched ahead";

  // The two delays follow one another: the hint's time is counted from the switch to full screen,
  // not from opening.
  scheduler_.advance(PresentationView::kFullScreenDelay - 1ms);
  EXPECT_FALSE(view->windowState().testFlag(Qt::WindowFullScreen));
  scheduler_.advance(1ms);
  EXPECT_TRUE(view->windowState().testFlag(Qt::WindowFullScreen));
  scheduler_.advance(PresentationView::kHintDuration - 1ms);
  EXPECT_TRUE(view->showsHint());
  scheduler_.advance(1ms);
  EXPECT_FALSE(view->showsHint());

  // Esc in full screen leaves it and closes the window with the one press.
  EXPECT_TRUE(press(view, Qt::Key_Escape));
  EXPECT_EQ(forgotten_, 1) << "the window's pictures go with it";
  // deleteLater() takes effect through a posted event. No event loop runs here, so that event has
  // to be delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull());
}

TEST_F(PresentationViewTests, KeysAndClicksPageWithoutWrapping) {
  auto view = open([] { return gallery(3); });
  const struct {
    int key;
    std::size_t position;
  } steps[] = {{Qt::Key_Left, 0}, {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}};
  for (const auto& s : steps) {
    // Sent as auto-repeat, so this also shows that a held key keeps paging.
    EXPECT_TRUE(press(view, s.key, true)) << s.key;
    EXPECT_EQ(view->position(), s.position) << s.key;
  }
  EXPECT_FALSE(press(view, Qt::Key_A));
  QTest::mouseClick(view, Qt::LeftButton);
  EXPECT_EQ(view->counterText(), "3 / 3");
  // A click goes forward and, like the right arrow, stays put on the last photo.
  QTest::mouseClick(view, Qt::LeftButton);
  EXPECT_EQ(view->position(), 2u);
  // Space starts the slideshow even on the last photo, which adds the play sign to the counter.
  press(view, Qt::Key_Space);
  EXPECT_EQ(view->counterText(), "3 / 3 \u25b6\ufe0e");
}

TEST_F(PresentationViewTests, PictureOfAPositionLeftIsNotShownAndFailuresSayHow) {
  auto view = open([] { return gallery(3); });
  press(view, Qt::Key_Right);
  answer(1, picture(11));  // late: the window moved on
  EXPECT_EQ(view->picture().state(), PictureState::loading);
  answer(2, nullptr);
  EXPECT_EQ(view->picture().state(), PictureState::failed) << "a placeholder instead of an endless spinner";
  EXPECT_EQ(asked().back(), 3) << "the next photo is still fetched ahead";
  // Photo 3 was fetched ahead from position 1; its picture must show now that the window has
  // reached it.
  press(view, Qt::Key_Right);
  answer(3, picture(33));
  EXPECT_EQ(view->picture().picture().width(), 33);
}

TEST_F(PresentationViewTests, SlideshowStepsOnTheInjectedClockAndStopsOnTheLastPhoto) {
  settings_.setValue("slideshowSeconds", 2);
  auto view = open([] { return gallery(3); });
  press(view, Qt::Key_Space);
  EXPECT_TRUE(view->isPlaying());
  // The wait is 2 s: at 1999 ms the first photo is still there, one millisecond later the second.
  scheduler_.advance(1999ms);
  EXPECT_EQ(view->position(), 0u);
  scheduler_.advance(1ms);
  EXPECT_EQ(view->position(), 1u);
  // A changed setting applies from the next photo on.
  settings_.setValue("slideshowSeconds", 3);
  // This wait had begun before the setting changed, so it still lasts 2 s.
  scheduler_.advance(2000ms);
  EXPECT_EQ(view->position(), 2u);
  // The last photo gets a full wait as well, now 3 s, before the slideshow ends.
  scheduler_.advance(2999ms);
  EXPECT_TRUE(view->isPlaying());
  scheduler_.advance(1ms);
  EXPECT_FALSE(view->isPlaying()) << "the end of the gallery ends the slideshow";
  EXPECT_EQ(view->position(), 2u);
  EXPECT_EQ(view->counterText(), "3 / 3");

  // A step by hand keeps the wait running; Space again stops it.
  press(view, Qt::Key_Left);
  press(view, Qt::Key_Left);
  // Playing starts from position 0 with a wait of 3 s.
  press(view, Qt::Key_Space);
  scheduler_.advance(1500ms);
  press(view, Qt::Key_Right);
  // The step by hand went to position 1 after 1.5 s, and another 1.5 s completes the same 3 s wait
  // and leads to position 2. Had the step restarted the wait, the position would still be 1.
  scheduler_.advance(1500ms);
  EXPECT_EQ(view->position(), 2u);
  press(view, Qt::Key_Space);
  scheduler_.advance(10s);
  EXPECT_EQ(view->position(), 2u);
}

TEST_F(PresentationViewTests, AnEmptyGalleryShowsNothingAndStillCloses) {
  auto view = open([] { return std::vector<Asset>{}; });
  EXPECT_EQ(view->counterText(), "");
  EXPECT_EQ(view->picture().state(), PictureState::empty) << "no spinner";
  QTest::mouseClick(view, Qt::LeftButton);
  press(view, Qt::Key_Right);
  EXPECT_EQ(view->position(), 0u);
  // With no photos Space must not start playing, or a timer would run with nothing to step to.
  press(view, Qt::Key_Space);
  scheduler_.advance(5s);
  EXPECT_FALSE(view->isPlaying());
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(press(view, Qt::Key_Escape));
  // Closing releases the images even though none was ever requested.
  EXPECT_EQ(forgotten_, 1);
}

TEST_F(PresentationViewTests, ClosingMidLoadLeavesNothingRunning) {
  auto view = open([] { return gallery(2); });
  press(view, Qt::Key_Space);
  // close() has to cancel the timers itself, because the object lives on until its deferred
  // deletion.
  view->close();  // within the pause before full screen, with a picture on its way
  EXPECT_EQ(scheduler_.pendingCount(), 0u) << "no full screen, hint or slideshow after closing";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(view.isNull());
  // The fixture still holds the completion, so it can be called after the window is deleted.
  answer(1, picture(10));  // must not reach the deleted window
  EXPECT_EQ(asked(), std::vector<std::int64_t>{1}) << "nothing fetched ahead for a closed window";
}

}  // namespace
}  // namespace pelvaro
