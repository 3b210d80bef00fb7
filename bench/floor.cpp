// The floor of a journaled update of an archive's end: what any program
// that adds or replaces the last member of a ZIP archive safely must do,
// and nothing else.  The benchmark times it beside pkzip.
//
//   floor ARCHIVE MEMBER_FILE
//
// Opens the archive and takes its exclusive lock, reads its end records
// (the classic one, and the ZIP64 record and locator when there are) and
// its central directory, takes the rewrite point K (the last member's
// local header when that member is named like MEMBER_FILE, else the start
// of the directory), saves the bytes from K to the end in a journal beside
// the archive and syncs it and its directory, writes the new end (the
// member stored, the directory with its record, the ZIP64 records when the
// archive had them, an end record) from pieces, cuts and syncs the
// archive, removes the journal and syncs the directory.
//
// It reads the bytes from K to the end once, into the one buffer it
// allocates besides the member's contents, and writes the journal and the
// new end from that buffer.  No checks beyond what it needs to find its
// way.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint64_t get(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// Little-endian fields into a fixed buffer.
struct Out {
  char* p;
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) *p++ = static_cast<char>(v >> (8 * i));
  }
  void bytes(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};

bool read_at(int fd, char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, at);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

// All of `iov` (at most IOV_MAX pieces) at `at`, however the kernel splits it.
bool write_all(int fd, iovec* iov, int count, off_t at) {
  while (count > 0) {
    const ssize_t w = pwritev(fd, iov, count, at);
    if (w <= 0) return false;
    at += w;
    std::size_t left = static_cast<std::size_t>(w);
    for (; count > 0 && left >= iov->iov_len; ++iov, --count) left -= iov->iov_len;
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

int die(const char* what) {
  std::perror(what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return die("usage: floor ARCHIVE MEMBER_FILE");
  const char* path = argv[1];
  const char* member = argv[2];
  const std::size_t member_size = std::strlen(member);
  const int fd = open(path, O_RDWR);
  struct stat st;
  if (fd < 0 || flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) return die(path);
  const off_t size = st.st_size;

  // The end record, and the ZIP64 records through the locator before it.
  char tail[65557];
  const off_t tail_size = size < 65557 ? size : 65557;
  if (!read_at(fd, tail, static_cast<std::size_t>(tail_size), size - tail_size)) return die("read");
  std::size_t e = static_cast<std::size_t>(tail_size) - 22;
  while (e > 0 && std::memcmp(tail + e, "PK\5\6", 4) != 0) --e;
  std::uint64_t count = get(tail + e + 10, 2);
  std::uint64_t cd_size = get(tail + e + 12, 4), cd_offset = get(tail + e + 16, 4);
  const bool zip64 = e >= 20 && std::memcmp(tail + e - 20, "PK\6\7", 4) == 0;
  if (zip64) {
    char record[56];
    if (!read_at(fd, record, sizeof record, static_cast<off_t>(get(tail + e - 20 + 8, 8)))) return die("read");
    count = get(record + 32, 8);
    cd_size = get(record + 40, 8);
    cd_offset = get(record + 48, 8);
  }

  // The old end from the directory on, read once.
  const std::size_t end_size = static_cast<std::size_t>(size - static_cast<off_t>(cd_offset));
  char* end = static_cast<char*>(std::malloc(end_size));
  if (!end || !read_at(fd, end, end_size, static_cast<off_t>(cd_offset))) return die("read");
  const char* directory = end;

  // The last record, if it names the member: its member is replaced.
  std::size_t at = 0, last = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    last = at;
    at += 46 + get(directory + at + 28, 2) + get(directory + at + 30, 2) + get(directory + at + 32, 2);
  }
  std::uint64_t k = cd_offset, kept_size = cd_size, kept_count = count;
  if (count > 0 && get(directory + last + 28, 2) == member_size &&
      std::memcmp(directory + last + 46, member, member_size) == 0) {
    k = get(directory + last + 42, 4);
    if (k == 0xFFFFFFFF) {
      // Past 4 GiB: the offset is in the ZIP64 field, after the sizes
      // that hold their marker.
      const char* extra = directory + last + 46 + member_size;
      const char* extra_end = extra + get(directory + last + 30, 2);
      for (; extra + 4 <= extra_end; extra += 4 + get(extra + 2, 2)) {
        if (get(extra, 2) != 1) continue;
        std::size_t skip = 0;
        if (get(directory + last + 24, 4) == 0xFFFFFFFF) skip += 8;
        if (get(directory + last + 20, 4) == 0xFFFFFFFF) skip += 8;
        k = get(extra + 4 + skip, 8);
        break;
      }
    }
    kept_size = last;
    --kept_count;
  }
  // A replaced member's bytes, before the directory: the rest of the old end.
  const std::size_t replaced_size = static_cast<std::size_t>(cd_offset - k);
  char* replaced = static_cast<char*>(std::malloc(replaced_size + 1));
  if (!replaced || !read_at(fd, replaced, replaced_size, static_cast<off_t>(k))) return die("read");

  // The member's contents.
  const int in = open(member, O_RDONLY);
  struct stat ms;
  if (in < 0 || fstat(in, &ms) != 0) return die(member);
  const std::size_t data_size = static_cast<std::size_t>(ms.st_size);
  char* data = static_cast<char*>(std::malloc(data_size + 1));
  if (!data || !read_at(in, data, data_size, 0)) return die("read");
  close(in);

  // 1. The journal: the old end, synced with its directory.
  char journal[4096];
  std::snprintf(journal, sizeof journal, ".%s.floor-journal", path);
  const int j = open(journal, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (j < 0) return die(journal);
  iovec old_end[2] = {{replaced, replaced_size}, {end, end_size}};
  if (!write_all(j, old_end, 2, 0) || fsync(j) != 0) return die("journal");
  const int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return die("directory");

  // 2. The new end, from pieces: the member stored, the kept directory
  // straight from the buffer, the member's record, the end records.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(data_size)));
  char local[30 + 4096], record[46 + 4096 + 12], records[56 + 20 + 22];
  if (member_size > 4096) return die("member name");
  Out l{local};
  l.bytes("PK\3\4", 4);
  l.put(20, 2); l.put(0, 2); l.put(0, 2); l.put(0, 4);
  l.put(crc, 4); l.put(data_size, 4); l.put(data_size, 4);
  l.put(member_size, 2); l.put(0, 2);
  l.bytes(member, member_size);
  // The member's record; its offset in a ZIP64 field past 4 GiB.
  const bool far = k >= 0xFFFFFFFF;
  Out r{record};
  r.bytes("PK\1\2", 4);
  r.put(far ? 45 : 20, 2); r.put(far ? 45 : 20, 2); r.put(0, 2); r.put(0, 2); r.put(0, 4);
  r.put(crc, 4); r.put(data_size, 4); r.put(data_size, 4);
  r.put(member_size, 2);
  r.put(far ? 12 : 0, 2); r.put(0, 2); r.put(0, 2); r.put(0, 2); r.put(0x20, 4);
  r.put(far ? 0xFFFFFFFF : k, 4);
  r.bytes(member, member_size);
  if (far) {
    r.put(1, 2); r.put(8, 2); r.put(k, 8);
  }
  const std::size_t local_size = static_cast<std::size_t>(l.p - local);
  const std::size_t record_size = static_cast<std::size_t>(r.p - record);
  const std::uint64_t new_cd_offset = k + local_size + data_size;
  const std::uint64_t new_cd_size = kept_size + record_size;
  Out t{records};
  if (zip64) {
    t.bytes("PK\6\6", 4);
    t.put(44, 8); t.put(45, 2); t.put(45, 2); t.put(0, 4); t.put(0, 4);
    t.put(kept_count + 1, 8); t.put(kept_count + 1, 8);
    t.put(new_cd_size, 8); t.put(new_cd_offset, 8);
    t.bytes("PK\6\7", 4);
    t.put(0, 4); t.put(new_cd_offset + new_cd_size, 8); t.put(1, 4);
  }
  auto field = [&](std::uint64_t v, int n) {
    const std::uint64_t marker = n == 2 ? 0xFFFF : 0xFFFFFFFF;
    t.put(zip64 || v >= marker ? marker : v, n);
  };
  t.bytes("PK\5\6", 4);
  t.put(0, 4); field(kept_count + 1, 2); field(kept_count + 1, 2);
  field(new_cd_size, 4); field(new_cd_offset, 4);
  t.put(0, 2);
  const std::size_t records_size = static_cast<std::size_t>(t.p - records);
  iovec new_end[5] = {{local, local_size}, {data, data_size}, {end, kept_size},
                      {record, record_size}, {records, records_size}};
  const off_t new_size = static_cast<off_t>(new_cd_offset + new_cd_size + records_size);
  if (!write_all(fd, new_end, 5, static_cast<off_t>(k)) || ftruncate(fd, new_size) != 0 ||
      fsync(fd) != 0)
    return die("archive");

  // 3. The journal goes, and the directory is synced.
  if (unlink(journal) != 0 || fsync(dir) != 0) return die("journal removal");
  return 0;
}
