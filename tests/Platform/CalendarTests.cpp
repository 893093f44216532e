/*
 * Checks the day, month and year boundaries of named time zones against fixed instants. The
 * instants are written in UTC, while Calendar reckons in local time, so a Berlin day starts at
 * 23:00 in winter and at 22:00 in summer. An interval ends at the instant at which the next one
 * starts.
 */
#include <gtest/gtest.h>

#include "Dates.h"
#include "Platform/Calendar.h"

namespace pelvaro {
namespace {

using testing::at;

TEST(CalendarTests, DaysFollowTheTimeZoneAcrossDaylightSavingChanges) {
  const Calendar berlin("Europe/Berlin");
  EXPECT_EQ(berlin.timeZoneID(), "Europe/Berlin");
  const struct {
    const char* instant;
    const char* start;
    const char* end;
  } cases[] = {
      {"2024-03-31 12:00:00.000", "2024-03-30 23:00:00.000", "2024-03-31 22:00:00.000"},  // 23 hours
      {"2024-10-27 12:00:00.000", "2024-10-26 22:00:00.000", "2024-10-27 23:00:00.000"},  // 25 hours
      {"2024-10-26 22:00:00.000", "2024-10-26 22:00:00.000", "2024-10-27 23:00:00.000"},  // its first instant
      {"1969-12-31 23:30:00.000", "1969-12-31 23:00:00.000", "1970-01-01 23:00:00.000"},
      {"2023-12-31 12:00:00.000", "2023-12-30 23:00:00.000", "2023-12-31 23:00:00.000"},  // the year's last
  };
  for (const auto& c : cases) {
    const auto day = berlin.dayInterval(at(c.instant));
    EXPECT_EQ(day.start, at(c.start)) << c.instant;
    EXPECT_EQ(day.end, at(c.end)) << c.instant;
  }
  EXPECT_EQ(berlin.addingDays(-1, at("2024-01-01 08:00:00.000")), at("2023-12-31 08:00:00.000"));
  // Keeps the local clock time, not 24 hours: 13:00 in winter time becomes 13:00 in summer time,
  // 23 hours later.
  EXPECT_EQ(berlin.addingDays(1, at("2024-03-30 12:00:00.000")), at("2024-03-31 11:00:00.000"));
  // Already 00:30 on 1 January in Berlin.
  EXPECT_EQ(berlin.year(at("2023-12-31 23:30:00.000")), 2024);

  // Where a change skips midnight, the next day begins at its first hour.
  const Calendar saoPaulo("America/Sao_Paulo");
  // Clocks went from 00:00 to 01:00 on 4 November, so that day starts at 01:00 local time, 03:00
  // UTC.
  const auto before = saoPaulo.dayInterval(at("2018-11-03 15:00:00.000"));
  EXPECT_EQ(before.start, at("2018-11-03 03:00:00.000"));
  EXPECT_EQ(before.end, at("2018-11-04 03:00:00.000"));
  EXPECT_EQ(saoPaulo.dayInterval(at("2018-11-04 12:00:00.000")).start, at("2018-11-04 03:00:00.000"));
}

TEST(CalendarTests, ComponentsAndMonthsFollowTheTimeZone) {
  const Calendar berlin("Europe/Berlin");
  // Half past midnight on the 5th in Berlin.
  EXPECT_EQ(berlin.components(at("2023-03-04 23:30:00.000")), (Calendar::Components{2023, 3, 5}));
  EXPECT_EQ(berlin.components(at("2023-12-31 23:30:00.000")), (Calendar::Components{2024, 1, 1}));
  // The month starts in winter time and ends in summer time, so its two ends differ in their UTC
  // hour.
  const auto march = berlin.monthInterval(at("2024-03-31 12:00:00.000"));
  EXPECT_EQ(march.start, at("2024-02-29 23:00:00.000"));
  EXPECT_EQ(march.end, at("2024-03-31 22:00:00.000"));
  const auto december = berlin.monthInterval(at("2023-12-15 12:00:00.000"));
  EXPECT_EQ(december.start, at("2023-11-30 23:00:00.000"));
  EXPECT_EQ(december.end, at("2023-12-31 23:00:00.000"));
}

TEST(CalendarTests, AnUnknownTimeZoneIsRefused) {
  EXPECT_THROW(Calendar("Mars/Olympus_Mons"), std::invalid_argument);
  const Calendar copy = Calendar("Asia/Tokyo");
  EXPECT_EQ(Calendar(copy).timeZoneID(), "Asia/Tokyo");
}

}  // namespace
}  // namespace pelvaro
