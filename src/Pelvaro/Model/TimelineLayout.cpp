/*
 * Works out the grid's geometry from the section counts and answers questions about it. The
 * constructor settles column count and cell width, then walks the sections once, noting the first
 * item and the top of each. Queries find their section from these running values, through
 * sectionAt for a y and sectionOf for an item, and rowsTop tells where its cells begin. Rows and
 * columns then follow from the pitch, which is cell width plus spacing. No query changes the
 * object.
 */
#include "Pelvaro/Model/TimelineLayout.h"

#include <algorithm>
#include <cmath>

namespace pelvaro {

namespace {

// Widths that fit exactly must not lose a column to rounding.
constexpr double kTolerance = 1e-9;

}  // namespace

TimelineLayout::TimelineLayout(const Metrics& metrics, std::span<const std::size_t> itemCounts)
    : metrics_(metrics), counts_(itemCounts.begin(), itemCounts.end()) {
  const double minimum = std::max(metrics.thumbnailSize, 1.0);
  const double width = std::max(metrics.width, 0.0);
  // n columns need n cells and n - 1 gaps, so one extra gap on both sides makes this a plain
  // division: width 500 with size 160 gives 502 / 162, hence 3 columns.
  columns_ = std::max(1, static_cast<int>(std::floor((width + kSpacing) / (minimum + kSpacing) + kTolerance)));
  if (width < minimum) {
    // Narrower than one column: the one cell shrinks rather than overflow.
    columnWidth_ = std::max(width, 1.0);
  } else {
    // The cap matters when few columns fit: width 300 with size 160 gives one column, held to 240
    // instead of 300.
    columnWidth_ = std::min((width - (columns_ - 1) * kSpacing) / columns_, 1.5 * minimum);
  }
  const double gridWidth = columns_ * columnWidth_ + (columns_ - 1) * kSpacing;
  left_ = std::max(0.0, (width - gridWidth) / 2);

  firstItems_.reserve(counts_.size() + 1);
  tops_.reserve(counts_.size() + 1);
  std::size_t item = 0;
  double top = 0;
  for (const std::size_t count : counts_) {
    firstItems_.push_back(item);
    tops_.push_back(top);
    // Rounds up: 7 items in 3 columns take 3 rows, none take 0.
    const std::size_t rows = (count + columns_ - 1) / columns_;
    double height = metrics.hasHeaders ? metrics.headerHeight : 0;
    if (rows > 0) {
      if (metrics.hasHeaders) height += kSpacing;
      // `rows` is unsigned, so `rows - 1` would wrap round for an empty section without the check
      // above.
      height += rows * columnWidth_ + (rows - 1) * kSpacing;
    }
    item += count;
    top += height + kSpacing;
  }
  // The closing entries give the total item count and let pinnedHeader read `tops_[section + 1]`
  // for the last section too.
  firstItems_.push_back(item);
  tops_.push_back(top);
  contentHeight_ = (counts_.empty() ? 0 : top - kSpacing) + kBottomPadding;
}

double TimelineLayout::rowsTop(std::size_t section) const {
  return tops_[section] + (metrics_.hasHeaders ? metrics_.headerHeight + kSpacing : 0);
}

std::size_t TimelineLayout::sectionAt(double y) const {
  const auto end = tops_.begin() + static_cast<std::ptrdiff_t>(counts_.size());
  // The closing entry is left out of the search, so a `y` below the content still gives the last
  // section.
  const auto after = std::upper_bound(tops_.begin(), end, y);
  return after == tops_.begin() ? 0 : static_cast<std::size_t>(after - tops_.begin() - 1);
}

std::size_t TimelineLayout::sectionOf(std::size_t item) const {
  // Empty sections share their first index with the next one; the last of
  // them that starts at or before the item is the one that holds it.
  const auto end = firstItems_.begin() + static_cast<std::ptrdiff_t>(counts_.size());
  // With counts 3, 0, 2 the first items are 0, 3, 3: item 3 passes both equal entries and lands in
  // section 2. There must be at least one section.
  const auto after = std::upper_bound(firstItems_.begin(), end, item);
  return static_cast<std::size_t>(after - firstItems_.begin() - 1);
}

TimelineLayout::Rect TimelineLayout::headerRect(std::size_t section) const {
  if (!metrics_.hasHeaders) return {0, tops_[section], metrics_.width, 0};
  return {0, tops_[section], metrics_.width, metrics_.headerHeight};
}

TimelineLayout::Rect TimelineLayout::itemRect(std::size_t item) const {
  const std::size_t section = sectionOf(item);
  const std::size_t index = item - firstItems_[section];
  const auto row = static_cast<double>(index / static_cast<std::size_t>(columns_));
  const auto column = static_cast<double>(index % static_cast<std::size_t>(columns_));
  return {left_ + column * (columnWidth_ + kSpacing), rowsTop(section) + row * (columnWidth_ + kSpacing), columnWidth_,
          columnWidth_};
}

TimelineLayout::Range TimelineLayout::range(double top, double bottom) const {
  if (counts_.empty() || bottom <= top) return {};
  const double pitch = columnWidth_ + kSpacing;
  const auto columns = static_cast<std::size_t>(columns_);

  const std::size_t first = sectionAt(top);
  Range result;
  result.firstSection = first;
  // A header wholly above the band is not counted, though the items of its section still may be.
  // Without headers the height is 0, so a section starting at or above `top` is skipped here.
  if (headerRect(first).y + headerRect(first).height <= top) result.firstSection = first + 1;
  const auto sectionsEnd = tops_.begin() + static_cast<std::ptrdiff_t>(counts_.size());
  result.endSection = static_cast<std::size_t>(std::lower_bound(tops_.begin(), sectionsEnd, bottom) - tops_.begin());
  result.endSection = std::max(result.endSection, result.firstSection);

  // The first row that reaches below `top`.
  std::size_t firstRow = 0;
  const double intoFirst = top - rowsTop(first);
  if (intoFirst > 0) {
    firstRow = static_cast<std::size_t>(std::floor(intoFirst / pitch));
    // A band that starts in the gap under a row begins with the next one: with cells of 160, 161
    // points in gives row 1, not 0.
    if (intoFirst - static_cast<double>(firstRow) * pitch >= columnWidth_) ++firstRow;
  }
  // When `top` lies below the section's last row, the cap makes this the first item of the next
  // section.
  result.firstItem = firstItems_[first] + std::min(counts_[first], firstRow * columns);

  // The band ends at or above the first section, so there is no last section to measure.
  if (result.endSection == 0) {
    result.endItem = result.firstItem;
    return result;
  }
  // The rows of the last section that start above `bottom`.
  const std::size_t last = result.endSection - 1;
  const double intoLast = bottom - rowsTop(last);
  // Rounding up counts a row that is only partly inside. At a pitch of 162, 163 points reach 2
  // rows but exactly 162 only 1, as `bottom` itself is outside the band.
  const std::size_t rows = intoLast > 0 ? static_cast<std::size_t>(std::ceil(intoLast / pitch)) : 0;
  result.endItem = std::max(result.firstItem, firstItems_[last] + std::min(counts_[last], rows * columns));
  return result;
}

std::optional<TimelineLayout::PinnedHeader> TimelineLayout::pinnedHeader(double scrollOffset) const {
  if (!metrics_.hasHeaders || !metrics_.pinsHeaders || counts_.empty() || scrollOffset < tops_.front())
    return std::nullopt;
  const std::size_t section = sectionAt(scrollOffset);
  const double sectionBottom = tops_[section + 1] - kSpacing;
  // With a header of 30 and a section ending at 192, offset 180 gives y 162: the header ends with
  // its section, 18 points of it above the edge.
  const double y = std::min(std::max(scrollOffset, tops_[section]), sectionBottom - metrics_.headerHeight);
  return PinnedHeader{section, {0, y, metrics_.width, metrics_.headerHeight}};
}

std::optional<std::size_t> TimelineLayout::itemAt(double x, double y) const {
  if (counts_.empty() || y < 0) return std::nullopt;
  const std::size_t section = sectionAt(y);
  const double intoRows = y - rowsTop(section);
  const double intoGrid = x - left_;
  // Negative distances must leave before the casts to unsigned below.
  if (intoRows < 0 || intoGrid < 0) return std::nullopt;
  const double pitch = columnWidth_ + kSpacing;
  const auto row = static_cast<std::size_t>(std::floor(intoRows / pitch));
  const auto column = static_cast<std::size_t>(std::floor(intoGrid / pitch));
  if (intoRows - static_cast<double>(row) * pitch >= columnWidth_) return std::nullopt;
  if (intoGrid - static_cast<double>(column) * pitch >= columnWidth_) return std::nullopt;
  if (column >= static_cast<std::size_t>(columns_)) return std::nullopt;
  const std::size_t index = row * static_cast<std::size_t>(columns_) + column;
  // Catches the empty places of a last row, and points below the last section's cells.
  if (index >= counts_[section]) return std::nullopt;
  return firstItems_[section] + index;
}

double TimelineLayout::offsetCentring(std::size_t item, double viewportHeight) const {
  const Rect rect = itemRect(item);
  const double wanted = rect.y + rect.height / 2 - viewportHeight / 2;
  // The inner max keeps the upper bound from falling below 0 when the content is shorter than the
  // viewport, as std::clamp needs ordered bounds.
  return std::clamp(wanted, 0.0, std::max(0.0, contentHeight_ - viewportHeight));
}

}  // namespace pelvaro
