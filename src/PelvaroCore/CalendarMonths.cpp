/*
 * Looks a date up among cached month intervals before asking the calendar.
 */
#include "PelvaroCore/CalendarMonths.h"

namespace pelvaro {

CalendarMonths::Month CalendarMonths::month(Date date) {
  // The candidate is the last month starting at or before the date; its end is exclusive.
  auto after = months_.upper_bound(date);
  if (after != months_.begin()) {
    const auto& [start, entry] = *std::prev(after);
    if (date < entry.end) return entry.month;
  }
  const auto interval = calendar_.monthInterval(date);
  const auto components = calendar_.components(date);
  const Month result{components.year, components.month};
  months_.insert_or_assign(interval.start, Entry{interval.end, result});
  return result;
}

}  // namespace pelvaro
