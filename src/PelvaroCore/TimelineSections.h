#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelvaroCore/Records.h"
#include "Platform/Calendar.h"
#include "Platform/DatabaseConnection.h"
#include "Platform/Date.h"

namespace pelvaro {

// One photo as the timeline needs it. A timeline holds up to a million of them
// and is fetched again after every change of the index, so an item is packed
// into 32 bytes behind accessors; a size or count that does not fit 32 bits
// reads as absent. Decoded by column name; "id", "state" and "rotation" are
// required, the others read NULL (or, for "similarCount", a missing column) as
// absent. A row holding a value this version cannot read (an unknown state, a
// malformed date) still gives its photo, with what can be read: the date or
// size as absent, the state as failed, the rotation as none; it is logged.
class TimelineItem {
 public:
  TimelineItem() = default;
  TimelineItem(std::int64_t id_, std::optional<Date> capturedAt, std::optional<std::int64_t> pixelWidth,
               std::optional<std::int64_t> pixelHeight, AnalysisState state, int rotation,
               std::optional<std::int64_t> similarCount = std::nullopt);

  std::int64_t id = 0;

  std::optional<Date> capturedAt() const {
    return capturedAt_ == kUndated ? std::nullopt : std::optional(dateFromMilliseconds(capturedAt_));
  }
  std::optional<std::int64_t> pixelWidth() const { return has(kWidth) ? std::optional(pixelWidth_) : std::nullopt; }
  std::optional<std::int64_t> pixelHeight() const { return has(kHeight) ? std::optional(pixelHeight_) : std::nullopt; }
  AnalysisState state() const { return static_cast<AnalysisState>(state_); }
  int rotation() const { return rotation_; }
  // Similar photos folded into this one; absent when none or when not folded.
  std::optional<std::int64_t> similarCount() const {
    return has(kSimilarCount) ? std::optional(similarCount_) : std::nullopt;
  }

  void setCapturedAt(std::optional<Date> capturedAt);
  void setState(AnalysisState state) { state_ = static_cast<std::uint8_t>(state); }
  void setRotation(int rotation) { rotation_ = static_cast<std::int16_t>(rotation); }
  void setSimilarCount(std::optional<std::int64_t> count) { store(count, similarCount_, kSimilarCount); }

  // Newest first, undated last, equal dates by the larger id first.
  static bool inTimelineOrder(const TimelineItem& a, const TimelineItem& b) {
    return a.capturedAt_ != b.capturedAt_ ? a.capturedAt_ > b.capturedAt_ : a.id > b.id;
  }

  bool hasThumbnail() const { return state() == AnalysisState::thumbnailed || state() == AnalysisState::facesDone; }

  static TimelineItem fromRow(const Row& row);
  // Every photo of the index, hidden ones and copies included, in timeline order.
  static std::vector<TimelineItem> all(Connection& db);

  friend bool operator==(const TimelineItem&, const TimelineItem&) = default;

 private:
  // Below every date a database text can hold, so undated photos sort last.
  static constexpr std::int64_t kUndated = std::numeric_limits<std::int64_t>::min();
  enum Present : std::uint8_t { kWidth = 1, kHeight = 2, kSimilarCount = 4 };

  bool has(Present field) const { return (present_ & field) != 0; }
  void store(std::optional<std::int64_t> value, std::int32_t& slot, Present field);

  std::int64_t capturedAt_ = kUndated;  // milliseconds since 1970
  std::int32_t pixelWidth_ = 0;
  std::int32_t pixelHeight_ = 0;
  std::int32_t similarCount_ = 0;
  std::int16_t rotation_ = 0;
  std::uint8_t state_ = 0;
  std::uint8_t present_ = 0;
};

// One day of the timeline; no day for the undated photos and for a gallery.
struct TimelineSection {
  std::optional<Date> day;
  std::vector<TimelineItem> items;

  // "undated" without a day, else the day's whole seconds since 1970 (UTC).
  std::string id() const;

  friend bool operator==(const TimelineSection&, const TimelineSection&) = default;
};

namespace TimelineSections {

// Runs of items on the same calendar day become one section each, in the given
// order; nothing is sorted, so a day that comes back later starts a new section.
std::vector<TimelineSection> group(const std::vector<TimelineItem>& items, const Calendar& calendar);

// The German header of a section: "Ohne Datum", "Heute", "Gestern", or weekday,
// day and month in the locale's form ("Montag, 4. März"), with the year when it
// is not the year of `now`.
std::string title(std::optional<Date> day, Date now, const Calendar& calendar, std::string_view localeID);

}  // namespace TimelineSections

}  // namespace pelvaro
