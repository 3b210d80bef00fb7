#include "archivers/member_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archivers/archive_layout.h"
#include "archivers/archive_lock.h"
#include "archivers/file_ops.h"
#include "archivers/journal.h"
#include "archivers/member_reader.h"
#include "services/unique_fd.h"

namespace {

// The first `limit` bytes of member `index`, or why not, read by pkunzip's
// reader (member_reader.h).
void read_start(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t index,
                std::size_t limit, MemberStart& start) {
  start.why = why_unreadable(bytes, layout, index);
  if (!start.why.empty()) return;
  start.why = read_member(bytes, layout, index, limit, [&start](const char* data, std::size_t n) {
    start.bytes.append(data, n);
    return std::string();
  });
  if (!start.why.empty()) start.bytes.clear();
}

}  // namespace

ArchiveStarts read_archive_starts(const std::string& path, const std::vector<std::string>& names,
                                  std::size_t limit) {
  ArchiveStarts starts;
  starts.members.resize(names.size());
  // A name that is no symbolic link is opened as it is; through a link,
  // the file itself, whose journal is beside it.
  std::string real;
  struct stat st;
  UniqueFd fd;
  Ignored ignored;
  bool pending = false;
  // Only read, and nothing done on the strength of the lock: a shared lock
  // had at once is kept as it is (NameCheck), unless the look beside the
  // archive, which goes by its name, finds anything.
  for (NameCheck check : {NameCheck::kAfterAWait, NameCheck::kAlways}) {
    real = path;
    fd = open_locked(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, false, {}, &st, check);
    if (!fd && errno == ELOOP) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) {
        starts.why = std::string("cannot open it: ") + std::strerror(errno);
        return starts;
      }
      real = resolved;
      fd = open_locked(real, O_RDONLY | O_NONBLOCK, false, {}, &st, check);
    }
    if (!fd) {
      starts.why = std::string("cannot open it: ") + std::strerror(errno);
      return starts;
    }
    if (!S_ISREG(st.st_mode)) {
      starts.why = "it is not a regular file";
      return starts;
    }
    // Only read here: an archive that an interrupted update left is put
    // back by the next pkzip or pkunzip, not by a reader.
    ignored = {};
    pending = journal_pending(system_file_ops(), real, fd.get(), &ignored, true, &st);
    if (!pending && ignored.file.path.empty()) break;
    // What stands at the journal's name is the journal of the file at the
    // archive's name, which a new copy may have made another since it was
    // opened: then that one is read.
    struct stat named;
    if (stat(real.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      break;
  }
  starts.size = static_cast<std::uint64_t>(st.st_size);
  starts.mtime = st.st_mtime;
  if (!ignored.file.path.empty()) {
    // Named in full, as pkzip and pkunzip name it.
    const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
    if (ignored.file.path.front() != '/' && here)
      ignored.file.path = std::string(here.get()) + "/" + ignored.file.path;
    starts.note = ignored_file_note(ignored.file);
  }
  if (pending) {
    starts.why = "it was left half-updated by an interrupted pkzip; pkunzip or pkzip on it, "
                 "as a user who may write it, puts it back";
    starts.left_for_recovery = true;
    return starts;
  }
  const ArchiveBytes bytes = bytes_with_tail(fd.get(), static_cast<std::uint64_t>(st.st_size));
  ArchiveLayout layout;
  if (std::string why = read_layout(bytes, layout); !why.empty()) {
    starts.why = why;
    return starts;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const long index = find_member(layout, names[i]);
    if (index < 0) continue;
    starts.members[i].present = true;
    read_start(bytes, layout, static_cast<std::size_t>(index), limit, starts.members[i]);
  }
  return starts;
}
