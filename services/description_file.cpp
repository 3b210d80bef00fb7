#include "services/description_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/description.h"
#include "services/tracked_file.h"
#include "services/unique_fd.h"

OwnFileLine read_own_first_line(std::string_view name, std::size_t limit) {
  OwnFileLine found;
  const std::string path(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return found;  // none
  found.kind = OwnFile::foreign;
  found.owner = st.st_uid;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return found;
  TrackedFile file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return found;
  struct stat opened;
  // The file read is the one judged, not one put in its place meanwhile.
  if (fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return found;
  fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  found.kind = OwnFile::ours;
  found.id = {st.st_dev, st.st_ino};
  found.line = read_text_line(file, limit);
  return found;
}

bool remove_own_file(std::string_view name, FileId id) {
  const std::string path(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (st.st_dev != id.dev || st.st_ino != id.ino) {
    errno = EEXIST;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

WriteResult write_description(std::string_view name, std::string_view text, FileId* id) {
  const std::string path(name);
  // A new file or none: never one that is there already, whoever made it.
  TrackedFile file(open(path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.valid()) return WriteResult::not_opened;
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    const int why = errno;
    file.close();
    unlink(path.c_str());  // made just now by this call, and not yet known by its inode
    errno = why;
    return WriteResult::not_opened;
  }
  const FileId made = {st.st_dev, st.st_ino};
  if (id) *id = made;

  const std::string bytes = dos_line_ends(text);
  const bool wrote = write_all(file.get(), bytes.data(), bytes.size());
  const int write_errno = errno;
  const bool closed = file.close();  // closed even when the write failed
  if (wrote && closed) return WriteResult::written;
  const int why = wrote ? errno : write_errno;
  remove_own_file(name, made);
  errno = why;
  return WriteResult::not_written;
}
