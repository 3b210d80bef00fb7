// The floor of a journaled update of an archive's end: what any program
// that adds or replaces the last member of a ZIP archive safely must do,
// and nothing else.  The benchmark times it beside pkzip.
//
//   floor ARCHIVE MEMBER_FILE
//
// Opens the archive and takes its exclusive lock, reads its end records
// (the classic one, and the ZIP64 record and locator when there are) and
// its central directory, takes the rewrite point (the last member's local
// header when that member is named like MEMBER_FILE, else the start of the
// directory), saves the bytes from there to the end in a journal beside the
// archive and syncs it and its directory, writes a new end (the member
// stored, the directory with its record, the ZIP64 records when the
// archive had them, an end record), syncs the archive, removes the journal
// and syncs the directory.  No checks beyond what it needs to find its way,
// and no allocation beyond the end it moves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t get(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
void put(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
}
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
bool write_at(int fd, const char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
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
  const std::string path = argv[1], member = argv[2];
  const int fd = open(path.c_str(), O_RDWR);
  struct stat st;
  if (fd < 0 || flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) return die(path.c_str());
  const off_t size = st.st_size;
  const off_t tail = size < 65557 ? size : 65557;
  std::vector<char> end(static_cast<std::size_t>(tail));
  if (!read_at(fd, end.data(), end.size(), size - tail)) return die("read");
  std::size_t e = end.size() - 22;
  while (e > 0 && std::memcmp(end.data() + e, "PK\5\6", 4) != 0) --e;
  std::uint64_t count = get(end.data() + e + 10, 2);
  std::uint64_t cd_size = get(end.data() + e + 12, 4), cd_offset = get(end.data() + e + 16, 4);
  // The ZIP64 end record, through its locator just before the end record.
  const bool zip64 = e >= 20 && std::memcmp(end.data() + e - 20, "PK\6\7", 4) == 0;
  if (zip64) {
    const off_t record_at = static_cast<off_t>(get(end.data() + e - 20 + 8, 8));
    char record[56];
    if (!read_at(fd, record, sizeof record, record_at)) return die("read");
    count = get(record + 32, 8);
    cd_size = get(record + 40, 8);
    cd_offset = get(record + 48, 8);
  }
  std::string directory(cd_size, '\0');
  if (!read_at(fd, directory.data(), cd_size, cd_offset)) return die("read");

  // The last record, if it names the member: replaced; else added.
  std::size_t at = 0, last = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    last = at;
    at += 46 + get(&directory[at + 28], 2) + get(&directory[at + 30], 2) + get(&directory[at + 32], 2);
  }
  off_t k = static_cast<off_t>(cd_offset);
  std::string kept = directory;
  std::uint64_t kept_count = count;
  const std::size_t name_size = get(&directory[last + 28], 2);
  if (count > 0 && directory.compare(last + 46, name_size, member) == 0) {
    k = get(&directory[last + 42], 4);
    kept.resize(last);
    --kept_count;
  }

  std::string data;
  {
    const int in = open(member.c_str(), O_RDONLY);
    struct stat ms;
    if (in < 0 || fstat(in, &ms) != 0) return die(member.c_str());
    data.resize(static_cast<std::size_t>(ms.st_size));
    if (!read_at(in, data.data(), data.size(), 0)) return die("read");
    close(in);
  }

  // The journal: the old end, synced with its directory.
  const std::string journal = "." + path + ".floor-journal";
  const int j = open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (j < 0) return die(journal.c_str());
  std::vector<char> old(static_cast<std::size_t>(size - k));
  if (!read_at(fd, old.data(), old.size(), k) || !write_at(j, old.data(), old.size(), 0) ||
      fsync(j) != 0)
    return die("journal");
  const int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return die("directory");

  // The new end: the member stored, the directory, the end record.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string fresh = "PK\3\4";
  put(fresh, 20, 2); put(fresh, 0, 2); put(fresh, 0, 2); put(fresh, 0, 4);
  put(fresh, crc, 4); put(fresh, static_cast<std::uint32_t>(data.size()), 4);
  put(fresh, static_cast<std::uint32_t>(data.size()), 4);
  put(fresh, static_cast<std::uint32_t>(member.size()), 2); put(fresh, 0, 2);
  fresh += member + data;
  std::string record = "PK\1\2";
  put(record, 20, 2); put(record, 20, 2); put(record, 0, 2); put(record, 0, 2); put(record, 0, 4);
  put(record, crc, 4); put(record, static_cast<std::uint32_t>(data.size()), 4);
  put(record, static_cast<std::uint32_t>(data.size()), 4);
  put(record, static_cast<std::uint32_t>(member.size()), 2);
  put(record, 0, 2); put(record, 0, 2); put(record, 0, 2); put(record, 0, 2); put(record, 0x20, 4);
  put(record, static_cast<std::uint32_t>(k), 4);
  record += member;
  const std::uint64_t new_cd_offset = static_cast<std::uint64_t>(k) + fresh.size();
  fresh += kept + record;
  const std::uint64_t new_cd_size = kept.size() + record.size();
  if (zip64) {
    const std::uint64_t record_at = new_cd_offset + new_cd_size;
    fresh += "PK\6\6";
    put(fresh, 44, 8); put(fresh, 45, 2); put(fresh, 45, 2); put(fresh, 0, 4); put(fresh, 0, 4);
    put(fresh, kept_count + 1, 8); put(fresh, kept_count + 1, 8);
    put(fresh, new_cd_size, 8); put(fresh, new_cd_offset, 8);
    fresh += "PK\6\7";
    put(fresh, 0, 4); put(fresh, record_at, 8); put(fresh, 1, 4);
  }
  auto field = [&](std::uint64_t v, int n) {
    const std::uint64_t marker = n == 2 ? 0xFFFF : 0xFFFFFFFF;
    put(fresh, zip64 || v >= marker ? marker : v, n);
  };
  fresh += "PK\5\6";
  put(fresh, 0, 4); field(kept_count + 1, 2); field(kept_count + 1, 2);
  field(new_cd_size, 4); field(new_cd_offset, 4);
  put(fresh, 0, 2);
  if (!write_at(fd, fresh.data(), fresh.size(), k) ||
      ftruncate(fd, k + static_cast<off_t>(fresh.size())) != 0 || fsync(fd) != 0)
    return die("archive");
  if (unlink(journal.c_str()) != 0 || fsync(dir) != 0) return die("journal removal");
  return 0;
}
