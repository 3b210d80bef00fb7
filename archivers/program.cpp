#include "archivers/program.h"

#include <cstdlib>
#include <string>

#include "archivers/exit_status.h"
#include "services/help_or_version.h"

std::optional<int> answer_help_or_version(std::string_view program, int argc, char** argv,
                                          std::string_view usage, std::string_view about) {
  const std::string help = "Usage: " + std::string(usage) + "\n" + std::string(about);
  const std::string version = std::string(program) + " (blurber) " BLURBER_VERSION "\n";
  const std::optional<bool> written = answer_help_or_version(argc, argv, help, version);
  if (!written) return std::nullopt;
  return *written ? kExitDone : kExitFailed;
}

void settle_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}
