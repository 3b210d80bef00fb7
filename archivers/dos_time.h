// Times as MS-DOS dates and times hold them.
#pragma once

#include <cstdint>
#include <ctime>

// `t` moved into the range of MS-DOS dates, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 local time: to the nearest end of it when outside.
time_t clamp_to_dos_range(time_t t);

// The MS-DOS time and date of `t` (within that range) in local time.
void dos_time(time_t t, std::uint16_t& time, std::uint16_t& date);
