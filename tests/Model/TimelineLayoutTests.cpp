#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Pelvaro/Model/TimelineLayout.h"

namespace pelvaro {
namespace {

using Rect = TimelineLayout::Rect;
using Range = TimelineLayout::Range;

TimelineLayout layout(double width, double size, std::vector<std::size_t> counts, double header = 30,
                      bool hasHeaders = true) {
  return TimelineLayout({width, size, header, hasHeaders, hasHeaders}, counts);
}

TEST(TimelineLayoutTests, AdaptiveColumns) {
  struct Case {
    double width;
    double size;
    int columns;
    double columnWidth;
  };
  const std::vector<Case> cases{
      {604, 200, 3, 200},         // exactly three minimum columns and two gaps
      {603, 200, 2, 300},         // one point short: two columns at their widest
      {800, 200, 3, 265.333333},  // (800 - 4) / 3, between 200 and 300
      {1000, 200, 4, 248.5},       {450, 200, 2, 224},
      {100, 160, 1, 100},    // narrower than one column: the cell shrinks
      {1000, 90, 10, 98.2},  // the smallest slider value
      {330, 320, 1, 330},    // the largest
      {2000, 160, 12, 164.833333},
  };
  for (const auto& c : cases) {
    const auto l = layout(c.width, c.size, {1});
    EXPECT_EQ(l.columns(), c.columns) << c.width << " / " << c.size;
    EXPECT_NEAR(l.columnWidth(), c.columnWidth, 1e-5) << c.width << " / " << c.size;
    EXPECT_GE(l.columnWidth(), std::min(c.size, c.width) - 1e-9);
    EXPECT_LE(l.columnWidth(), 1.5 * c.size + 1e-9);
  }
}

TEST(TimelineLayoutTests, ColumnsCappedAtOneAndAHalfAreCentred) {
  // Two columns fill 350 points; one capped column of 375 in 400 leaves 12.5 each side.
  const auto l = layout(350, 160, {2});
  EXPECT_EQ(l.columns(), 2);
  EXPECT_DOUBLE_EQ(l.columnWidth(), 174);
  const auto wide = layout(400, 250, {1});
  EXPECT_EQ(wide.columns(), 1);
  EXPECT_DOUBLE_EQ(wide.columnWidth(), 375);
  EXPECT_EQ(wide.itemRect(0), (Rect{12.5, 32, 375, 375}));
}

TEST(TimelineLayoutTests, SectionsStackHeadersAndRows) {
  // Three columns of 100 in 304 points; headers 30 high.
  const auto l = layout(304, 100, {4, 0, 3});
  EXPECT_EQ(l.headerRect(0), (Rect{0, 0, 304, 30}));
  EXPECT_EQ(l.itemRect(0), (Rect{0, 32, 100, 100}));
  EXPECT_EQ(l.itemRect(2), (Rect{204, 32, 100, 100}));
  EXPECT_EQ(l.itemRect(3), (Rect{0, 134, 100, 100}));
  // The empty section is a bare header; the next one follows it.
  EXPECT_EQ(l.headerRect(1), (Rect{0, 236, 304, 30}));
  EXPECT_EQ(l.headerRect(2), (Rect{0, 268, 304, 30}));
  EXPECT_EQ(l.itemRect(4), (Rect{0, 300, 100, 100}));
  EXPECT_EQ(l.sectionOf(4), 2u);
  EXPECT_DOUBLE_EQ(l.contentHeight(), 400 + TimelineLayout::kBottomPadding);

  const auto gallery = layout(304, 100, {4}, 30, false);
  EXPECT_EQ(gallery.itemRect(0), (Rect{0, 0, 100, 100}));
  EXPECT_FALSE(gallery.pinnedHeader(50).has_value());
  EXPECT_DOUBLE_EQ(gallery.contentHeight(), 202 + TimelineLayout::kBottomPadding);
}

TEST(TimelineLayoutTests, ItemAtPointHitsSquaresOnly) {
  const auto l = layout(304, 100, {4, 3});
  struct Case {
    double x, y;
    std::optional<std::size_t> item;
  };
  const std::vector<Case> cases{
      {50, 10, std::nullopt},  // header
      {50, 31, std::nullopt},  // gap under the header
      {0, 32, 0},
      {99.9, 131.9, 0},
      {101, 50, std::nullopt},  // gap between columns
      {150, 50, 1},
      {303, 50, 2},
      {150, 150, std::nullopt},  // second row, past the last item
      {50, 150, 3},
      {50, 250, std::nullopt},  // header of the second day
      {250, 300, 6},
      {50, 1000, std::nullopt},
      {-1, 50, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(l.itemAt(c.x, c.y), c.item) << c.x << ", " << c.y;
  for (std::size_t i = 0; i < 7; ++i) {
    const auto r = l.itemRect(i);
    EXPECT_EQ(l.itemAt(r.x + r.width / 2, r.y + r.height / 2), i);
  }
}

TEST(TimelineLayoutTests, RangeHoldsWhatABandTouches) {
  // Day one: header 0-30, rows at 32, 134 (items 0-3); day two: header 236-266,
  // rows at 268, 370 (items 4-9).
  const auto l = layout(304, 100, {4, 6});
  struct Case {
    double top, bottom;
    Range range;
  };
  const std::vector<Case> cases{
      {0, 10, {0, 1, 0, 0}},                               // only the first header
      {0, 33, {0, 1, 0, 3}},    {132, 134, {1, 1, 3, 3}},  // the gap between two rows
      {133, 135, {1, 1, 3, 4}}, {200, 240, {1, 2, 3, 4}},  // last row of day one and the next header
      {234, 267, {1, 2, 4, 4}}, {300, 10000, {2, 2, 4, 10}}, {-50, 10000, {0, 2, 0, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(l.range(c.top, c.bottom), c.range) << c.top << " to " << c.bottom;
}

TEST(TimelineLayoutTests, PinnedHeaderIsPushedUpByTheSectionEnd) {
  const auto l = layout(304, 100, {4, 6});  // day one ends at 234
  struct Case {
    double offset;
    std::size_t section;
    double y;
  };
  const std::vector<Case> cases{{0, 0, 0},     {100, 0, 100}, {204, 0, 204}, {220, 0, 204},
                                {235, 0, 204}, {236, 1, 236}, {400, 1, 400}};
  for (const auto& c : cases) {
    const auto pinned = l.pinnedHeader(c.offset);
    ASSERT_TRUE(pinned) << c.offset;
    EXPECT_EQ(pinned->section, c.section) << c.offset;
    EXPECT_DOUBLE_EQ(pinned->rect.y, c.y) << c.offset;
  }
  const auto unpinned = TimelineLayout({304, 100, 30, true, false}, std::vector<std::size_t>{4});
  EXPECT_FALSE(unpinned.pinnedHeader(100).has_value());
}

TEST(TimelineLayoutTests, CentringScrollsWithinTheContent) {
  std::vector<std::size_t> counts(50, 9);  // 50 days of three rows
  const auto l = layout(304, 100, counts);
  const auto rect = l.itemRect(200);
  EXPECT_DOUBLE_EQ(l.offsetCentring(200, 600), rect.y + 50 - 300);
  EXPECT_DOUBLE_EQ(l.offsetCentring(0, 600), 0);
  EXPECT_DOUBLE_EQ(l.offsetCentring(449, 600), l.contentHeight() - 600);
  EXPECT_DOUBLE_EQ(layout(304, 100, {1}).offsetCentring(0, 600), 0);  // content shorter than the view
}

TEST(TimelineLayoutTests, EmptyTimeline) {
  const auto l = layout(304, 100, {});
  EXPECT_EQ(l.itemCount(), 0u);
  EXPECT_EQ(l.range(0, 500), Range{});
  EXPECT_FALSE(l.itemAt(10, 40).has_value());
  EXPECT_FALSE(l.pinnedHeader(0).has_value());
}

}  // namespace
}  // namespace pelvaro
