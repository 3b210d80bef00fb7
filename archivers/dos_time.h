// The range of times an MS-DOS date and time can hold.
#pragma once

#include <ctime>

// `t` moved into the range of MS-DOS dates, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 local time: to the nearest end of it when outside.
time_t clamp_to_dos_range(time_t t);
