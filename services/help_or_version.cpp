/*
 * Compares only argv[1] and writes the chosen text to stdout. The flush is made even after a short
 * write, and true needs both to succeed.
 */
#include "services/help_or_version.h"

#include <cstdio>

std::optional<bool> answer_help_or_version(int argc, char** argv, std::string_view help,
                                           std::string_view version) {
  if (argc < 2) return std::nullopt;
  const std::string_view argument = argv[1];
  std::string_view text;
  if (argument == "--version") text = version;
  else if (argument == "--help") text = help;
  else return std::nullopt;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}
