#include "archivers/dos_time.h"

time_t clamp_to_dos_range(time_t t) {
  // Two days inside either end in UTC is inside it in every time zone
  // (none is more than 26 hours from UTC): no need to ask the zone.
  constexpr time_t kSurelyAfterFirst = 315705600;   // 1980-01-03 00:00:00 UTC
  constexpr time_t kSurelyBeforeLast = 4354560000;  // 2107-12-29 00:00:00 UTC
  if (t >= kSurelyAfterFirst && t <= kSurelyBeforeLast) return t;
  struct tm first {};
  first.tm_year = 1980 - 1900;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  struct tm last {};
  last.tm_year = 2107 - 1900;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 58;
  last.tm_isdst = -1;
  const time_t low = mktime(&first), high = mktime(&last);
  return t < low ? low : t > high ? high : t;
}

void dos_time(time_t t, std::uint16_t& time, std::uint16_t& date) {
  struct tm tm {};
  localtime_r(&t, &tm);
  time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
