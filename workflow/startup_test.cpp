#include "workflow/stages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchiverReason, IsTheArchiversLastLineWithoutItsNameElseItsStatus) {
  struct Case {
    const char* what;
    std::string errors;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"one line", "pkunzip: cannot open T.ZIP: Not a zip archive; nothing extracted\n", 2,
       "cannot open T.ZIP: Not a zip archive; nothing extracted"},
      {"the last of several", "pkunzip: T.ZIP is in use; waiting\npkunzip: it failed\n", 2,
       "it failed"},
      {"the shell's words stay whole", "/bin/sh: 1: pkunzip: not found\n", 127,
       "/bin/sh: 1: pkunzip: not found"},
      {"no line end, CR LF", "pkunzip: a\r\n", 2, "a"},
      {"another program's name stays", "pkzip: b\n", 2, "pkzip: b"},
      {"nothing said", "", 2, "pkunzip ended with status 2"},
      {"nothing ran", "", -1, "pkunzip could not be run"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(archiver_reason("pkunzip", c.errors, c.status), c.reason) << c.what;
}

}  // namespace
