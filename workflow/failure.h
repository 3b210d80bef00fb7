// How the workflow fails: a failure is a value (which of the screens'
// error texts it leads to, and why), made where it happens.  The file-area
// modes write it on standard error in their own line; an interactive
// stage that stops ends the run through stop_run, which writes the screen
// text and the reason together.
#pragma once

#include <string>

struct Fields;

// Which of the screens' error texts a failure leads to.
enum class Trouble {
  cannot_open_archive,      // "\nError: cannot open %s."
  cannot_open_description,  // "\n\nError: can't open DESC.SDI."
  cannot_add,               // "\n\nError: can't add DESC.SDI to %s."
};

// A failure: which error, and why (for standard error).
struct CallFailure {
  Trouble trouble;
  std::string reason;
};

// Writes the failure's screen text (with the archive name) and its reason
// on standard error, naming the archive or desc.sdi, and ends the run with
// status 1.
[[noreturn]] void stop_run(const Fields& fields, const CallFailure& failure);
