#include "Platform/LocalTime.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace pelvaro {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view id) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(unicode(id)));
}

std::optional<Date> dateFromUDate(UDate millis) {
  if (!std::isfinite(millis)) return std::nullopt;
  return dateFromMilliseconds(static_cast<std::int64_t>(std::floor(millis)));
}

// A calendar in the zone that reads a wall time met twice (when the clocks go
// back) as its earlier moment, and one skipped (when they go forward), where
// lenient, with the offset before the change: moved on by the gap.
std::unique_ptr<icu::Calendar> wallClockCalendar(std::string_view timeZoneID, bool lenient) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(zoneNamed(timeZoneID).release(), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setLenient(lenient);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  return calendar;
}

// A strict formatter for the pattern in the zone. Making one (its symbols and
// calendar) costs many times a parse with it, and a sync parses a date per
// photo, so each thread keeps the few it made; a formatter must not be shared
// between threads while it parses.
icu::SimpleDateFormat* strictFormat(std::string_view pattern, std::string_view timeZoneID) {
  constexpr std::size_t kKept = 16;
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> formats;
  std::pair<std::string, std::string> key{pattern, timeZoneID};
  if (const auto found = formats.find(key); found != formats.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), icu::Locale("en_US_POSIX"), status);
  auto calendar = wallClockCalendar(timeZoneID, false);
  if (U_FAILURE(status) || !calendar) return nullptr;
  format->adoptCalendar(calendar.release());
  format->setLenient(false);
  if (formats.size() >= kKept) formats.clear();
  return formats.emplace(std::move(key), std::move(format)).first->second.get();
}

std::optional<Date> parseStrictly(std::string_view text, std::string_view pattern, std::string_view timeZoneID) {
  icu::SimpleDateFormat* format = strictFormat(pattern, timeZoneID);
  if (!format) return std::nullopt;
  const icu::UnicodeString input = unicode(text);
  icu::ParsePosition position(0);
  const UDate parsed = format->parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || input.isEmpty()) return std::nullopt;
  return dateFromUDate(parsed);
}

constexpr std::string_view kUTC = "Etc/UTC";

}  // namespace

const std::string& currentTimeZoneID() {
  // Asking the host is not thread-safe in ICU (it reads the TZ environment and
  // the system's zone files through static buffers); ICU's default zone is
  // detected once under ICU's own lock, and its name is kept from then on.
  static const std::string id = [] {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString name;
    zone->getID(name);
    std::string result;
    name.toUTF8String(result);
    return result;
  }();
  return id;
}

std::optional<Date> parseDate(std::string_view text, std::string_view pattern, std::string_view timeZoneID) {
  if (auto parsed = parseStrictly(text, pattern, timeZoneID)) return parsed;
  // A valid wall time that the zone skips: a camera whose clock was not yet put
  // forward. A strict calendar refuses it; read in UTC, it is taken apart and
  // moved on by the gap.
  const auto wall = parseStrictly(text, pattern, kUTC);
  const auto fields = wall ? localTime(*wall, kUTC) : std::nullopt;
  if (!fields) return std::nullopt;
  auto calendar = wallClockCalendar(timeZoneID, true);
  if (!calendar) return std::nullopt;
  calendar->clear();
  calendar->set(fields->year, fields->month - 1, fields->day, fields->hour, fields->minute, fields->second);
  calendar->set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return dateFromUDate(millis);
}

std::optional<Date> dateFromLocalTime(const LocalDateTime& time, std::string_view timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zoneNamed(timeZoneID).release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // A strict calendar refuses out-of-range fields and wall times that a clock
  // change skips, instead of rolling them over.
  calendar.setLenient(false);
  calendar.clear();
  calendar.set(time.year, time.month - 1, time.day, time.hour, time.minute, time.second);
  calendar.set(UCAL_MILLISECOND, 0);
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return dateFromUDate(millis);
}

std::optional<LocalDateTime> localTime(Date date, std::string_view timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zoneNamed(timeZoneID).release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.setTime(static_cast<UDate>(date.time_since_epoch().count()), status);
  LocalDateTime time;
  time.year = calendar.get(UCAL_EXTENDED_YEAR, status);
  time.month = calendar.get(UCAL_MONTH, status) + 1;
  time.day = calendar.get(UCAL_DATE, status);
  time.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
  time.minute = calendar.get(UCAL_MINUTE, status);
  time.second = calendar.get(UCAL_SECOND, status);
  if (U_FAILURE(status)) return std::nullopt;
  return time;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return unicode(a).foldCase() == unicode(b).foldCase();
}

}  // namespace pelvaro
