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

std::vector<TimelineSection> group(const std::vector<TimelineItem>& items, const Calendar& calendar) {
  std::vector<TimelineSection> sections;
  // Items come newest first, so most belong to the day before them: the day's
  // bounds are asked of the calendar once per day, not once per item.
  std::optional<Calendar::DayInterval> lastDay;
  auto dayOf = [&](const TimelineItem& item) -> std::optional<Date> {
    const auto capturedAt = item.capturedAt();
    if (!capturedAt) return std::nullopt;
    if (!lastDay || !lastDay->contains(*capturedAt)) lastDay = calendar.dayInterval(*capturedAt);
    return lastDay->start;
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
