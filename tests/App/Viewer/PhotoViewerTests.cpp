/*
 * Tests the viewer's texts and then the viewer itself, with pictures and time in the test's hands.
 * The fixture passes in callbacks that record what the viewer asks for: a picture request stays
 * open until answer() completes it, and the pause before the original passes when the manual
 * scheduler is advanced. A photo the viewer chooses is handed back to it through setCurrent(),
 * while the empty choice, which means closing, is just recorded. A test therefore presses keys,
 * answers requests in the order it wants, and compares the recorded calls with what is shown.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>

#include <ranges>

#include "ManualScheduler.h"
#include "Pelvaro/App/Viewer/PhotoViewer.h"
#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/App/Viewer/ViewerTexts.h"

namespace pelvaro {
namespace {

using Image = PhotoViewer::Image;
using PictureState = PictureView::State;

// Four bytes per pixel, all of one value. The tests tell pictures apart by their width, so
// pictures compared within a test need different widths.
Image picture(int width, int height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 200);
  return std::make_shared<const RgbaImage>(std::move(image));
}

TimelineItem item(std::int64_t id, int rotation = 0, std::optional<Date> capturedAt = std::nullopt) {
  return TimelineItem(id, capturedAt, std::nullopt, std::nullopt, AnalysisState::thumbnailed, rotation);
}

TEST(ViewerTextsTests, CountersDateLineAndSlideshowInterval) {
  // The counters take an index from zero, so 4 reads as the fifth photo.
  EXPECT_EQ(ViewerTexts::viewerCounter(4, 1234, "de_DE"), "5 von 1.234");
  EXPECT_EQ(ViewerTexts::viewerCounter(1233, 1234, "de_DE"), "1234 von 1.234") << "the position is never grouped";
  EXPECT_EQ(ViewerTexts::presentationCounter(2, 12, false), "3 / 12");
  EXPECT_EQ(ViewerTexts::presentationCounter(2, 12, true), "3 / 12 \u25b6\ufe0e");
  // With no photos the text is empty, even while the slideshow plays.
  EXPECT_EQ(ViewerTexts::presentationCounter(0, 0, true), "");

  const Calendar berlin("Europe/Berlin");
  const auto noDate = item(1);
  EXPECT_EQ(ViewerTexts::dateLine(&noDate, berlin, "de_DE"), "Ohne Datum");
  EXPECT_EQ(ViewerTexts::dateLine(nullptr, berlin, "de_DE"), "Ohne Datum");
  // Berlin is an hour ahead of UTC in early March, hence 13:00 in the expected text.
  const auto dated = item(2, 0, dateFromMilliseconds(1'709'553'600'000));  // 4 March 2024, 12:00 UTC
  EXPECT_EQ(ViewerTexts::dateLine(&dated, berlin, "de_DE"), "Montag, 4. M\u00e4rz 2024 um 13:00");

  // A positive number is taken as seconds, kept between one second and 24 hours: 2.5 gives 2500
  // ms, 0.2 is raised to 1 s and 1e300 is cut to a day. An absent value, zero, a negative number
  // and a string fall back to 5 s.
  const struct {
    std::optional<nlohmann::json> stored;
    std::chrono::milliseconds interval;
  } cases[] = {
      {std::nullopt, std::chrono::seconds(5)},         {nlohmann::json(2.5), std::chrono::milliseconds(2500)},
      {nlohmann::json(0), std::chrono::seconds(5)},    {nlohmann::json(-3), std::chrono::seconds(5)},
      {nlohmann::json("7"), std::chrono::seconds(5)},  {nlohmann::json(0.2), std::chrono::seconds(1)},
      {nlohmann::json(1e300), std::chrono::hours(24)},
  };
  for (const auto& c : cases) {
    MemorySettingsStore settings;
    if (c.stored) settings.setValue("slideshowSeconds", *c.stored);
    EXPECT_EQ(ViewerTexts::slideshowInterval(settings), c.interval) << (c.stored ? c.stored->dump() : "absent");
  }
}

// Pictures that arrive when the test answers them, in any order.
class PhotoViewerTests : public ::testing::Test {
 protected:
  // An empty `done` marks a request as answered. The entry itself stays in the list, so asked()
  // still reports it.
  struct Request {
    std::int64_t id;
    bool full;
    PhotoImages::Completion<Image> done;
  };

  // Builds a viewer inside host_ and opens it on `current`. The test owns the result and destroys
  // it before the fixture's host_ goes, which takes it off the host's list of children and avoids
  // a second deletion.
  std::unique_ptr<PhotoViewer> make(std::vector<TimelineItem> items, std::int64_t current) {
    PhotoViewer::Services services;
    services.image = [this](std::int64_t id, bool full, PhotoImages::Completion<Image> done) {
      requests_.push_back({id, full, std::move(done)});
    };
    // A photo without an entry in memory_ yields null, which means the grid has no picture to
    // lend.
    services.memoryThumbnail = [this](std::int64_t id) { return memory_.contains(id) ? memory_[id] : nullptr; };
    services.rotate = [this](std::int64_t id, int degrees) { rotations_.emplace_back(id, degrees); };
    services.openOriginal = [this](std::int64_t id) { opened_.push_back(id); };
    services.scheduler = &scheduler_;
    host_.resize(800, 600);
    auto viewer = std::make_unique<PhotoViewer>(
        std::move(services),
        [this](std::optional<std::int64_t> id) {
          chosen_.push_back(id);
          // Passing the choice back is what makes paging work, because the tests read current()
          // after a key. An empty choice is not passed on, so the viewer stays usable after a
          // close request.
          if (id) viewer_->setCurrent(id);
        },
        &host_);
    // Set before the items and the current photo, so the callback above has a valid pointer from
    // the first choice on.
    viewer_ = viewer.get();
    viewer->setItems(std::move(items));
    viewer->setCurrent(current);
    return viewer;
  }

  // The newest request for the photo and size that has not been answered yet.
  void answer(std::int64_t id, bool full, Image image) {
    // Goes from newest to oldest, because the same photo and size can be requested more than once.
    for (auto& request : std::views::reverse(requests_)) {
      if (request.id == id && request.full == full && request.done) {
        // The callable is moved out and the entry cleared before the call. A moved-from callable
        // need not be empty, and the completion may issue new requests, which can reallocate
        // requests_ and leave `request` dangling.
        auto done = std::move(request.done);
        request.done = nullptr;
        return done(std::move(image));
      }
    }
    ADD_FAILURE() << "no open request for " << id << (full ? " sharp" : " quick");
  }

  // Lists requests in the order they were made, answered ones included.
  std::vector<std::pair<std::int64_t, bool>> asked() const {
    std::vector<std::pair<std::int64_t, bool>> result;
    for (const auto& request : requests_) result.emplace_back(request.id, request.full);
    return result;
  }

  // Delivers the event straight to the viewer, without needing keyboard focus. Whether the event
  // is still accepted afterwards tells if the key was handled.
  void press(int key, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QCoreApplication::sendEvent(viewer_, &event);
    lastHandled_ = event.isAccepted();
  }

  QWidget host_;
  testing::ManualScheduler scheduler_;
  // Not owning. It dangles once a test destroys its viewer, so press() must not be called after
  // that.
  PhotoViewer* viewer_ = nullptr;
  std::vector<Request> requests_;
  std::map<std::int64_t, Image> memory_;
  std::vector<std::pair<std::int64_t, int>> rotations_;
  std::vector<std::int64_t> opened_;
  std::vector<std::optional<std::int64_t>> chosen_;
  bool lastHandled_ = false;
};

TEST_F(PhotoViewerTests, KeysPageWithoutWrappingTurnOnceAndClose) {
  auto viewer = make({item(1), item(2), item(3)}, 1);
  EXPECT_FALSE(viewer->previousButton().isEnabled());
  EXPECT_TRUE(viewer->nextButton().isEnabled());
  EXPECT_EQ(viewer->counter(), "1 von 3");

  // The steps build on each other: `current` is the photo expected after this key and all those
  // before it.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    std::int64_t current;
    bool handled;
  } steps[] = {
      {Qt::Key_Left, {}, false, 1, true},                                       // the first photo: nothing, but handled
      {Qt::Key_Right, {}, false, 2, true}, {Qt::Key_Right, {}, true, 3, true},  // held down it pages on
      {Qt::Key_Right, {}, true, 3, true},                                       // the last photo
      {Qt::Key_A, {}, false, 3, false},                                         // left to the enclosing views
      {Qt::Key_Left, {}, false, 2, true},
  };
  for (const auto& s : steps) {
    press(s.key, s.modifiers, s.autoRepeat);
    EXPECT_EQ(viewer->current(), s.current) << s.key;
    EXPECT_EQ(lastHandled_, s.handled) << s.key;
  }
  // The last step went back to photo 2, so this returns to photo 3, the one the turns below apply
  // to.
  press(Qt::Key_Right);
  EXPECT_FALSE(viewer->nextButton().isEnabled()) << "the last photo";

  press(Qt::Key_R, {}, false, "r");
  press(Qt::Key_R, Qt::ShiftModifier, false, "R");
  press(Qt::Key_R, {}, false, "R");  // Caps Lock: the letter is large, Shift is not down
  press(Qt::Key_R, {}, true, "r");   // held down: still the one turn
  // Four presses give three turns. The Shift key decides the direction, not the case of the
  // letter: "R" without Shift still turns by 90.
  EXPECT_EQ(rotations_, (std::vector<std::pair<std::int64_t, int>>{{3, 90}, {3, -90}, {3, 90}}));

  // Paging has recorded choices too; they are cleared so that just the two closing keys count.
  chosen_.clear();
  press(Qt::Key_Space);
  press(Qt::Key_Escape);
  EXPECT_EQ(chosen_, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}))
      << "Space closes as Esc does, it does not page";
}

TEST_F(PhotoViewerTests, GridPictureThenQuickThenSharpAfterThePause) {
  const auto grid = picture(16, 16);
  const auto quick = picture(160, 120);
  const auto sharp = picture(360, 240);
  // Must be filled before make(), which already shows the current photo.
  memory_[1] = grid;
  auto viewer = make({item(1), item(2)}, 1);
  // The grid's picture shows before anything is asked, with the small spinner.
  EXPECT_EQ(viewer->picture().picture().width(), 16);
  EXPECT_TRUE(viewer->waitsForOriginal());
  EXPECT_EQ(asked(), (std::vector<std::pair<std::int64_t, bool>>{{1, false}}));

  answer(1, false, quick);
  EXPECT_EQ(viewer->picture().picture().width(), 160);
  // The pause is measured from the arrival of the quick picture. One millisecond short of it
  // nothing new is asked; the next one triggers both the prefetch and the original.
  scheduler_.advance(PhotoViewer::kSharpDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(requests_.size(), 1u) << "no original before the pause has passed";
  scheduler_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(asked(), (std::vector<std::pair<std::int64_t, bool>>{{1, false}, {2, false}, {1, true}}))
      << "the next photo's quick picture is fetched ahead";
  EXPECT_FALSE(viewer->isSharp());
  answer(1, true, sharp);
  EXPECT_EQ(viewer->picture().picture().width(), 360);
  EXPECT_TRUE(viewer->isSharp());
  EXPECT_FALSE(viewer->waitsForOriginal());
}

TEST_F(PhotoViewerTests, TurnedPhotoWaitsForItsOwnPictureAndFailuresEndTheSpinner) {
  memory_[1] = picture(16, 16);
  auto viewer = make({item(1, 90), item(2)}, 1);
  EXPECT_EQ(viewer->picture().state(), PictureState::loading) << "the grid's picture is not turned";

  // Neither picture comes: a note instead of a spinner that never ends.
  answer(1, false, nullptr);
  // A failed quick picture alone is not the end, as the original may still come.
  EXPECT_EQ(viewer->picture().state(), PictureState::loading);
  scheduler_.advance(PhotoViewer::kSharpDelay);
  answer(1, true, nullptr);
  // Sharp here means that the request for the original has been settled, even though it brought no
  // picture.
  EXPECT_TRUE(viewer->isSharp());
  EXPECT_EQ(viewer->picture().state(), PictureState::failed);

  // Only the original fails: the quick picture stays.
  press(Qt::Key_Right);
  answer(2, false, picture(100, 50));
  scheduler_.advance(PhotoViewer::kSharpDelay);
  answer(2, true, nullptr);
  EXPECT_EQ(viewer->picture().state(), PictureState::picture);
  EXPECT_EQ(viewer->picture().picture().width(), 100);
  EXPECT_FALSE(viewer->waitsForOriginal());
}

TEST_F(PhotoViewerTests, PictureOfAPhotoLeftIsDroppedAndItsOriginalNeverAsked) {
  auto viewer = make({item(1), item(2), item(3)}, 1);
  // Leaves photo 1 while its quick picture is still on its way, so the pause for its original has
  // not begun.
  press(Qt::Key_Right);
  answer(1, false, picture(111, 10));  // late: photo 1 was left
  EXPECT_EQ(viewer->picture().state(), PictureState::loading);
  scheduler_.advance(std::chrono::seconds(5));
  EXPECT_EQ(asked(), (std::vector<std::pair<std::int64_t, bool>>{{1, false}, {2, false}}))
      << "photo 2's pause starts only once its quick picture is there";
  answer(2, false, picture(222, 10));
  // Photo 2 has its quick picture and its pause is running; paging on must cancel that pause.
  press(Qt::Key_Right);
  scheduler_.advance(std::chrono::seconds(5));
  // Quick requests for photos left behind are fine. What may not appear is a full-size request for
  // a photo other than 3.
  for (const auto& [id, full] : asked()) EXPECT_FALSE(full && id != 3) << "original of a photo left: " << id;
  EXPECT_EQ(viewer->picture().state(), PictureState::loading);
}

TEST_F(PhotoViewerTests, PhotoMissingFromTheItemsStaysWithoutCounterOrArrows) {
  auto viewer = make({item(1), item(2)}, 1);
  answer(1, false, picture(50, 50));
  // Replaces the list without choosing another photo, so the current one no longer has a position
  // in it.
  viewer->setItems({item(2)});  // photo 1 hidden meanwhile
  EXPECT_EQ(viewer->counter(), "");
  EXPECT_EQ(viewer->dateLine(), "Ohne Datum");
  EXPECT_FALSE(viewer->previousButton().isEnabled());
  EXPECT_FALSE(viewer->nextButton().isEnabled());
  press(Qt::Key_Right);
  EXPECT_EQ(viewer->current(), 1);
  EXPECT_EQ(viewer->picture().picture().width(), 50) << "the picture stays";
  scheduler_.advance(PhotoViewer::kSharpDelay);
  // The original of the current photo is still fetched, since that needs the id and no position.
  // Without a position there is no next photo to fetch ahead.
  EXPECT_EQ(asked(), (std::vector<std::pair<std::int64_t, bool>>{{1, false}, {1, true}})) << "no prefetch";
}

TEST_F(PhotoViewerTests, ALongDateLineEndsInAnEllipsisInANarrowWindow) {
  auto viewer = make({item(1, 0, dateFromMilliseconds(1'709'553'600'000))}, 1);
  host_.resize(320, 400);
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  const auto shown = viewer->shownDateLine();
  // dateLine() keeps the whole text; shownDateLine() is what fits into the present width.
  EXPECT_NE(shown, viewer->dateLine());
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2026"))) << shown.toStdString();
  host_.resize(1200, 400);
  // Work posted by the resize has to run before the shown text is read again.
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->shownDateLine(), viewer->dateLine()) << "whole where it fits";
}

TEST_F(PhotoViewerTests, DoubleClickClosesOnThePictureOnly) {
  auto viewer = make({item(1)}, 1);
  host_.show();
  QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, viewer->rect().center());
  // make() reports no choice of its own, so chosen_ is still empty unless the click added one.
  EXPECT_TRUE(chosen_.empty()) << "a double click on the spinner does nothing";
  answer(1, false, picture(40, 30));
  QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(chosen_.empty()) << "outside the picture";
  QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, viewer->rect().center());
  EXPECT_EQ(chosen_, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST_F(PhotoViewerTests, NothingArrivesAfterTheViewerStoppedOrWentAway) {
  auto viewer = make({item(1), item(2)}, 1);
  answer(1, false, picture(10, 10));
  // The quick picture has arrived, so the pause for the original is running when stop() ends it.
  viewer->stop();
  scheduler_.advance(std::chrono::seconds(1));
  EXPECT_EQ(requests_.size(), 1u) << "the pause ended with the viewer";

  // Paging after stop() still issues a quick request, which gives the test an open one to answer
  // late.
  press(Qt::Key_Right);
  viewer.reset();
  // The completion lives on in requests_, which the fixture owns, and can therefore be called
  // after the viewer is gone.
  answer(2, false, picture(10, 10));  // must not touch the deleted viewer
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

}  // namespace
}  // namespace pelvaro
