// The fixed texts of blurber's screens, byte for byte as a redirected run
// writes them, for the tests that compare whole screens.
#pragma once

#include <string>

#include "tests/harness.h"

namespace screens {

inline const std::string kBanner =
    "BLURBER, version 1.0 for POSIX  Adds description to .ZIP\r\n"
    "files for upload to Wildcat! 3.0 systems using DUDIVUDA.\r\n\r\n";
inline const std::string kReviewHelp =
    "\r\n\r\n<enter> - Continue (add new description)\r\n <esc>  - Abort (keep old description)";
inline const std::string kEntryHelp =
    "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      ";

// The review screen of `archive` showing `shown`, up to its wait.
inline std::string review_screen(const std::string& archive, const std::string& shown) {
  return "\r\n" + archive + " has a current description:" + harness::frame() + shown + kReviewHelp;
}

// The entry screen of `archive` with `echo` typed, up to its wait.
inline std::string entry_screen(const std::string& archive, const std::string& echo) {
  return "\r\n\r\n  Enter description for " + archive + "; 60 characters maximum." +
         harness::frame() + echo + "\r" + kEntryHelp;
}

}  // namespace screens
