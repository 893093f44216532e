#pragma once

#include <map>

#include "Platform/Calendar.h"

namespace pelvaro {

// Year and month of many dates in one calendar, asking the calendar once per
// month met: the suggestions read the month of every photo, and an ICU
// calendar costs microseconds per question. Not safe to share between threads.
class CalendarMonths {
 public:
  explicit CalendarMonths(const Calendar& calendar) : calendar_(calendar) {}

  struct Month {
    int year = 0;
    int month = 0;  // 1 to 12
    friend bool operator==(const Month&, const Month&) = default;
    friend auto operator<=>(const Month&, const Month&) = default;
  };
  Month month(Date date);
  int year(Date date) { return month(date).year; }

 private:
  struct Entry {
    Date end;
    Month month;
  };
  const Calendar& calendar_;
  std::map<Date, Entry> months_;  // by first instant
};

}  // namespace pelvaro
