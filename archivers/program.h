// What pkzip and pkunzip do as programs around their work: --help and
// --version, and the time zone.
#pragma once

#include <string_view>

// One of the archivers as a program: its name, its usage line (without
// "Usage: "), what --help says after the usage, and its work, which gives
// the exit status.
struct Archiver {
  std::string_view name;
  std::string_view usage;
  std::string_view about;
  int (*work)(int argc, char** argv);
};

// The main of an archiver, the same for both: answers "--help" and
// "--version" as the first argument (answer_help_or_version) with status
// kExitDone, or kExitFailed when standard output fails; else gives the
// status of its work.
int run_archiver(const Archiver& archiver, int argc, char** argv);

// Fixes the time zone once for the run: with TZ unset, the C library looks
// at /etc/localtime again for every date it converts (one per member).
void settle_time_zone();
