#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro {

// Where the timeline grid puts its day headers and square cells, in points of
// the scrolled content (y grows downwards, 0 is the top of the first section).
// Columns are adaptive: as many as fit, each at least `thumbnailSize` and at most
// 1.5 × `thumbnailSize` wide, 2 apart, the whole grid centred. Building costs one
// step per section; every query afterwards is a binary search over the sections
// plus arithmetic, so scrolling never costs more with more photos.
//
// Items are addressed by their index in display order (sections in order, items
// in order inside each section), the order the selection uses as well.
class TimelineLayout {
 public:
  static constexpr double kSpacing = 2;
  static constexpr double kBottomPadding = 8;

  struct Metrics {
    double width = 0;
    double thumbnailSize = 160;
    // Height of a day header; a gallery has none (`hasHeaders` false).
    double headerHeight = 0;
    bool hasHeaders = true;
    // Whether the header of the section under the top edge stays pinned there.
    bool pinsHeaders = true;
  };

  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  // What lies in a band of the content: the headers of sections
  // [firstSection, endSection) and the items [firstItem, endItem).
  struct Range {
    std::size_t firstSection = 0;
    std::size_t endSection = 0;
    std::size_t firstItem = 0;
    std::size_t endItem = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  struct PinnedHeader {
    std::size_t section = 0;
    Rect rect;
  };

  TimelineLayout() = default;
  // `itemCounts` holds the number of items of each section, in order.
  TimelineLayout(const Metrics& metrics, std::span<const std::size_t> itemCounts);

  const Metrics& metrics() const { return metrics_; }
  int columns() const { return columns_; }
  double columnWidth() const { return columnWidth_; }
  double contentHeight() const { return contentHeight_; }
  std::size_t itemCount() const { return firstItems_.empty() ? 0 : firstItems_.back(); }

  // The section that holds an item, and the item's index inside it.
  std::size_t sectionOf(std::size_t item) const;
  std::size_t firstItemOf(std::size_t section) const { return firstItems_[section]; }

  Rect headerRect(std::size_t section) const;
  Rect itemRect(std::size_t item) const;

  // Headers and items that intersect the band [top, bottom).
  Range range(double top, double bottom) const;

  // The header drawn at the top edge for a scroll offset: the header of the
  // section that lies under the edge, pushed up by the end of its section.
  // Nothing in a gallery, above the first section or when nothing is pinned.
  std::optional<PinnedHeader> pinnedHeader(double scrollOffset) const;

  // The item whose square holds the point; nothing for gaps, headers and space
  // beside the grid.
  std::optional<std::size_t> itemAt(double x, double y) const;

  // The scroll offset that centres an item in a viewport of the given height,
  // kept within the content.
  double offsetCentring(std::size_t item, double viewportHeight) const;

 private:
  double rowsTop(std::size_t section) const;
  // The last section whose top is at or above `y` (0 when `y` is above all).
  std::size_t sectionAt(double y) const;

  Metrics metrics_;
  int columns_ = 1;
  double columnWidth_ = 0;
  double left_ = 0;
  double contentHeight_ = 0;
  std::vector<std::size_t> counts_;
  // One more entry than sections: the running item count and the running top.
  std::vector<std::size_t> firstItems_;
  std::vector<double> tops_;
};

}  // namespace pelvaro
