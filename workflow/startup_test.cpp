/*
 * Checks the sentence archiver_reason makes of a failed archiver run from its error output, its
 * status and, where the interpreter did not start, the error number. One test covers archivers
 * that ran and failed, the other those that could not be run.
 */
#include "workflow/stages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// Only the prefix of the program asked about is cut, so "pkzip: b" stays whole for pkunzip. Death
// by a signal outweighs what the archiver wrote before it.
TEST(ArchiverReason, IsTheArchiversLastLineWithoutItsNameElseItsStatus) {
  struct Case {
    const char* what;
    std::string errors;
    int status;
    std::string reason;
  };
  // A shell reports a signal as 128 plus its number: SIGTERM, 15, arrives as 143.
  const Case cases[] = {
      {"one line", "pkunzip: cannot open T.ZIP: Not a zip archive; nothing extracted\n", 2,
       "cannot open T.ZIP: Not a zip archive; nothing extracted"},
      {"the last of several", "pkunzip: T.ZIP is in use; waiting\npkunzip: it failed\n", 2,
       "it failed"},
      {"no line end, CR LF", "pkunzip: a\r\n", 2, "a"},
      {"another program's name stays", "pkzip: b\n", 2, "pkzip: b"},
      {"nothing said", "", 2, "pkunzip ended with status 2"},
      {"a signal", "", 128 + SIGTERM, "pkunzip was ended by signal 15 (Terminated)"},
      {"a signal after its words", "pkunzip: T.ZIP is in use; waiting\n", 128 + SIGKILL,
       "pkunzip was ended by signal 9 (Killed)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(archiver_reason("pkunzip", c.errors, c.status), c.reason) << c.what;
}

// By shell convention 127 means not found and 126 found but not executable. Here -1 means that the
// interpreter itself did not start, and start_error says why, with 0 for unknown.
TEST(ArchiverReason, NamesTheProgramThatCouldNotBeRun) {
  struct Case {
    const char* what;
    std::string errors;
    int status;
    int start_error;
    std::string reason;
  };
  // The interpreter's path shows up only in the two cases with status -1.
  setenv("COMSPEC", "/no/such/shell", 1);
  const Case cases[] = {
      {"dash found none", "/bin/sh: 1: pkunzip: not found\n", 127, 0,
       "pkunzip: cannot be run: not found"},
      {"bash found none", "bash: line 1: pkunzip: command not found\n", 127, 0,
       "pkunzip: cannot be run: command not found"},
      {"not executable", "/bin/sh: 1: pkunzip: Permission denied\n", 126, 0,
       "pkunzip: cannot be run: Permission denied"},
      {"the loader could not start it",
       "pkunzip: error while loading shared libraries: libzstd.so.1: cannot open shared object "
       "file: No such file or directory\n",
       127, 0,
       "pkunzip: cannot be run: error while loading shared libraries: libzstd.so.1: cannot open "
       "shared object file: No such file or directory"},
      {"the interpreter said nothing", "", 127, 0, "pkunzip: cannot be run: not found"},
      {"nor here", "", 126, 0, "pkunzip: cannot be run: it cannot be executed"},
      {"the interpreter did not start", "", -1, ENOENT,
       "/no/such/shell: cannot be run: No such file or directory"},
      {"for a reason not known", "", -1, 0, "/no/such/shell: cannot be run"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(archiver_reason("pkunzip", c.errors, c.status, c.start_error), c.reason) << c.what;
  // The environment belongs to the whole test process. The loop uses EXPECT, which carries on
  // after a failure, so this line is still reached.
  unsetenv("COMSPEC");
}

}  // namespace
