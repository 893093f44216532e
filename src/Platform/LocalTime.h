#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.h"

namespace pelvaro {

// Wall-clock times and time zones (ICU). Zones are IANA names such as
// "Europe/Berlin"; an unknown name reads as UTC.

// The IANA name of the machine's time zone, detected once per process (the
// zone of Calendar::current()); safe from any thread. Work on other threads
// gets it handed in rather than asking the host again.
const std::string& currentTimeZoneID();

// Parses `text` with an ICU date pattern in the locale "en_US_POSIX", strictly
// and only when the whole text is consumed. `timeZoneID` applies when the text
// carries no offset of its own. A wall time there that a clock change skips
// is moved forward by the gap; one met twice is its earlier moment.
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, std::string_view timeZoneID);

// A Gregorian wall-clock time. Months and days count from 1.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The moment of a wall-clock time in a zone, or nothing when the time does not
// exist there (31 February, 25:00, or a local time skipped at a clock change).
std::optional<Date> dateFromLocalTime(const LocalDateTime& time, std::string_view timeZoneID);

// The wall-clock time of a moment in a zone (Gregorian calendar), or nothing
// for an unknown zone.
std::optional<LocalDateTime> localTime(Date date, std::string_view timeZoneID);

// Whether two texts are equal without regard to letter case (Unicode case
// folding, so "Ä" equals "ä").
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace pelvaro
