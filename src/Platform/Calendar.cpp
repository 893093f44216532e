#include "Platform/Calendar.h"

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

namespace pelvaro {

namespace {

UDate toUDate(Date date) { return static_cast<UDate>(millisecondsSince1970(date)); }
Date fromUDate(UDate date) { return dateFromMilliseconds(static_cast<std::int64_t>(std::floor(date))); }

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::unique_ptr<icu::Calendar> gregorianIn(icu::TimeZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar's locale only decides the first weekday, which nothing here uses.
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::getRoot(), status);
  check(status, "Kalender");
  // A day begins at its first instant: a midnight skipped by a daylight-saving
  // change becomes the next valid time, a repeated one the earlier of the two.
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

// A pattern generator loads the locale's data, which takes longer than the
// formatting itself; the best pattern of a locale and skeleton never changes,
// so each one is built once.
icu::UnicodeString bestPattern(const icu::Locale& locale, std::string_view skeleton) {
  static std::mutex mutex;
  static std::map<std::string, icu::UnicodeString, std::less<>> patterns;
  const std::string key = std::string(locale.getName()) + '|' + std::string(skeleton);
  std::lock_guard lock(mutex);
  if (auto found = patterns.find(key); found != patterns.end()) return found->second;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  check(status, "Datumsmuster");
  const auto pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  check(status, "Datumsmuster");
  return patterns.emplace(key, pattern).first->second;
}

}  // namespace

Calendar Calendar::current() { return Calendar(gregorianIn(icu::TimeZone::createDefault())); }

Calendar::Calendar(std::string_view timeZoneID) {
  auto* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
  if (*zone == icu::TimeZone::getUnknown()) {
    delete zone;
    throw std::invalid_argument("unknown time zone: " + std::string(timeZoneID));
  }
  calendar_ = gregorianIn(zone);
}

Calendar::Calendar(std::unique_ptr<icu::Calendar> calendar) : calendar_(std::move(calendar)) {}
Calendar::Calendar(const Calendar& other) : calendar_(other.working()) {}
Calendar& Calendar::operator=(const Calendar& other) {
  if (this != &other) calendar_ = other.working();
  return *this;
}
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

// ICU calendars keep the date they were last set to, so every operation works
// on its own copy; that keeps the const operations safe across threads.
std::unique_ptr<icu::Calendar> Calendar::working() const { return std::unique_ptr<icu::Calendar>(calendar_->clone()); }

std::string Calendar::timeZoneID() const {
  icu::UnicodeString id;
  calendar_->getTimeZone().getID(id);
  std::string text;
  return id.toUTF8String(text);
}

Calendar::DayInterval Calendar::dayInterval(Date date) const { return period(date, UCAL_DATE); }

Date Calendar::lastOffsetChange(Date date) const {
  // Every zone ICU builds from its data can name its transitions; any other
  // may change at any instant.
  const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&calendar_->getTimeZone());
  if (!zone) return date;
  icu::TimeZoneTransition transition;
  if (!zone->getPreviousTransition(toUDate(date), true, transition)) return Date::min();
  return fromUDate(transition.getTime());
}

std::optional<Date> Calendar::addingDays(int days, Date date) const {
  auto calendar = working();
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(date), status);
  calendar->add(UCAL_DATE, days, status);
  const UDate result = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(result);
}

int Calendar::year(Date date) const {
  auto calendar = working();
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(date), status);
  const auto y = calendar->get(UCAL_EXTENDED_YEAR, status);
  check(status, "Kalenderjahr");
  return y;
}

Calendar::Components Calendar::components(Date date) const {
  auto calendar = working();
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(date), status);
  Components result{calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
                    calendar->get(UCAL_DATE, status)};
  check(status, "Kalenderdatum");
  return result;
}

Calendar::DayInterval Calendar::monthInterval(Date date) const { return period(date, UCAL_MONTH); }

// The first instant of the day or month that holds `date`, and of the next one.
Calendar::DayInterval Calendar::period(Date date, int unit) const {
  auto calendar = working();
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(date), status);
  const auto y = calendar->get(UCAL_EXTENDED_YEAR, status);
  const auto m = calendar->get(UCAL_MONTH, status);
  const auto d = unit == UCAL_MONTH ? 1 : calendar->get(UCAL_DATE, status);
  check(status, "Kalendertag");
  // Each bound set from its fields (the calendar is lenient: the 32nd day or
  // 13th month is the first of the next): adding a day to the start would
  // have ICU work out every field of it first.
  auto firstInstant = [&](int year, int month, int day) {
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, month);
    calendar->set(UCAL_DATE, day);
    return calendar->getTime(status);
  };
  const UDate start = firstInstant(y, m, d);
  const UDate end = unit == UCAL_MONTH ? firstInstant(y, m + 1, 1) : firstInstant(y, m, d + 1);
  check(status, "Kalendertag");
  return {fromUDate(start), fromUDate(end)};
}

std::string Calendar::format(Date date, std::string_view skeleton, std::string_view localeID) const {
  const icu::Locale locale(std::string(localeID).c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(bestPattern(locale, skeleton), locale, status);
  check(status, "Datumsformat");
  formatter.adoptCalendar(working().release());
  icu::UnicodeString text;
  formatter.format(toUDate(date), text);
  std::string result;
  return text.toUTF8String(result);
}

}  // namespace pelvaro
