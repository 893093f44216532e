#pragma once

#include "Platform/Calendar.h"
#include "Platform/Date.h"

namespace pelvaro::testing {

// The moment written as the database stores it ("2024-05-01 12:00:00", UTC).
inline Date at(const char* utc) { return *parseDatabaseDate(utc); }

// The time zone the calendar-dependent tests are written for.
inline const Calendar berlin("Europe/Berlin");

}  // namespace pelvaro::testing
