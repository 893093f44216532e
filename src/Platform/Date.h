#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelvaro {

// One point in time, in UTC milliseconds. Dates before 1970 are negative.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

// The database form of a date: "yyyy-MM-dd HH:mm:ss.SSS" in UTC. Every stored date
// has exactly this form, so that stored dates sort correctly as text.
std::string formatDatabaseDate(Date date);

// Reads the database form back. Also accepts the same text without milliseconds,
// with a "T" between day and time, or a bare day ("yyyy-MM-dd"), as other tools
// write them. Anything else yields nothing.
std::optional<Date> parseDatabaseDate(std::string_view text);

// Milliseconds since 1970 as a Date, and back.
constexpr Date dateFromMilliseconds(std::int64_t ms) { return Date(std::chrono::milliseconds(ms)); }
constexpr std::int64_t millisecondsSince1970(Date date) { return date.time_since_epoch().count(); }

// The current time, truncated to milliseconds.
Date now();

}  // namespace pelvaro
