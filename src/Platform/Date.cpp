/*
 * Turns UTC instants into fixed-width text and back, and reads the clock. Parsing checks the
 * length before it indexes, takes digits at fixed positions, and leaves calendar and clock ranges
 * to one check at the end.
 */
#include "Platform/Date.h"

#include <charconv>
#include <cstdio>

namespace pelvaro {

namespace {

using namespace std::chrono;

// Leaves `out` unchanged on failure. Signs and blanks are not digits here, so a number read is
// never negative.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string formatDatabaseDate(Date date) {
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms becomes
  // 1969-12-31 23:59:59.999.
  const auto day = floor<days>(date);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{date - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buffer;
}

std::optional<Date> parseDatabaseDate(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!readDigits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !readDigits(text, 5, 2, mo) ||
      text[7] != '-' || !readDigits(text, 8, 2, d))
    return std::nullopt;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 19 || !readDigits(text, 11, 2, h) || text[13] != ':' ||
        !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s))
      return std::nullopt;
    if (text.size() > 19) {
      if (text[19] != '.' || text.size() < 21) return std::nullopt;
      // One to three digits of fractions; further digits are read and dropped.
      std::size_t end = 20;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end != text.size()) return std::nullopt;
      int scale = 100;
      // Digits weigh 100, 10 and 1, so ".5" gives 500 ms and ".1239" gives 123.
      for (std::size_t i = 20; i < end && i < 23; ++i, scale /= 10) ms += (text[i] - '0') * scale;
    }
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Digits alone let 2024-02-30 through; ok() rejects it here. A bare day keeps its zeros and
  // means midnight.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return Date{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

Date now() { return floor<milliseconds>(system_clock::now()); }

}  // namespace pelvaro
