// What pkzip will need to store a description, foreseen before anything
// is typed: pkzip's own rules for writing an archive (pkzip(1)) as blurber
// can check them from outside, and room for desc.sdi here.
#pragma once

#include <string>
#include <string_view>

// Why `name` cannot be updated as pkzip updates it (the file written and a
// new file made beside it): "the file is read-only" without its owner's
// write bit, else the system's words for the file or for its directory;
// "" when both are writable by this user.
std::string archive_update_problem(std::string_view name);

// Why no file can be created in the current directory, in the system's
// words; "" when one can.
std::string directory_create_problem();
