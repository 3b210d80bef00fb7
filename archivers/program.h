// What pkzip and pkunzip do as programs before their work: --help and
// --version, and the time zone.
#pragma once

#include <optional>
#include <string_view>

// Answers "--help" (the usage line `usage`, then `about`) and "--version"
// as the first argument, on standard output; gives the exit status then.
// Nothing when the first argument is neither: it keeps its meaning.
std::optional<int> answer_help_or_version(std::string_view program, int argc, char** argv,
                                          std::string_view usage, std::string_view about);

// Fixes the time zone once for the run: with TZ unset, the C library looks
// at /etc/localtime again for every date it converts (one per member).
void settle_time_zone();
