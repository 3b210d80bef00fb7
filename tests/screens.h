// The fixed texts of blurber's screens, byte for byte as a redirected run
// writes them, for the tests that compare whole screens.
#pragma once

#include <string>

namespace screens {

inline const std::string kBanner =
    "BLURBER, version 1.0 for POSIX  Adds description to .ZIP\r\n"
    "files for upload to Wildcat! 3.0 systems using DUDIVUDA.\r\n\r\n";
inline const std::string kReviewHelp =
    "\r\n\r\n<enter> - Continue (add new description)\r\n <esc>  - Abort (keep old description)";
inline const std::string kEntryHelp =
    "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      ";

}  // namespace screens
