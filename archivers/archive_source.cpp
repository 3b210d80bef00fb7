#include "archivers/archive_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archivers/cleanup_signals.h"
#include "archivers/journal.h"
#include "archivers/temp_file.h"
#include "services/unique_fd.h"

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// The first read-ahead after a seek: enough for a member's local header and
// name, which libzip reads in small pieces; it doubles up to kBufferSize
// while reading goes on straight ahead.
constexpr std::size_t kFirstReadAhead = 8 << 10;

// Copies the first `length` bytes of `in` to the start of `out`: in the
// kernel where it can, through a buffer where it cannot.
bool copy_start(int in, int out, zip_uint64_t length) {
  off_t in_offset = 0, out_offset = 0;
  while (static_cast<zip_uint64_t>(in_offset) < length) {
    const std::size_t left = static_cast<std::size_t>(length - static_cast<zip_uint64_t>(in_offset));
    ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, left, 0);
    if (n > 0) continue;
    if (n == 0) return false;  // the archive is shorter than it was
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return false;
    std::vector<char> buffer(kBufferSize);  // no in-kernel copy between these files
    while (static_cast<zip_uint64_t>(in_offset) < length) {
      const std::size_t want = std::min<std::size_t>(
          buffer.size(), static_cast<std::size_t>(length - static_cast<zip_uint64_t>(in_offset)));
      ssize_t got = pread_full(in, buffer.data(), want, in_offset);
      if (got <= 0 || !pwrite_full(out, buffer.data(), static_cast<std::size_t>(got), out_offset))
        return false;
      in_offset += got;
      out_offset += got;
    }
  }
  return true;
}

// Gives `out` the extended attributes of `in` (ACLs among them), as far as
// this user may set them.
void copy_extended_attributes(int in, int out) {
  ssize_t size = flistxattr(in, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = flistxattr(in, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const ssize_t length = fgetxattr(in, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    if (fgetxattr(in, name, value.data(), value.size()) == length)
      fsetxattr(out, name, value.data(), value.size(), 0);
  }
}

struct ArchiveSource {
  std::string path;
  const ArchiveSourceOptions& options;
  UniqueFd in;
  struct stat original {};
  zip_error_t error;

  // Reading: the position, and a window of the file held in memory.
  zip_uint64_t read_position = 0;
  std::vector<char> read_buffer;
  zip_uint64_t read_buffer_start = 0;
  std::size_t read_buffer_length = 0;
  std::size_t read_ahead = kFirstReadAhead;

  // Writing: in place (journal active, cleanup signals held) or to a new
  // file; the position, the end so far, the end of what reached the file,
  // and the bytes not yet written, which belong at write_buffer_start.
  Journal journal;
  std::optional<CleanupSignalsHeld> held;
  std::unique_ptr<TempFile> out;
  zip_uint64_t write_position = 0;
  zip_uint64_t write_end = 0;
  zip_uint64_t written_end = 0;
  std::vector<char> write_buffer;
  zip_uint64_t write_buffer_start = 0;

  explicit ArchiveSource(const ArchiveSourceOptions& o) : options(o) { zip_error_init(&error); }
  ~ArchiveSource() { zip_error_fini(&error); }

  zip_int64_t fail(int zip_code) {
    zip_error_set(&error, zip_code, errno);
    return -1;
  }

  // Moves `position` as libzip's seek arguments in `data` say, in a file
  // of `end` bytes.
  zip_int64_t seek(zip_uint64_t& position, zip_uint64_t end, void* data, zip_uint64_t length) {
    const zip_int64_t at = zip_source_seek_compute_offset(position, end, data, length, &error);
    if (at < 0) return -1;
    position = static_cast<zip_uint64_t>(at);
    return 0;
  }

  // Reads the archive as it was before writing began: from the journal
  // where the file itself may already hold new bytes.
  ssize_t read_original(char* data, std::size_t length, zip_uint64_t at) const {
    if (!journal.active()) return pread_full(in.get(), data, length, static_cast<off_t>(at));
    if (at >= journal.offset()) return journal.read_original(at, data, length);
    length = static_cast<std::size_t>(std::min<zip_uint64_t>(length, journal.offset() - at));
    return pread_full(in.get(), data, length, static_cast<off_t>(at));
  }

  zip_int64_t read(char* data, zip_uint64_t length) {
    const zip_uint64_t size = static_cast<zip_uint64_t>(original.st_size);
    if (read_position >= size) return 0;
    length = std::min(length, size - read_position);
    zip_uint64_t done = 0;
    while (done < length) {
      const zip_uint64_t at = read_position + done;
      if (at >= read_buffer_start && at < read_buffer_start + read_buffer_length) {
        const std::size_t offset = static_cast<std::size_t>(at - read_buffer_start);
        const std::size_t n = std::min<std::size_t>(read_buffer_length - offset,
                                                    static_cast<std::size_t>(length - done));
        std::memcpy(data + done, read_buffer.data() + offset, n);
        done += n;
        continue;
      }
      if (length - done >= read_ahead) {  // large reads go straight through
        ssize_t n = read_original(data + done, static_cast<std::size_t>(length - done), at);
        if (n < 0) return fail(ZIP_ER_READ);
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
        continue;
      }
      const bool straight_on = at == read_buffer_start + read_buffer_length;
      read_ahead = straight_on ? std::min(read_ahead * 2, kBufferSize) : kFirstReadAhead;
      read_buffer.resize(read_ahead);
      ssize_t n = read_original(read_buffer.data(), read_ahead, at);
      if (n < 0) return fail(ZIP_ER_READ);
      read_buffer_start = at;
      read_buffer_length = static_cast<std::size_t>(n);
      if (n == 0) break;
    }
    read_position += done;
    return static_cast<zip_int64_t>(done);
  }

  // Prepares to write all but the first `keep_length` bytes anew.
  zip_int64_t begin_write(zip_uint64_t keep_length) {
    if (keep_length < options.checked_from) {
      zip_error_set(&error, ZIP_ER_INCONS, 0);  // libzip would rewrite unchecked bytes
      return -1;
    }
    const zip_uint64_t size = static_cast<zip_uint64_t>(original.st_size);
    const bool in_place = size - keep_length <= size / 2 || original.st_nlink > 1;
    const zip_int64_t result = in_place ? begin_in_place(keep_length) : begin_copy(keep_length);
    if (result < 0) return result;
    write_position = write_end = written_end = keep_length;
    write_buffer.clear();
    write_buffer.reserve(kBufferSize);
    write_buffer_start = keep_length;
    return 0;
  }

  zip_int64_t begin_in_place(zip_uint64_t keep_length) {
    held.emplace();
    if (!journal.create(journal_path(path), in.get(), keep_length)) {
      const int saved = errno;
      held.reset();
      errno = saved;
      return fail(ZIP_ER_WRITE);
    }
    return 0;
  }

  // A new file beside the archive with its permissions, owner, group and
  // extended attributes, holding the start that stays.
  zip_int64_t begin_copy(zip_uint64_t keep_length) {
    out = std::make_unique<TempFile>(path, "pkzip-new");
    if (!out->valid()) {
      out.reset();
      return fail(ZIP_ER_TMPOPEN);
    }
    if (fchown(out->fd(), original.st_uid, original.st_gid) != 0) {
      // Only root may give a file away: the new archive stays ours.
    }
    if (fchmod(out->fd(), original.st_mode & 07777) != 0) return abandon(ZIP_ER_TMPOPEN);
    copy_extended_attributes(in.get(), out->fd());
    if (keep_length > 0 && !copy_start(in.get(), out->fd(), keep_length))
      return abandon(ZIP_ER_WRITE);
    return 0;
  }

  int target() const { return journal.active() ? in.get() : out->fd(); }

  // Gives up the update: the new file removed, or the archive's end put
  // back; then the error `zip_code`.
  zip_int64_t abandon(int zip_code) {
    const int saved = errno;
    rollback();
    errno = saved;
    return fail(zip_code);
  }

  void rollback() {
    out.reset();  // removes the new file
    if (journal.active()) journal.restore(in.get(), written_end);  // else the next run does
    journal = Journal();
    held.reset();
  }

  // Writes `size` bytes at `offset` of the file being written.
  bool put(const char* data, std::size_t size, zip_uint64_t offset) {
    // A cleanup signal held back while the archive is rewritten in place
    // ends the update here, so that it is put back.
    if (journal.active() && cleanup_signal_pending()) {
      errno = EINTR;
      return false;
    }
    // written_end counts only what reached the file: a write past a size
    // limit changes nothing, so there is nothing to put back there.
    while (size > 0) {
      const ssize_t n = pwrite(target(), data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<zip_uint64_t>(n);
      written_end = std::max(written_end, offset);
    }
    return true;
  }

  bool flush() {
    if (write_buffer.empty()) return true;
    if (!put(write_buffer.data(), write_buffer.size(), write_buffer_start)) return false;
    write_buffer_start += write_buffer.size();
    write_buffer.clear();
    return true;
  }

  zip_int64_t write(const char* data, zip_uint64_t length) {
    if (write_position != write_buffer_start + write_buffer.size()) {
      if (!flush()) return fail(ZIP_ER_WRITE);
      write_buffer_start = write_position;
    }
    if (write_buffer.size() + length > kBufferSize) {
      if (!flush()) return fail(ZIP_ER_WRITE);
      write_buffer_start = write_position;
      if (length >= kBufferSize) {
        if (!put(data, static_cast<std::size_t>(length), write_position))
          return fail(ZIP_ER_WRITE);
        write_position += length;
        write_buffer_start = write_position;
        write_end = std::max(write_end, write_position);
        return static_cast<zip_int64_t>(length);
      }
    }
    write_buffer.insert(write_buffer.end(), data, data + length);
    write_position += length;
    write_end = std::max(write_end, write_position);
    return static_cast<zip_int64_t>(length);
  }

  // Makes what was written the archive.
  zip_int64_t commit() {
    if (!flush()) return abandon(ZIP_ER_WRITE);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (journal.active()) {
      // Cut to the new end and synced; only then is the journal dropped.
      if (cleanup_signal_pending()) {
        errno = EINTR;
        return abandon(ZIP_ER_WRITE);
      }
      if (ftruncate(in.get(), static_cast<off_t>(write_end)) != 0 ||
          (options.keep_modification_time && futimens(in.get(), times) != 0) ||
          fsync(in.get()) != 0 || !journal.remove())
        return abandon(ZIP_ER_WRITE);
      held.reset();
      return 0;
    }
    // The new file: synced, renamed over the archive, the directory synced.
    if (options.keep_modification_time) futimens(out->fd(), times);
    if (fsync(out->fd()) != 0 || !out->close()) return abandon(ZIP_ER_WRITE);
    if (!out->replace_target()) return abandon(ZIP_ER_RENAME);
    out.reset();
    sync_directory_of(path);
    return 0;
  }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<ArchiveSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      s->read_position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return s->read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(s->original.st_size);
      st->mtime = s->original.st_mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK:
      return s->seek(s->read_position, static_cast<zip_uint64_t>(s->original.st_size), data,
                     length);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->read_position);
    case ZIP_SOURCE_BEGIN_WRITE:
      return s->begin_write(0);
    case ZIP_SOURCE_BEGIN_WRITE_CLONING:
      return s->begin_write(length);
    case ZIP_SOURCE_WRITE:
      return s->write(static_cast<const char*>(data), length);
    case ZIP_SOURCE_SEEK_WRITE:
      return s->seek(s->write_position, s->write_end, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(s->write_position);
    case ZIP_SOURCE_COMMIT_WRITE:
      return s->commit();
    case ZIP_SOURCE_ROLLBACK_WRITE:
      s->rollback();
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (unlink(s->path.c_str()) != 0) return s->fail(ZIP_ER_REMOVE);
      return 0;
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is not an archive
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
          ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_REMOVE, ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* archive_source_create(const std::string& path, UniqueFd archive,
                                    const ArchiveSourceOptions& options, zip_error_t* error) {
  auto state = std::make_unique<ArchiveSource>(options);
  state->path = path;
  state->in = std::move(archive);
  if (!state->in || fstat(state->in.get(), &state->original) != 0) {
    zip_error_set(error, ZIP_ER_OPEN, errno);
    return nullptr;
  }
  if (!S_ISREG(state->original.st_mode)) {
    zip_error_set(error, ZIP_ER_NOZIP, 0);
    return nullptr;
  }
  // libzip visits local headers one by one: the kernel's own read-ahead
  // would fetch far more than each needs.  Ours grows where reading goes on.
  posix_fadvise(state->in.get(), 0, 0, POSIX_FADV_RANDOM);
  zip_source_t* source = zip_source_function_create(callback, state.get(), error);
  if (source) state.release();
  return source;
}
