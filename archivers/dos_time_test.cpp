// A time is moved into the MS-DOS range, in local time, the same whether
// or not it lies so far inside that the time zone need not be asked.
#include "archivers/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The range's ends in the time zone in force, from the C library.
time_t first_dos_time() {
  struct tm first {};
  first.tm_year = 1980 - 1900;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  return mktime(&first);
}

time_t last_dos_time() {
  struct tm last {};
  last.tm_year = 2107 - 1900;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 58;
  last.tm_isdst = -1;
  return mktime(&last);
}

// Sets TZ for the life of the object, and puts it back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ClampToDosRange, EveryTimeLandsWhereTheZonesEndsSay) {
  // The zones furthest from UTC either way, and UTC itself.
  for (const char* zone : {"UTC0", "<+14>-14", "<-12>12", "<+0545>-5:45"}) {
    SCOPED_TRACE(zone);
    const TimeZone in_force(zone);
    const time_t low = first_dos_time(), high = last_dos_time();
    const time_t day = 86400;
    for (const time_t t : {time_t{0}, low - 1, low, low + 1, low + day, low + 2 * day, low + 3 * day,
                           time_t{1000000000}, high - 3 * day, high - 2 * day, high - day, high - 1,
                           high, high + 1, high + 3 * day}) {
      const time_t expected = t < low ? low : t > high ? high : t;
      EXPECT_EQ(clamp_to_dos_range(t), expected) << t;
    }
  }
}

}  // namespace
