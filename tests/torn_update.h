// An update that pkzip was killed in the middle of, as the recovery tests
// need it: the journal made and the archive half-written.
#pragma once

#include <string>

namespace harness {

// Leaves `dir`/`name` half-updated: a pkzip adding a large member, killed
// once its journal is made and the archive has grown (under strace at an
// exact write; without it, by watching from outside).  With `second_name`,
// the archive has that second link (a path) too.  The archive as it was
// before; "", with a failure recorded, when none of a few tries, each at
// another point, caught the update in the middle.
std::string torn_update(const std::string& dir, const std::string& name,
                        const std::string& second_name = "");

}  // namespace harness
