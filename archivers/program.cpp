/*
 * Answers --help and --version ahead of an archiver's own work, and pins the time zone for a
 * program that asks.
 */
#include "archivers/program.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "archivers/exit_status.h"
#include "services/help_or_version.h"

int run_archiver(const Archiver& archiver, int argc, char** argv) {
  const std::string help =
      "Usage: " + std::string(archiver.usage) + "\n" + std::string(archiver.about);
  const std::string version = std::string(archiver.name) + " (blurber) " BLURBER_VERSION "\n";
  // Empty means neither was asked for; false means the answer could not be written.
  if (const std::optional<bool> written = answer_help_or_version(argc, argv, help, version))
    return *written ? kExitDone : kExitFailed;
  return archiver.work(argc, argv);
}

void settle_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}
