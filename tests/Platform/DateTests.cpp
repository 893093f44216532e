/*
 * Pins the text form of database dates in both directions: the formatter's exact output must parse
 * back to the same Date, while the parser also takes looser spellings and answers malformed text
 * with an empty optional.
 */
#include <gtest/gtest.h>

#include "Platform/Date.h"

namespace pelvaro {
namespace {

TEST(DateTests, DatabaseTextRoundTripsWithMilliseconds) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Times before 1970 must round down, not toward zero: -1 ms is .999 of the previous second. 2000
  // is a leap year although divisible by 100.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00.000"},
      {1714548600250, "2024-05-01 07:30:00.250"},
      {-1, "1969-12-31 23:59:59.999"},
      {-2208988800000 + 123, "1900-01-01 00:00:00.123"},
      {951782400000, "2000-02-29 00:00:00.000"},
  };
  for (const auto& c : cases) {
    const Date date = dateFromMilliseconds(c.ms);
    EXPECT_EQ(formatDatabaseDate(date), c.text);
    EXPECT_EQ(parseDatabaseDate(c.text), date) << c.text;
  }
}

TEST(DateTests, ParsingAcceptsCommonVariantsAndRejectsGarbage) {
  EXPECT_EQ(parseDatabaseDate("2024-05-01T07:30:00"), parseDatabaseDate("2024-05-01 07:30:00.000"));
  EXPECT_EQ(parseDatabaseDate("2024-05-01"), parseDatabaseDate("2024-05-01 00:00:00.000"));
  // The digits are a fraction of a second, so .5 means 500 ms, not 5.
  EXPECT_EQ(parseDatabaseDate("2024-05-01 07:30:00.5"), parseDatabaseDate("2024-05-01 07:30:00.500"));
  for (const char* bad : {"", "2024", "2024-13-01", "2024-02-30 00:00:00", "2024-05-01 25:00:00",
                          "2024-05-01 07:30:00.", "2024-05-01 07:30:00.12x", "yesterday"})
    EXPECT_FALSE(parseDatabaseDate(bad).has_value()) << bad;
}

}  // namespace
}  // namespace pelvaro
