#include "archivers/program.h"

#include <cstdio>
#include <cstdlib>

#include "archivers/exit_status.h"

std::optional<int> answer_help_or_version(std::string_view program, int argc, char** argv,
                                          std::string_view usage, std::string_view about) {
  if (argc < 2) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argument == "--version") {
    std::printf("%.*s (blurber) %s\n", static_cast<int>(program.size()), program.data(),
                BLURBER_VERSION);
  } else if (argument == "--help") {
    std::printf("Usage: %.*s\n%.*s", static_cast<int>(usage.size()), usage.data(),
                static_cast<int>(about.size()), about.data());
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

void settle_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}
