#include "archivers/member_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "archivers/archive_layout.h"
#include "archivers/archive_lock.h"
#include "archivers/file_ops.h"
#include "archivers/journal.h"
#include "archivers/little_endian.h"
#include "services/unique_fd.h"

namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kBlock = 16384;

// The first `limit` bytes of member `index`, or why not.
void read_start(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t index,
                std::size_t limit, MemberStart& start) {
  const CentralEntry& entry = layout.members[index];
  std::uint64_t end = 0;
  if (std::string why = check_member(bytes, layout, index, end); !why.empty()) {
    start.why = why;
    return;
  }
  if (entry.flags() & 0x0001) {
    start.why = "the member is encrypted";
    return;
  }
  if (entry.method() != 0 && entry.method() != 8) {
    start.why = "the member's compression method (" + std::to_string(entry.method()) +
                ") is one that only pkunzip takes out";
    return;
  }
  char header[kLocalHeaderSize];
  if (bytes.read(entry.offset, header, sizeof header) != sizeof header) {
    start.why = "the member is cut short";
    return;
  }
  const std::uint64_t data = entry.offset + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
  const std::uint64_t size = entry.compressed_size;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, entry.uncompressed_size()));
  if (entry.method() == 0) {
    start.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size)));
    if (bytes.read(data, start.bytes.data(), start.bytes.size()) != start.bytes.size()) {
      start.why = "the member is cut short";
      start.bytes.clear();
    }
    return;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    start.why = "cannot inflate the member";
    return;
  }
  start.bytes.resize(wanted);
  z.next_out = reinterpret_cast<Bytef*>(start.bytes.data());
  z.avail_out = static_cast<uInt>(wanted);
  char in[kBlock];
  int status = Z_OK;
  for (std::uint64_t at = 0; status == Z_OK && z.avail_out > 0 && at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof in, size - at));
    if (bytes.read(data + at, in, n) != n) {
      status = Z_DATA_ERROR;
      break;
    }
    at += n;
    z.next_in = reinterpret_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    while (status == Z_OK && z.avail_in > 0 && z.avail_out > 0) status = inflate(&z, Z_NO_FLUSH);
  }
  start.bytes.resize(wanted - z.avail_out);
  inflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END) {
    start.why = "the member's data is damaged";
    start.bytes.clear();
  }
}

// A member read whole is checked as pkunzip checks it: its length and CRC.
void check_whole(const CentralEntry& entry, MemberStart& start) {
  if (!start.why.empty() || start.bytes.size() < entry.uncompressed_size()) return;
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(start.bytes.data()), start.bytes.size());
  if (start.bytes.size() != entry.uncompressed_size() || crc != entry.crc()) {
    start.why = "the member fails its CRC check";
    start.bytes.clear();
  }
}

}  // namespace

ArchiveStarts read_archive_starts(const std::string& path, const std::vector<std::string>& names,
                                  std::size_t limit) {
  ArchiveStarts starts;
  starts.members.resize(names.size());
  // Through a symbolic link, the file itself, whose journal is beside it.
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) {
    starts.why = std::string("cannot open it: ") + std::strerror(errno);
    return starts;
  }
  const UniqueFd fd = open_locked(real, O_RDONLY | O_NONBLOCK, false);
  if (!fd) {
    starts.why = std::string("cannot open it: ") + std::strerror(errno);
    return starts;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    starts.why = "it is not a regular file";
    return starts;
  }
  // Only read here: an archive that an interrupted update left is put back
  // by the next pkzip or pkunzip, not by a reader.
  if (journal_pending(system_file_ops(), real, fd.get(), nullptr, true)) {
    starts.why = "it was left half-updated by an interrupted pkzip; pkunzip or pkzip on it, "
                 "as a user who may write it, puts it back";
    starts.left_for_recovery = true;
    return starts;
  }
  const ArchiveBytes bytes = bytes_of_file(fd.get(), static_cast<std::uint64_t>(st.st_size));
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
    check_whole(layout.members[static_cast<std::size_t>(index)], starts.members[i]);
  }
  return starts;
}
