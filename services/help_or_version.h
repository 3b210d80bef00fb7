// "--help" and "--version", as each of the three programs answers them:
// blurber, pkzip and pkunzip.
#pragma once

#include <optional>
#include <string_view>

// Answers "--help" or "--version" as the first argument, whatever follows
// it: `help` (the usage, then what the program does) or `version` (its
// name and version, one line) on standard output, flushed.  Gives true
// when all of it was written, false when standard output failed; nothing
// when the first argument is neither, which then keeps its meaning
// ("./--help" is a name).
std::optional<bool> answer_help_or_version(int argc, char** argv, std::string_view help,
                                           std::string_view version);
