// A failure of pkzip or pkunzip as a value: made where it happens, carried
// up to main, and written there once.
#pragma once

#include <string>
#include <string_view>

#include "archivers/exit_status.h"

struct Failure {
  std::string message;  // what failed, why, and what became of the archive
  int status = kExitFailed;
};

// Writes "<program>: <message>" on standard error; gives the failure's
// exit status.
int report(std::string_view program, const Failure& failure);
