#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

#include "Platform/Date.h"

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace pelvaro {

// A Gregorian calendar in one time zone: the days and years a person in that
// zone sees, day arithmetic across daylight-saving changes, and dates formatted
// for a locale. Backed by ICU. Copies are independent; every operation is const
// and safe to call from several threads at once.
class Calendar {
 public:
  // The calendar of the user's time zone ($TZ, else the system's).
  static Calendar current();
  // The calendar of an IANA time zone such as "Europe/Berlin"; an unknown id
  // throws std::invalid_argument.
  explicit Calendar(std::string_view timeZoneID);

  Calendar(const Calendar& other);
  Calendar& operator=(const Calendar& other);
  Calendar(Calendar&&) noexcept;
  Calendar& operator=(Calendar&&) noexcept;
  ~Calendar();

  std::string timeZoneID() const;

  // The calendar day that holds `date`: its first instant and the first instant
  // of the next day (23 or 25 hours later on a daylight-saving change).
  struct DayInterval {
    Date start;
    Date end;
    bool contains(Date date) const { return start <= date && date < end; }
  };
  DayInterval dayInterval(Date date) const;
  Date startOfDay(Date date) const { return dayInterval(date).start; }
  bool isInSameDay(Date a, Date b) const { return dayInterval(a).contains(b); }
  // The last instant at or before `date` at which the time zone's offset from
  // UTC may have changed (Date::min() when it never did). A day that lies
  // between two such instants is 24 hours long and begins at midnight, so the
  // days there follow from one another by arithmetic alone.
  Date lastOffsetChange(Date date) const;

  // `date` moved by whole days, keeping the time of day where it exists; absent
  // when the result lies outside what the calendar can represent.
  std::optional<Date> addingDays(int days, Date date) const;
  int year(Date date) const;

  // Year, month (1 to 12) and day of the month of `date`.
  struct Components {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const Components&, const Components&) = default;
  };
  Components components(Date date) const;
  // The calendar month that holds `date`: its first instant and that of the next month.
  DayInterval monthInterval(Date date) const;

  // `date` in this calendar's time zone, with the fields of an ICU skeleton
  // ("EEEEdMMMM") in the order and punctuation the locale ("de_DE") gives them.
  std::string format(Date date, std::string_view skeleton, std::string_view localeID) const;

 private:
  explicit Calendar(std::unique_ptr<icu::Calendar> calendar);
  std::unique_ptr<icu::Calendar> working() const;
  // `unit` is an ICU calendar field: day of the month or month.
  DayInterval period(Date date, int unit) const;

  std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace pelvaro
