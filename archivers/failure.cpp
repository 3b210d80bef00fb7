/*
 * Turns a Failure into a line on standard error and its status.
 */
#include "archivers/failure.h"

#include <cstdio>

int report(std::string_view program, const Failure& failure) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
               failure.message.c_str());
  return failure.status;
}
