#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelvaroCore/Records.h"
#include "Platform/Calendar.h"
#include "Platform/DatabaseConnection.h"
#include "Platform/Date.h"

namespace pelvaro {

// One photo as the timeline needs it. Decoded by column name; "id", "state" and
// "rotation" are required, the others read NULL (or, for "similarCount", a
// missing column) as absent.
struct TimelineItem {
  TimelineItem() = default;
  TimelineItem(std::int64_t id_, std::optional<Date> capturedAt_, std::optional<std::int64_t> pixelWidth_,
               std::optional<std::int64_t> pixelHeight_, AnalysisState state_, int rotation_,
               std::optional<std::int64_t> similarCount_ = std::nullopt)
      : id(id_), capturedAt(capturedAt_), pixelWidth(pixelWidth_), pixelHeight(pixelHeight_), state(state_),
        rotation(rotation_), similarCount(similarCount_) {}

  std::int64_t id = 0;
  std::optional<Date> capturedAt;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  AnalysisState state = AnalysisState::pending;
  int rotation = 0;
  // Similar photos folded into this one; absent when none or when not folded.
  std::optional<std::int64_t> similarCount;

  bool hasThumbnail() const { return state == AnalysisState::thumbnailed || state == AnalysisState::facesDone; }

  static TimelineItem fromRow(const Row& row);
  // Every photo of the index, hidden ones and copies included, in timeline order.
  static std::vector<TimelineItem> all(Connection& db);

  friend bool operator==(const TimelineItem&, const TimelineItem&) = default;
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
std::vector<TimelineSection> group(std::vector<TimelineItem> items, const Calendar& calendar);

// The German header of a section: "Ohne Datum", "Heute", "Gestern", or weekday,
// day and month in the locale's form ("Montag, 4. März"), with the year when it
// is not the year of `now`.
std::string title(std::optional<Date> day, Date now, const Calendar& calendar, std::string_view localeID);

}  // namespace TimelineSections

}  // namespace pelvaro
