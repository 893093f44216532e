/*
 * Drives a shown TimelineGrid with simulated clicks, keys, scrolling and resizing, and checks the
 * selection, the signals, the layout and the accessible cells. The fixture connects the grid's
 * signals to counters and lists, which the tests compare after a step. Thumbnail, cache and
 * selection objects belong to the fixture, and loading work runs through its executor when a test
 * asks for it. Ids count up from 1 in display order, so the cell at index i holds id i + 1; clicks
 * use the index, expectations the id.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollBar>
#include <QTest>

#include <map>

#include "ImageFixtures.h"
#include "ManualScheduler.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Days of `perDay` photos with ids counting up from 1 in display order.
std::vector<TimelineSection> days(std::size_t count, std::size_t perDay,
                                  AnalysisState state = AnalysisState::thumbnailed) {
  std::vector<TimelineSection> sections;
  std::int64_t id = 1;
  // The first day is the newest and later sections go back one day at a time. Noon UTC falls on
  // the same calendar day in Berlin, so labels can be checked by date.
  const Date first = *parseDatabaseDate("2024-06-30 12:00:00.000");
  for (std::size_t day = 0; day < count; ++day) {
    TimelineSection section;
    section.day = first - std::chrono::days(day);
    // The id runs on across the days and stays unique: with six photos a day, the second day
    // starts at id 7.
    for (std::size_t i = 0; i < perDay; ++i) section.items.emplace_back(id++, section.day, 4, 3, state, 0);
    sections.push_back(std::move(section));
  }
  return sections;
}

class TimelineGridTests : public ::testing::Test {
 protected:
  TimelineGridTests() {
    grid_ = std::make_unique<TimelineGrid>(loader_, selection_);
    QObject::connect(grid_.get(), &TimelineGrid::selectionChanged, [this] { ++selectionChanges_; });
    QObject::connect(grid_.get(), &TimelineGrid::viewRequested, [this](qint64 id) { viewed_.push_back(id); });
    QObject::connect(grid_.get(), &TimelineGrid::openOriginalRequested, [this](qint64 id) { opened_.push_back(id); });
    QObject::connect(grid_.get(), &TimelineGrid::deleteRequested, [this] { ++deletes_; });
    QObject::connect(grid_.get(), &TimelineGrid::thumbnailVisibilityChanged,
                     [this](qint64 id, bool visible) { reports_.emplace_back(id, visible); });
    // Four cells take 640 points, which leaves 24 for the gaps, 8 each. The click targets and the
    // expected column count rest on this width.
    grid_->resize(664, 480);  // four columns of 160 and three gaps
    grid_->setThumbnailSize(160);
    grid_->setLocale("de_DE", Calendar("Europe/Berlin"));
  }

  // Can be called again within a test: the sections are then replaced in the grid that is already
  // showing.
  void show(std::vector<TimelineSection> sections, bool gallery = false) {
    grid_->setSections(std::move(sections), gallery);
    grid_->show();
  }

  // itemRect gives viewport coordinates, which move with the scroll position, so the centre is
  // worked out anew for each click.
  QPoint centreOf(std::size_t index) const { return grid_->itemRect(index).center().toPoint(); }
  void click(std::size_t index, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, modifiers, centreOf(index));
  }
  std::set<std::int64_t> selected() const { return selection_.ids(); }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse. The cache needs the directory, the loader needs the cache and the executor, and the
  // grid needs the loader and the selection, so the grid has to go before the things it was given.
  testing::TemporaryDirectory temp_;
  ThumbnailCache cache_{temp_ / "Thumbnails"};
  testing::QueueExecutor executor_;
  ThumbnailLoader loader_{cache_, executor_};
  TimelineSelection selection_;
  std::unique_ptr<TimelineGrid> grid_;

  int selectionChanges_ = 0;
  int deletes_ = 0;
  std::vector<std::int64_t> viewed_;
  std::vector<std::int64_t> opened_;
  std::vector<std::pair<std::int64_t, bool>> reports_;
};

TEST_F(TimelineGridTests, ClicksAtLayoutRectsDriveTheSelection) {
  show(days(2, 6));
  ASSERT_EQ(grid_->layout().columns(), 4);
  click(1);
  EXPECT_EQ(selected(), (std::set<std::int64_t>{2}));
  // The first click made id 2 the anchor and index 7 is id 8, so the range runs from 2 to 8 across
  // the header between the days.
  click(7, Qt::ShiftModifier);  // into the second day
  EXPECT_EQ(selected(), (std::set<std::int64_t>{2, 3, 4, 5, 6, 7, 8}));
  // Index 3 is id 4. The control click takes it out of the range, and yet it becomes the new
  // anchor.
  click(3, Qt::ControlModifier);
  EXPECT_EQ(selected(), (std::set<std::int64_t>{2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(selection_.anchor(), 4);
  EXPECT_EQ(selectionChanges_, 3);

  // The header and the gap between cells hit nothing.
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
  // One pixel beyond the right edge of the first cell, at its middle height, lies in the 8 points
  // before the second cell.
  const QRectF first = grid_->itemRect(0);
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                    QPoint(static_cast<int>(first.right()) + 1, static_cast<int>(first.center().y())));
  // Still the three changes from the clicks above: a click that misses the cells must not send the
  // signal.
  EXPECT_EQ(selectionChanges_, 3);

  QTest::mouseDClick(grid_->viewport(), Qt::LeftButton, {}, centreOf(9));
  EXPECT_THAT(viewed_, ElementsAre(10));
}

TEST_F(TimelineGridTests, Keys) {
  show(days(1, 8));
  grid_->setFocus();
  click(2);
  QTest::keyClick(grid_.get(), Qt::Key_Return);
  EXPECT_THAT(opened_, ElementsAre(3));
  click(5, Qt::ShiftModifier);
  QTest::keyClick(grid_.get(), Qt::Key_Return);  // two and more: passed on
  EXPECT_THAT(opened_, ElementsAre(3));
  // Ids 3 to 6 are selected at this point. Unlike Return, Space also acts on several photos and
  // asks for id 3, the first of them and also the anchor.
  QTest::keyClick(grid_.get(), Qt::Key_Space);
  EXPECT_THAT(viewed_, ElementsAre(3));
  QTest::keyClick(grid_.get(), Qt::Key_Delete);
  QTest::keyClick(grid_.get(), Qt::Key_Backspace);
  EXPECT_EQ(deletes_, 2);
  QTest::keyClick(grid_.get(), Qt::Key_Escape);
  EXPECT_THAT(selected(), IsEmpty());
  // Escape empties the selection but leaves the anchor in place, so the two have to be treated as
  // separate state.
  EXPECT_EQ(selection_.anchor(), 3);
  QTest::keyClick(grid_.get(), Qt::Key_Space);  // nothing selected: ignored
  EXPECT_THAT(viewed_, ElementsAre(3));
}

TEST_F(TimelineGridTests, ScrollingReportsWaitingCellsOnScreen) {
  show(days(40, 50, AnalysisState::pending));  // 2,000 photos still without thumbnail
  std::map<std::int64_t, bool> onScreen;
  // Applies the new reports to a running picture of what is on screen and checks that appearing
  // and disappearing alternate for each id. Clearing reports_ makes the next call see only later
  // ones. The visible ids come back in ascending order because std::map iterates by key, which is
  // why shownSorted sorts its side.
  auto replay = [&] {
    for (const auto& [id, visible] : reports_) {
      if (visible) {
        // operator[] adds an unknown id with false, which is just what a first appearance has to
        // find.
        EXPECT_FALSE(onScreen[id]) << id << " appeared twice";
      } else {
        EXPECT_TRUE(onScreen[id]) << id << " disappeared without appearing";
      }
      onScreen[id] = visible;
    }
    reports_.clear();
    std::vector<std::int64_t> shown;
    for (const auto& [id, visible] : onScreen)
      if (visible) shown.push_back(id);
    return shown;
  };
  auto shownSorted = [&] {
    auto ids = grid_->shownIDs();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(replay(), shownSorted());
  // Two empty lists would also be equal, so the comparison above needs at least one cell on
  // screen.
  EXPECT_FALSE(shownSorted().empty());
  std::size_t pages = 0;
  QScrollBar* bar = grid_->verticalScrollBar();
  // setValue stops at the maximum, which ends the loop. Reports and shown cells are compared after
  // each page, so an id that is lost halfway is noticed even if the end state is right.
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + bar->pageStep());
    EXPECT_EQ(replay(), shownSorted());
    ++pages;
  }
  // Makes sure that the loop really travelled: 50 photos in four columns make 13 rows a day, 520
  // rows in all.
  EXPECT_GT(pages, 100u);
  EXPECT_EQ(grid_->shownIDs().back(), 2000);
  // Hiding the grid has to report the cells still on screen as gone, or their ids would count as
  // visible for good.
  grid_->hide();
  EXPECT_THAT(replay(), IsEmpty());
}

TEST_F(TimelineGridTests, ThumbnailedCellsReportNothingAndLoadTheirPicture) {
  // Stored under id 1 before the grid is shown, so the loader can find a picture for the first of
  // the three photos.
  cache_.store(testing::makeJPEG(64, 48), 1);
  show(days(1, 3));
  EXPECT_THAT(reports_, IsEmpty());
  // Showing the grid only queues the loading. This runs the queue until the picture of photo 1 is
  // in memory, so the shot below can contain it.
  executor_.runUntil([&] { return loader_.memory().peek(1) != nullptr; });
  const QImage shot = grid_->viewport()->grab().toImage();
  const QPoint centre = centreOf(0);
  EXPECT_NEAR(qRed(shot.pixel(centre)), 90, 3);  // the fixture's flat grey

  // Back to pending: the picture and its memory entry go at once.
  auto sections = days(1, 3);
  sections[0].items[0].setState(AnalysisState::pending);
  grid_->setSections(sections, false);
  EXPECT_EQ(loader_.memory().peek(1), nullptr);
  EXPECT_THAT(reports_, IsEmpty());  // the cell existed already; only new cells report
}

TEST_F(TimelineGridTests, ScrollsBackToAPhotoCentredAndGalleriesHaveNoHeaders) {
  show(days(30, 10));
  // scrollTo takes an id and itemRect an index, so 205 and 204 mean the same photo.
  grid_->scrollTo(205);
  const QRectF rect = grid_->itemRect(204);
  EXPECT_NEAR(rect.center().y(), grid_->viewport()->height() / 2.0, 1);

  show(days(1, 30), true);
  // Without a header the first cell starts at the very top, and no scroll offset, such as the 100
  // below, has a header to pin.
  EXPECT_DOUBLE_EQ(grid_->layout().itemRect(0).y, 0);
  EXPECT_FALSE(grid_->layout().pinnedHeader(100).has_value());
}

TEST_F(TimelineGridTests, ANarrowerGridKeepsTheSelectedPhotoInView) {
  show(days(30, 10));
  grid_->scrollTo(205);
  click(204);
  // The information column takes room: fewer columns move the photo down.
  grid_->resize(344, 480);
  // Three columns of 160 with two gaps of 8 would already need 496 points, so 344 can't keep four.
  // If the columns stayed the same, the photo would not move and the check below would prove
  // nothing.
  ASSERT_LT(grid_->layout().columns(), 4);
  const QRectF rect = grid_->itemRect(204);
  EXPECT_TRUE(QRectF(grid_->viewport()->rect()).contains(rect)) << rect.y();
}

TEST_F(TimelineGridTests, EveryCellOnScreenIsOneAccessibleImage) {
  auto sections = days(1, 3);
  sections[0].items[1].setCapturedAt(std::nullopt);
  show(sections);
  // The cells are children of the viewport's interface, not of the grid's own.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid_->viewport());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), 3);
  QAccessibleInterface* first = list->child(0);
  EXPECT_EQ(first->role(), QAccessible::Graphic);
  EXPECT_TRUE(first->text(QAccessible::Name).startsWith(QString::fromUtf8("Foto vom 30. Juni 2024")));
  EXPECT_EQ(list->child(1)->text(QAccessible::Name), "Foto ohne Datum");
  EXPECT_FALSE(first->state().selected);
  click(0);
  // `first` was fetched before the click and must still report the new state, so a cell has to
  // read the selection when asked and not keep a copy.
  EXPECT_TRUE(first->state().selected);
  EXPECT_EQ(list->indexOfChild(list->child(2)), 2);
  // Accessible rectangles are in screen coordinates while itemRect is relative to the viewport, so
  // only the sizes can be compared.
  EXPECT_EQ(first->rect().size(), grid_->itemRect(0).size().toSize());
}

TEST_F(TimelineGridTests, ThumbnailSizeSetsTheColumns) {
  show(days(1, 10));
  grid_->resize(1000, 480);
  grid_->setThumbnailSize(200);
  // The set size is a lower limit for the column width. Five columns of 200 with gaps of 8 need
  // 1032 points and don't fit into 1000; four that fill the row are (1000 - 24) / 4 = 244 wide,
  // inside the checked range.
  EXPECT_GE(grid_->layout().columnWidth(), 200);
  EXPECT_LE(grid_->layout().columnWidth(), 300);
}

}  // namespace
}  // namespace pelvaro
