// Mounts that only a test sees: a child process in a mount namespace of
// its own makes them and does the test's work there, so that the machine
// never sees them and they vanish with the child however the work ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace own_mounts {

// One mount, as mount(2) takes it: a tmpfs of `data` ("size=160k") on
// `target`, or with `flags` MS_BIND and no `type`, `source` bound there.
struct Mount {
  std::string source;
  std::string target;
  std::string type;
  unsigned long flags = 0;
  std::string data;
};

// A tmpfs on `target` with `data` ("size=160k").
Mount tmpfs_on(const std::string& target, const std::string& data);

// How the work in the child went: done (its failures, if any, recorded in
// the test), or not begun because this machine does not let a test mount.
enum class Outcome { done, not_allowed };

// Forks a child that takes a mount namespace of its own, makes every mount
// in it private (none passed on to the machine's namespace), makes
// `mounts` and does `work`; programs that `work` runs are its children and
// see the mounts too.  What `work` records (failures, a thrown exception)
// is passed back through a pipe and recorded in the calling test, at its
// own file and line.  not_allowed, with `why` set and `work` not done,
// where unshare or mount is refused for want of privilege.
Outcome in_own_namespace(const std::vector<Mount>& mounts, const std::function<void()>& work,
                         std::string& why);

}  // namespace own_mounts
