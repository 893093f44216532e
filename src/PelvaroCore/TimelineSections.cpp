#include "PelvaroCore/TimelineSections.h"

#include <atomic>

#include "Platform/Log.h"

namespace pelvaro {

static_assert(sizeof(TimelineItem) == 32, "a timeline of a million photos is written and sorted in one go");

TimelineItem::TimelineItem(std::int64_t id_, std::optional<Date> capturedAt, std::optional<std::int64_t> pixelWidth,
                           std::optional<std::int64_t> pixelHeight, AnalysisState state, int rotation,
                           std::optional<std::int64_t> similarCount)
    : id(id_) {
  setCapturedAt(capturedAt);
  store(pixelWidth, pixelWidth_, kWidth);
  store(pixelHeight, pixelHeight_, kHeight);
  setState(state);
  setRotation(rotation);
  setSimilarCount(similarCount);
}

void TimelineItem::setCapturedAt(std::optional<Date> capturedAt) {
  capturedAt_ = capturedAt ? millisecondsSince1970(*capturedAt) : kUndated;
}

void TimelineItem::store(std::optional<std::int64_t> value, std::int32_t& slot, Present field) {
  const bool fits =
      value && *value >= std::numeric_limits<std::int32_t>::min() && *value <= std::numeric_limits<std::int32_t>::max();
  slot = fits ? static_cast<std::int32_t>(*value) : 0;
  present_ = static_cast<std::uint8_t>(fits ? present_ | field : present_ & ~field);
}

namespace {

template <class T>
std::optional<T> readableValue(const Row& row, std::string_view column) {
  try {
    return row.get<T>(column);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// The first few photos with a value the timeline cannot read go to the log;
// a whole index of them would drown it.
void logUnreadableItem(std::int64_t id) {
  static std::atomic<int> logged = 0;
  if (logged.fetch_add(1) < 20)
    log::warning("Timeline", "photo " + std::to_string(id) + " holds a value that is not readable; shown without it");
}

}  // namespace

TimelineItem TimelineItem::fromRow(const Row& row) {
  try {
    return {row.get<std::int64_t>("id"),
            row.get<std::optional<Date>>("capturedAt"),
            row.get<std::optional<std::int64_t>>("pixelWidth"),
            row.get<std::optional<std::int64_t>>("pixelHeight"),
            row.get<AnalysisState>("state"),
            row.get<int>("rotation"),
            row.get<std::optional<std::int64_t>>("similarCount")};
  } catch (const DecodingError&) {
    const auto id = row.get<std::int64_t>("id");
    logUnreadableItem(id);
    const auto rotation = readableValue<int>(row, "rotation").value_or(0);
    return {id, readableValue<std::optional<Date>>(row, "capturedAt").value_or(std::nullopt),
            readableValue<std::optional<std::int64_t>>(row, "pixelWidth").value_or(std::nullopt),
            readableValue<std::optional<std::int64_t>>(row, "pixelHeight").value_or(std::nullopt),
            // A state this version does not know: shown as failed, with the
            // photo's other values.
            readableValue<AnalysisState>(row, "state").value_or(AnalysisState::failed),
            rotation % 90 == 0 && rotation >= 0 && rotation < 360 ? rotation : 0,
            readableValue<std::optional<std::int64_t>>(row, "similarCount").value_or(std::nullopt)};
  }
}

std::vector<TimelineItem> TimelineItem::all(Connection& db) {
  return db.fetchAll<TimelineItem>(
      "SELECT id, capturedAt, pixelWidth, pixelHeight, state, rotation FROM assets\n"
      "ORDER BY capturedAt IS NULL, capturedAt DESC, id DESC");
}

std::string TimelineSection::id() const {
  if (!day) return "undated";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(day->time_since_epoch()).count());
}

namespace TimelineSections {

namespace {

// The days of dates that come mostly newest first. Where the time zone's
// offset stays the same, a day is 24 hours from midnight, so the days below a
// known one follow from it by arithmetic; the calendar works out a day's
// fields (some microseconds each, for every day of a library's years) only
// across an offset change or for a date above the last day.
class DaysDownward {
 public:
  explicit DaysDownward(const Calendar& calendar) : calendar_(calendar) {}

  const Calendar::DayInterval& dayOf(Date date) {
    if (day_ && day_->contains(date)) return *day_;
    if (day_ && date < day_->start) {
      // The last change at or before this day's start. The one found as of a
      // later start still is, unless it lies after this start; one found as
      // of an earlier start may have missed a change since.
      if (!lastChange_ || day_->start > lastChange_->asOf || lastChange_->at > day_->start)
        lastChange_ = LastChange{calendar_.lastOffsetChange(day_->start), day_->start};
      const auto days = (day_->start - date + kDay - std::chrono::milliseconds(1)) / kDay;
      const Date start = day_->start - days * kDay;
      if (lastChange_->at < start) {
        day_ = Calendar::DayInterval{start, start + kDay};
        return *day_;
      }
    }
    day_ = calendar_.dayInterval(date);
    return *day_;
  }

 private:
  static constexpr std::chrono::milliseconds kDay = std::chrono::hours(24);
  // The zone's last offset change at or before the instant `asOf`.
  struct LastChange {
    Date at;
    Date asOf;
  };
  const Calendar& calendar_;
  std::optional<Calendar::DayInterval> day_;
  std::optional<LastChange> lastChange_;
};

}  // namespace

std::vector<TimelineSection> group(const std::vector<TimelineItem>& items, const Calendar& calendar) {
  std::vector<TimelineSection> sections;
  DaysDownward days(calendar);
  auto dayOf = [&](const TimelineItem& item) -> std::optional<Date> {
    const auto capturedAt = item.capturedAt();
    if (!capturedAt) return std::nullopt;
    return days.dayOf(*capturedAt).start;
  };
  // Each day's run is measured first, so that its section is allocated once at
  // its size (a million photos make tens of thousands of sections).
  for (auto start = items.begin(); start != items.end();) {
    const auto day = dayOf(*start);
    auto end = std::next(start);
    while (end != items.end() && dayOf(*end) == day) ++end;
    sections.push_back({day, std::vector<TimelineItem>(start, end)});
    start = end;
  }
  return sections;
}

std::string title(std::optional<Date> day, Date now, const Calendar& calendar, std::string_view localeID) {
  if (!day) return "Ohne Datum";
  if (calendar.isInSameDay(now, *day)) return "Heute";
  if (auto yesterday = calendar.addingDays(-1, now); yesterday && calendar.isInSameDay(*yesterday, *day))
    return "Gestern";
  const bool showsYear = calendar.year(*day) != calendar.year(now);
  return calendar.format(*day, showsYear ? "EEEEdMMMMy" : "EEEEdMMMM", localeID);
}

}  // namespace TimelineSections

}  // namespace pelvaro
