#include "services/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How far below the directory named the removal goes.
constexpr int kMaxDepth = 4;

bool remove_at(int parent, const char* name, int depth);

// Removes the entries of the open directory `dir`, `depth` levels more
// allowed below it.  The directory is read again after each pass that
// removed something, since removing entries while it is read may make a
// pass miss some.
bool empty_at(int dir, int depth) {
  for (int pass = 0; pass < 8; ++pass) {
    if (lseek(dir, 0, SEEK_SET) != 0) return false;
    bool seen = false, removed = false;
    alignas(8) char buffer[2048];
    for (;;) {
      const ssize_t n = getdents64(dir, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        seen = true;
        bool gone;
        if (entry->d_type == DT_DIR) {
          gone = depth > 0 && remove_at(dir, name, depth - 1);
        } else {
          gone = unlinkat(dir, name, 0) == 0;
          if (!gone && entry->d_type == DT_UNKNOWN && errno == EISDIR)
            gone = depth > 0 && remove_at(dir, name, depth - 1);
        }
        removed = removed || gone;
      }
    }
    if (!seen) return true;
    if (!removed) return false;
  }
  return false;
}

// Removes directory `name` of directory `parent` with what it holds.
bool remove_at(int parent, const char* name, int depth) {
  const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return unlinkat(parent, name, 0) == 0;  // a link in a directory's place
  const bool emptied = empty_at(dir, depth);
  close(dir);
  return emptied && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool empty_directory(const char* path) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  const bool emptied = empty_at(dir, kMaxDepth);
  close(dir);
  return emptied;
}

bool remove_tree(const char* path) { return remove_at(AT_FDCWD, path, kMaxDepth); }
