/*
 * Checks how timeline photos are cut into day sections, what ids and titles those sections get,
 * and how single timeline entries are decoded, packed and sorted. Hand-made items go through
 * TimelineSections::group together with a Calendar, and the sections are compared by the ids they
 * hold or with the day the same calendar computes. Grouping looks at neighbours and keeps the
 * input's order, so a day that comes back later in the list gives a second section. Times are
 * written in UTC, one hour behind Berlin in winter and two in summer. The tests that read rows
 * open their own in-memory database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Dates.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {
namespace {

using testing::at;

using ::testing::ElementsAre;

// Size, state and rotation are fixed because the tests using this helper differ just in id and
// capture time.
TimelineItem item(std::int64_t id, std::optional<Date> capturedAt) {
  return {id, capturedAt, 100, 80, AnalysisState::thumbnailed, 0};
}

// Keeps the order of sections and of the photos in them, so one matcher checks both the cuts and
// the sequence. The inner list is added before its items are read, so a section without photos
// would show up as an empty list instead of vanishing.
std::vector<std::vector<std::int64_t>> idsBySection(const std::vector<TimelineSection>& sections) {
  std::vector<std::vector<std::int64_t>> result;
  for (const auto& section : sections) {
    result.emplace_back();
    for (const auto& i : section.items) result.back().push_back(i.id);
  }
  return result;
}

class TimelineSectionsTests : public ::testing::Test {
 protected:
  const Calendar berlin_{"Europe/Berlin"};
};

TEST_F(TimelineSectionsTests, GroupsRunsOfOneLocalDay) {
  // 31 March 2024 has 23 hours in Berlin: the clocks went from 02:00 to 03:00.
  const std::vector<TimelineItem> items{
      item(1, at("2024-03-31 21:59:00.000")),  // 23:59 summer time
      item(2, at("2024-03-30 23:00:00.000")),  // 00:00 winter time, same day
      item(3, at("2024-03-30 22:59:59.999")),  // 23:59:59.999 the day before
  };
  const auto sections = TimelineSections::group(items, berlin_);
  EXPECT_THAT(idsBySection(sections), ElementsAre(ElementsAre(1, 2), ElementsAre(3)));
  // The second item is exactly Berlin's midnight and so equals the start of its section; the
  // third, one millisecond earlier, already belongs to 30 March.
  EXPECT_EQ(sections[0].day, at("2024-03-30 23:00:00.000"));
  EXPECT_EQ(sections[1].day, at("2024-03-29 23:00:00.000"));
  // From 23:00 to 22:00 UTC is 23 hours. Adding 24 hours to the start would run one hour into 1
  // April.
  EXPECT_EQ(berlin_.dayInterval(*items[0].capturedAt()).end, at("2024-03-31 22:00:00.000"));

  // 10 May 23:59 and 11 May 00:01 in Berlin are one day in UTC.
  const std::vector<TimelineItem> may{item(4, at("2024-05-10 22:01:00.000")), item(5, at("2024-05-10 21:59:00.000"))};
  EXPECT_EQ(TimelineSections::group(may, berlin_).size(), 2u);
  EXPECT_EQ(TimelineSections::group(may, Calendar("UTC")).size(), 1u);
}

TEST_F(TimelineSectionsTests, DaysAreTheCalendarsAcrossEveryKindOfOffsetChange) {
  // Dates from newest to oldest, some hours apart and now and then days apart,
  // over stretches with daylight-saving changes at night and at midnight (São
  // Paulo skipped its midnight on 4 November 2018 and repeated an hour before
  // it on 17 February), a change of half an hour (Lord Howe), a whole day that
  // never was (Apia, 30 December 2011) and a zone that never changes.
  const struct {
    const char* zone;
    const char* from;
    const char* to;
  } stretches[] = {
      {"Europe/Berlin", "2023-10-20 12:00:00.000", "2024-04-10 12:00:00.000"},
      {"America/Sao_Paulo", "2018-02-10 12:00:00.000", "2018-11-10 12:00:00.000"},
      {"Australia/Lord_Howe", "2023-03-25 12:00:00.000", "2023-10-10 12:00:00.000"},
      {"Pacific/Apia", "2011-12-20 12:00:00.000", "2012-01-05 12:00:00.000"},
      {"Asia/Kolkata", "2023-12-20 12:00:00.000", "2024-01-05 12:00:00.000"},
  };
  for (const auto& stretch : stretches) {
    SCOPED_TRACE(stretch.zone);
    const Calendar calendar(stretch.zone);
    std::vector<TimelineItem> items;
    int step = 0;
    // Most steps are 7 h 13 min, which does not divide a day: ten of them make 72 h 10 min, so the
    // times of day drift and come close to midnight from both sides. After 16 such steps comes one
    // of 77 hours, which leaves whole days without photos.
    for (Date date = at(stretch.to); date > at(stretch.from); ++step) {
      items.push_back(item(step, date));
      date -= step % 17 == 16 ? std::chrono::hours(77) : std::chrono::minutes(7 * 60 + 13);
    }
    // In the timeline's order, and jumping up and down as an album's may.
    auto shuffled = items;
    // The fixed seed makes a failure repeatable with the same standard library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const auto* order : {&items, &shuffled}) {
      std::size_t days = 0;
      for (const auto& section : TimelineSections::group(*order, calendar)) {
        ++days;
        // Compares each photo's own day with that of its section, so a cut made too late is caught
        // here. A cut made too early would pass, which is why the sections are counted as well.
        for (const auto& i : section.items) ASSERT_EQ(section.day, calendar.dayInterval(*i.capturedAt()).start) << i.id;
      }
      std::vector<Date> starts;
      for (const auto& i : *order) starts.push_back(calendar.dayInterval(*i.capturedAt()).start);
      // unique removes only neighbouring repeats, and starts is deliberately left unsorted, so
      // what remains is the number of runs, not of distinct days. Days A A B A give 3. In the
      // shuffled order this is what group must return too.
      EXPECT_EQ(days, static_cast<std::size_t>(std::ranges::unique(starts).begin() - starts.begin()));
    }
  }
}

// Items 1 and 3 are one hour apart on the same day, yet the undated item between them keeps them
// in separate sections. Undated neighbours such as 4 and 5 share one.
TEST_F(TimelineSectionsTests, UndatedRunsAndRepeatedDaysAreSectionsOfTheirOwn) {
  const auto day = at("2024-05-10 08:00:00.000");
  const auto sections =
      TimelineSections::group({item(1, day), item(2, std::nullopt), item(3, day + std::chrono::hours(1)),
                               item(4, std::nullopt), item(5, std::nullopt)},
                              berlin_);
  EXPECT_THAT(idsBySection(sections), ElementsAre(ElementsAre(1), ElementsAre(2), ElementsAre(3), ElementsAre(4, 5)));
  // Both undated sections have the same id, so an id does not identify a section within one list.
  EXPECT_EQ(sections[1].id(), "undated");
  EXPECT_EQ(sections[3].id(), "undated");
  EXPECT_EQ(sections[0].day, at("2024-05-09 22:00:00.000"));

  EXPECT_TRUE(TimelineSections::group({}, berlin_).empty());
  const auto undated = TimelineSections::group({item(1, std::nullopt), item(2, std::nullopt)}, berlin_);
  // Stops the test before the index below could reach into an empty vector.
  ASSERT_EQ(undated.size(), 1u);
  EXPECT_EQ(undated[0].day, std::nullopt);
}

// Fractions of a second are cut off towards zero: -1,500 ms gives -1, where rounding down would
// give -2, and 2,999 ms gives 2.
TEST_F(TimelineSectionsTests, SectionIDsAreWholeSecondsSince1970) {
  const struct {
    std::optional<Date> day;
    const char* id;
  } cases[] = {
      {std::nullopt, "undated"},
      {at("1970-01-02 00:00:00.000"), "86400"},
      {at("1969-12-31 23:00:00.000"), "-3600"},
      {dateFromMilliseconds(-1'500), "-1"},
      {dateFromMilliseconds(2'999), "2"},
  };
  for (const auto& c : cases) EXPECT_EQ((TimelineSection{c.day, {}}.id()), c.id);
}

TEST_F(TimelineSectionsTests, TitlesInBerlin) {
  // Turns a moment into the start of its Berlin day, the form in which group hands out a section's
  // day.
  const auto dayOf = [&](const char* utc) { return berlin_.startOfDay(at(utc)); };
  // Yesterday has to be found by calendar, not by subtracting 24 hours. At 23:30 UTC on 27 October
  // it is 00:30 on the 28th in Berlin, a day that began at 23:00 UTC; 24 hours before that is
  // 01:00 on the 27th, while the 27th began at 22:00 UTC on the 26th. The other rows show that the
  // year is added when it differs from the current one, and that "Gestern" takes precedence over
  // that across the turn of the year.
  const struct {
    const char* now;
    std::optional<Date> day;
    const char* locale;
    const char* title;
  } cases[] = {
      // Monday 1 April 2024, the day after the change to summer time.
      {"2024-04-01 08:00:00.000", dayOf("2024-04-01 06:00:00.000"), "de_DE", "Heute"},
      {"2024-04-01 08:00:00.000", dayOf("2024-03-31 10:00:00.000"), "de_DE", "Gestern"},
      {"2024-04-01 08:00:00.000", dayOf("2024-03-30 10:00:00.000"), "de_DE", "Samstag, 30. März"},
      {"2024-04-01 08:00:00.000", dayOf("2023-12-31 10:00:00.000"), "de_DE", "Sonntag, 31. Dezember 2023"},
      {"2024-04-01 08:00:00.000", std::nullopt, "de_DE", "Ohne Datum"},
      // Shortly after midnight following the 25-hour day of the change to winter time.
      {"2024-10-27 23:30:00.000", dayOf("2024-10-26 22:30:00.000"), "de_DE", "Gestern"},
      {"2024-10-27 23:30:00.000", dayOf("2024-10-27 23:10:00.000"), "de_DE", "Heute"},
      // Across the turn of the year and of a month.
      {"2024-01-01 08:00:00.000", dayOf("2023-12-31 08:00:00.000"), "de_DE", "Gestern"},
      {"2024-01-01 08:00:00.000", dayOf("2023-12-30 08:00:00.000"), "de_DE", "Samstag, 30. Dezember 2023"},
      {"2024-03-01 08:00:00.000", dayOf("2024-02-29 08:00:00.000"), "de_DE", "Gestern"},
      {"2025-06-01 08:00:00.000", dayOf("2024-03-04 08:00:00.000"), "de_DE", "Montag, 4. März 2024"},
      {"2024-06-01 08:00:00.000", dayOf("2024-01-05 08:00:00.000"), "de_AT", "Freitag, 5. Jänner"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimelineSections::title(c.day, at(c.now), berlin_, c.locale), c.title) << c.now << " " << c.title;
}

// Id and title follow from the section's day alone. The first photo was even taken at the moment
// passed as now, and the title is still not "Heute".
TEST_F(TimelineSectionsTests, AGallerySectionHasNoDay) {
  const TimelineSection gallery{std::nullopt, {item(3, at("2024-05-10 08:00:00.000")), item(1, std::nullopt)}};
  EXPECT_EQ(gallery.id(), "undated");
  EXPECT_EQ(TimelineSections::title(gallery.day, at("2024-05-10 08:00:00.000"), berlin_, "de_DE"), "Ohne Datum");
}

TEST(TimelineItemTests, DecodingAndThumbnails) {
  auto db = PelvaroDatabase::inMemory();
  db->read([](Connection& c) {
    // Selecting literals decodes a row without any table behind it. The row has no similarCount
    // column, and the expected item has no value there.
    const auto items = c.fetchAll<TimelineItem>(
        "SELECT 7 AS id, '2024-05-01 07:30:00.250' AS capturedAt, NULL AS pixelWidth, 30 AS pixelHeight,"
        " 'facesDone' AS state, 270 AS rotation");
    EXPECT_THAT(items, ElementsAre(TimelineItem{7, at("2024-05-01 07:30:00.250"), std::nullopt, 30,
                                                AnalysisState::facesDone, 270, std::nullopt}));
    // A value this version cannot read still gives the photo, with what can be read.
    const struct {
      const char* sql;
      TimelineItem item;
    } unreadable[] = {
        {"SELECT 1 AS id, 'pending' AS state, NULL AS rotation", {1, {}, {}, {}, AnalysisState::pending, 0}},
        {"SELECT 1 AS id, 'pending' AS state", {1, {}, {}, {}, AnalysisState::pending, 0}},
        {"SELECT 1 AS id, 'fertig' AS state, 90 AS rotation, 'gestern' AS capturedAt, 'breit' AS pixelWidth",
         {1, {}, {}, {}, AnalysisState::failed, 90}},
    };
    // A missing or NULL rotation becomes 0, and an unknown state becomes failed. Text that is no
    // date or no number leaves its field empty, while the readable rotation of 90 in the same row
    // is kept.
    for (const auto& row : unreadable) EXPECT_THAT(c.fetchAll<TimelineItem>(row.sql), ElementsAre(row.item)) << row.sql;
    // Without its id a row is no photo.
    EXPECT_THROW(c.fetchAll<TimelineItem>("SELECT 'x' AS id, 'pending' AS state, 0 AS rotation"), DecodingError);
  });
  const struct {
    AnalysisState state;
    bool hasThumbnail;
  } cases[] = {{AnalysisState::pending, false},
               {AnalysisState::thumbnailed, true},
               {AnalysisState::facesDone, true},
               {AnalysisState::failed, false}};
  // The state alone decides here, since the items have neither a date nor a size.
  for (const auto& c : cases) EXPECT_EQ((TimelineItem{1, {}, {}, {}, c.state, 0}.hasThumbnail()), c.hasThumbnail);
}

TEST(TimelineItemTests, PackedFieldsReadBackAndSortNewestFirstUndatedLast) {
  // The capture time is one millisecond before 1970, so negative times must keep their
  // milliseconds. Width 0 must stay distinct from no width, and the height is the largest signed
  // 32-bit number.
  const TimelineItem packed{9, at("1969-12-31 23:59:59.999"), 0, 2'147'483'647, AnalysisState::failed, 270, 5};
  EXPECT_EQ(packed.capturedAt(), at("1969-12-31 23:59:59.999"));
  EXPECT_EQ(packed.pixelWidth(), 0);
  EXPECT_EQ(packed.pixelHeight(), 2'147'483'647);
  EXPECT_EQ(packed.state(), AnalysisState::failed);
  EXPECT_EQ(packed.rotation(), 270);
  EXPECT_EQ(packed.similarCount(), 5);
  // Width and height lie one beyond the two ends of the signed 32-bit range. They must read back
  // as absent, not wrapped round or clamped to the limit.
  const TimelineItem huge{9, std::nullopt, 2'147'483'648, -2'147'483'649, AnalysisState::pending, 0, 1LL << 40};
  EXPECT_EQ(huge.pixelWidth(), std::nullopt) << "beyond 32 bits";
  EXPECT_EQ(huge.pixelHeight(), std::nullopt);
  EXPECT_EQ(huge.similarCount(), std::nullopt);
  EXPECT_EQ(huge.capturedAt(), std::nullopt);

  std::vector<TimelineItem> items{item(1, std::nullopt), item(2, at("1900-01-01 00:00:00.000")), item(3, std::nullopt),
                                  item(4, at("2024-01-01 00:00:00.000")), item(5, at("2024-01-01 00:00:00.000"))};
  // std::sort does not keep equal elements in place, so the order needs a tie-break to be
  // definite: the higher id comes first, 5 before 4 and, among the undated, 3 before 1. A date in
  // 1900 still precedes having none.
  std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
  std::vector<std::int64_t> ids;
  for (const auto& i : items) ids.push_back(i.id);
  EXPECT_THAT(ids, ElementsAre(5, 4, 2, 3, 1));
}

TEST(TimelineItemTests, AllListsEveryPhotoInTimelineOrder) {
  auto db = PelvaroDatabase::inMemory();
  db->write([](Connection& c) {
    SourceAccount{std::nullopt, SourceKind::localFolder, "A", {}, {}, {}}.insert(c);
    Asset::make(1, "a", {}, at("2024-01-01 00:00:00.000")).insert(c);
    Asset::make(1, "b", {}, std::nullopt).insert(c);
    Asset::make(1, "c", {}, at("2024-01-01 00:00:00.000")).insert(c);
    Asset::make(1, "d", {}, std::nullopt).insert(c);
    Asset::make(1, "e", {}, at("2024-02-01 00:00:00.000")).insert(c);
    // Photo 3, the one named "c", is marked hidden and a duplicate, and must still be listed.
    c.execute("UPDATE assets SET hidden = 1, duplicateOf = 1 WHERE id = 3");
  });
  std::vector<std::int64_t> ids;
  for (const auto& i : db->read([](Connection& c) { return TimelineItem::all(c); })) ids.push_back(i.id);
  // Ids follow the order of insertion. February comes first, then the two photos of the same
  // January moment with the higher id ahead, then the undated ones, also by falling id.
  EXPECT_THAT(ids, ElementsAre(5, 3, 1, 4, 2));
}

}  // namespace
}  // namespace pelvaro
