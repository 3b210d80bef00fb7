#include "archivers/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archivers/temp_file.h"

namespace {

constexpr char kMagic[8] = {'P', 'K', 'Z', 'J', 'R', 'N', 'L', '1'};
// Magic, device, inode, size, offset, length of the saved bytes.
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kChunk = 1 << 20;

void put_le(char* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void put64(char* p, std::uint64_t v) { put_le(p, v, 8); }
std::uint64_t get_le(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t get64(const char* p) { return get_le(p, 8); }

std::uint32_t crc_of(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// Copies `length` bytes from `in` at `from` to `out` at `to`.
bool copy_bytes(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t length) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    if (pread_full(in, buffer.data(), want, from + done) != static_cast<ssize_t>(want) ||
        !pwrite_full(out, buffer.data(), want, to + done))
      return false;
    done += want;
  }
  return true;
}

// Removes the journal at `path` and syncs its directory.
bool remove_journal(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return sync_directory_of(path);
}

}  // namespace

std::string journal_path(const std::string& archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return archive_path.substr(0, base) + "." + archive_path.substr(base) + ".pkzip-journal";
}

bool journal_exists(const std::string& archive_path) {
  struct stat st;
  return lstat(journal_path(archive_path).c_str(), &st) == 0;
}

bool Journal::create(const std::string& path, int archive, std::uint64_t offset) {
  struct stat st;
  if (fstat(archive, &st) != 0) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (offset > size) {
    errno = EINVAL;
    return false;
  }
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  auto give_up = [&] {
    const int saved = errno;
    fd.reset();
    unlink(path.c_str());
    errno = saved;
    return false;
  };
  char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  put64(header + 8, static_cast<std::uint64_t>(st.st_dev));
  put64(header + 16, static_cast<std::uint64_t>(st.st_ino));
  put64(header + 24, size);
  put64(header + 32, offset);
  put64(header + 40, size - offset);
  std::uint32_t crc = crc_of(0, header, kHeaderSize);
  if (!pwrite_full(fd.get(), header, kHeaderSize, 0)) return give_up();
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kChunk)));
  for (std::uint64_t done = 0; done < size - offset;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset - done));
    if (pread_full(archive, buffer.data(), want, offset + done) != static_cast<ssize_t>(want)) {
      errno = errno ? errno : EIO;
      return give_up();
    }
    crc = crc_of(crc, buffer.data(), want);
    if (!pwrite_full(fd.get(), buffer.data(), want, kHeaderSize + done)) return give_up();
    done += want;
  }
  char tail[4];
  put_le(tail, crc, 4);
  if (!pwrite_full(fd.get(), tail, 4, kHeaderSize + size - offset) || fsync(fd.get()) != 0 ||
      !sync_directory_of(path))
    return give_up();
  path_ = path;
  fd_ = std::move(fd);
  offset_ = offset;
  size_ = size;
  return true;
}

ssize_t Journal::read_original(std::uint64_t at, char* data, std::size_t length) const {
  if (at < offset_) {
    errno = EINVAL;
    return -1;
  }
  if (at >= size_) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - at));
  return pread_full(fd_.get(), data, length, kHeaderSize + (at - offset_));
}

bool Journal::restore(int archive, std::uint64_t written_end) {
  if (!active()) return true;
  const std::uint64_t end = std::min(std::max(written_end, offset_), size_);
  if (!copy_bytes(fd_.get(), kHeaderSize, archive, offset_, end - offset_) ||
      ftruncate(archive, static_cast<off_t>(size_)) != 0 || fsync(archive) != 0)
    return false;
  return remove();
}

bool Journal::remove() {
  if (!active()) return true;
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
  fd_.reset();
  sync_directory_of(path_);
  return true;
}

Recovery recover_journal(const std::string& archive_path, int archive) {
  const std::string path = journal_path(archive_path);
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? Recovery::kNone : Recovery::kFailed;
  struct stat journal, target;
  if (fstat(fd.get(), &journal) != 0 || fstat(archive, &target) != 0) return Recovery::kFailed;
  // Only a journal that this user or the archive's owner wrote may change
  // the archive: anyone who can write the directory could leave one.
  if (!S_ISREG(journal.st_mode) || (journal.st_uid != geteuid() && journal.st_uid != target.st_uid))
    return Recovery::kForeign;

  char header[kHeaderSize];
  const std::uint64_t journal_size = static_cast<std::uint64_t>(journal.st_size);
  bool whole = journal_size >= kHeaderSize + 4 &&
               pread_full(fd.get(), header, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize) &&
               std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
               get64(header + 40) == journal_size - kHeaderSize - 4 &&
               get64(header + 32) <= get64(header + 24) &&
               get64(header + 40) == get64(header + 24) - get64(header + 32);
  if (whole) {
    std::uint32_t crc = crc_of(0, header, kHeaderSize);
    std::vector<char> buffer(kChunk);
    const std::uint64_t length = get64(header + 40);
    for (std::uint64_t done = 0; whole && done < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      whole = pread_full(fd.get(), buffer.data(), want, kHeaderSize + done) == static_cast<ssize_t>(want);
      crc = crc_of(crc, buffer.data(), want);
      done += want;
    }
    char tail[4];
    whole = whole && pread_full(fd.get(), tail, 4, kHeaderSize + length) == 4 &&
            crc == get_le(tail, 4);
  }
  const bool ours = whole && get64(header + 8) == static_cast<std::uint64_t>(target.st_dev) &&
                    get64(header + 16) == static_cast<std::uint64_t>(target.st_ino);
  if (!ours) return remove_journal(path) ? Recovery::kDiscarded : Recovery::kFailed;

  const std::uint64_t size = get64(header + 24), offset = get64(header + 32);
  if (!copy_bytes(fd.get(), kHeaderSize, archive, offset, size - offset) ||
      ftruncate(archive, static_cast<off_t>(size)) != 0 || fsync(archive) != 0 ||
      !remove_journal(path))
    return Recovery::kFailed;
  return Recovery::kRestored;
}
