#include "archivers/archive_layout.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "archivers/archive_names.h"
#include "archivers/little_endian.h"
#include "archivers/zip_records.h"
#include "services/dos_names.h"
#include "services/unique_fd.h"

namespace {

constexpr std::size_t kReadPiece = 128 << 10;

// Where the data of the extra field `wanted` starts in `extra`, if it has
// one.
bool find_extra_at(std::string_view extra, std::uint16_t wanted, std::size_t& data_at,
                   std::size_t& size) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = get16(extra.data() + at);
    const std::uint16_t length = get16(extra.data() + at + 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == wanted) {
      data_at = at + 4;
      size = length;
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// A central record's sizes and local header offset, each from its ZIP64
// extra field when its own field holds the all-ones marker (in the order
// the format gives: uncompressed, compressed, offset), and where in the
// record the offset was found.
struct ZipValues {
  std::uint64_t uncompressed = 0, compressed = 0, offset = 0;
  std::size_t offset_field = 42;
};

// False when a marker has no value in the ZIP64 field (or no field).
bool zip64_values(const char* record, ZipValues& values) {
  values.uncompressed = get32(record + 24);
  values.compressed = get32(record + 20);
  values.offset = get32(record + 42);
  values.offset_field = 42;
  if (values.uncompressed != kMax32 && values.compressed != kMax32 && values.offset != kMax32) return true;
  const std::size_t name_size = get16(record + 28), extra_size = get16(record + 30);
  const std::string_view extra(record + kCentralHeaderSize + name_size, extra_size);
  std::size_t data_at = 0, size = 0, at = 0;
  if (!find_extra_at(extra, kZip64ExtraId, data_at, size)) return false;
  for (std::uint64_t* field : {&values.uncompressed, &values.compressed, &values.offset}) {
    if (*field != kMax32) continue;
    if (at + 8 > size) return false;
    if (field == &values.offset) values.offset_field = kCentralHeaderSize + name_size + data_at + at;
    *field = get64(extra.data() + data_at + at);
    at += 8;
  }
  return true;
}

// How much of the file's end is searched for the end record first: enough
// for the record and a short comment, as most archives end.
constexpr std::size_t kFirstLook = 1024;

// Searches the last `span` bytes of the file, read into `tail`, from the
// end: the offset in `tail` of the last end record whose comment reaches
// exactly to the end in `exact`, else of the last that fits in `fitting`
// (npos for none).  False when the bytes cannot be read.
bool search_end(const ArchiveBytes& bytes, std::size_t span, std::unique_ptr<char[]>& tail,
                std::size_t& exact, std::size_t& fitting) {
  exact = fitting = std::string::npos;
  tail = std::make_unique_for_overwrite<char[]>(span);
  if (bytes.read(bytes.size - span, tail.get(), span) != span) return false;
  for (std::size_t i = span - kEndRecordSize + 1; i-- > 0;) {
    if (std::memcmp(tail.get() + i, "PK\5\6", 4) != 0) continue;
    const std::size_t comment = get16(tail.get() + i + 20);
    if (i + kEndRecordSize + comment == span) {
      exact = i;
      return true;
    }
    if (fitting == std::string::npos && i + kEndRecordSize + comment <= span) fitting = i;
  }
  return true;
}

// Finds the end record: the last one in the file whose comment reaches
// exactly to the end, else the last one that fits at all.  One whose
// comment reaches the end within the last kFirstLook bytes is that last
// one, so the whole window is read only when they hold none.
bool find_end_record(const ArchiveBytes& bytes, std::uint64_t& at, std::string& record) {
  if (bytes.size < kEndRecordSize) return false;
  const std::size_t whole = static_cast<std::size_t>(
      std::min<std::uint64_t>(bytes.size, kEndRecordSize + kMaxCommentSize));
  std::size_t span = std::min(whole, kFirstLook), exact = 0, fitting = 0;
  std::unique_ptr<char[]> tail;
  if (!search_end(bytes, span, tail, exact, fitting)) return false;
  if (exact == std::string::npos && span < whole) {
    span = whole;
    if (!search_end(bytes, span, tail, exact, fitting)) return false;
  }
  const std::size_t found = exact != std::string::npos ? exact : fitting;
  if (found == std::string::npos) return false;
  at = bytes.size - span + found;
  record.assign(tail.get() + found, kEndRecordSize + get16(tail.get() + found + 20));
  return true;
}

}  // namespace

bool read_exact(const ArchiveBytes& bytes, std::uint64_t offset, std::size_t length, char* out) {
  if (offset > bytes.size || length > bytes.size - offset) return false;
  return length == 0 || bytes.read(offset, out, length) == length;
}

bool read_exact(const ArchiveBytes& bytes, std::uint64_t offset, std::size_t length,
                std::string& out) {
  out.resize(length);
  return read_exact(bytes, offset, length, out.data());
}

bool find_zip64_extra(std::string_view extra, std::string_view& data) {
  std::size_t at = 0, size = 0;
  if (!find_extra_at(extra, kZip64ExtraId, at, size)) return false;
  data = extra.substr(at, size);
  return true;
}

void MemberList::with_zip64(CentralEntry& entry) {
  ZipValues values;
  zip64_values(entry.record, values);  // sound: read_layout checked it
  entry.compressed_size = values.compressed;
  entry.offset = values.offset;
}

std::uint16_t CentralEntry::flags() const { return get16(record + 8); }
std::uint16_t CentralEntry::method() const { return get16(record + 10); }
std::uint32_t CentralEntry::crc() const { return get32(record + 16); }

std::size_t CentralEntry::record_size() const {
  return kCentralHeaderSize + get16(record + 28) + get16(record + 30) + get16(record + 32);
}

std::uint64_t CentralEntry::uncompressed_size() const {
  ZipValues values;
  zip64_values(record, values);  // sound: read_layout checked it
  return values.uncompressed;
}

std::size_t CentralEntry::offset_field() const {
  ZipValues values;
  zip64_values(record, values);
  return values.offset_field;
}

std::string unicode_path_name(const CentralEntry& entry) {
  constexpr std::uint16_t kUnicodePathId = 0x7075;
  const std::string_view record = entry.record_bytes();
  const std::size_t extra_size = get16(record.data() + 30);
  const std::string_view extra = record.substr(kCentralHeaderSize + entry.name_size(), extra_size);
  std::size_t at = 0, size = 0;
  if (!find_extra_at(extra, kUnicodePathId, at, size) || size < 5 || extra[at] != 1) return "";
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(entry.record + kCentralHeaderSize), entry.name_size()));
  if (get32(extra.data() + at + 1) != crc) return "";  // made for another name: stale
  return std::string(extra.substr(at + 5, size - 5));
}

ArchiveBytes bytes_of_file(int fd, std::uint64_t size) {
  ArchiveBytes bytes;
  bytes.size = size;
  bytes.read = [fd](std::uint64_t offset, char* data, std::size_t length) {
    const ssize_t n = pread_full(fd, data, length, offset);
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };
  return bytes;
}

ArchiveBytes bytes_with_tail(int fd, std::uint64_t size) {
  ArchiveBytes bytes = bytes_of_file(fd, size);
  // As far from the end as the search for the end record looks.
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
  const std::uint64_t start = size - length;
  std::shared_ptr<char[]> tail(new char[length > 0 ? length : 1]);
  if (length == 0 || pread_full(fd, tail.get(), length, start) != static_cast<ssize_t>(length))
    return bytes;
  auto from_file = bytes.read;
  bytes.read = [tail, start, length, from_file](std::uint64_t offset, char* data, std::size_t n) {
    if (offset < start || n > length || offset - start > length - n) return from_file(offset, data, n);
    std::memcpy(data, tail.get() + (offset - start), n);
    return n;
  };
  return bytes;
}

ArchiveBytes bytes_of_memory(std::string_view memory) {
  ArchiveBytes bytes;
  bytes.size = memory.size();
  bytes.read = [memory](std::uint64_t offset, char* data, std::size_t length) {
    if (offset >= memory.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(length, memory.size() - offset);
    std::memcpy(data, memory.data() + offset, n);
    return n;
  };
  return bytes;
}

namespace {

// Whether `member` is `name` (which holds no separator) in a directory:
// "DIR/NAME" or "DIR\NAME", in any letter case.  Looked at from its end,
// not by base_name, which costs a search of the whole name per member.
bool in_a_directory_named(std::string_view member, std::string_view name) {
  if (member.size() <= name.size()) return false;
  const char before = member[member.size() - name.size() - 1];
  return (before == '/' || before == '\\') &&
         equal_ignoring_case(member.substr(member.size() - name.size()), name);
}

}  // namespace

long find_member(const ArchiveLayout& layout, std::string_view name) {
  // A name with a separator in it is no member's name without its directory.
  const bool may_be_in_a_directory = name.find_first_of("/\\") == std::string_view::npos;
  long in_a_directory = -1;
  for (std::size_t i = 0; i < layout.members.size(); ++i) {
    const std::string_view member = layout.members[i].name();
    if (is_directory_member(member)) continue;
    if (equal_ignoring_case(member, name)) return static_cast<long>(i);
    if (in_a_directory < 0 && may_be_in_a_directory && in_a_directory_named(member, name))
      in_a_directory = static_cast<long>(i);
  }
  return in_a_directory;
}

std::string with_separators(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

namespace {

// Where the end records place the central directory: how many records it
// holds, its size and its offset.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// How many bytes after the end record, from `end_offset` to the end of
// the file, are padding: zeros (tar-style blocks) or Ctrl-Z (XMODEM's
// 128-byte blocks).  0 when they are anything else.
std::uint64_t padding_after(const ArchiveBytes& bytes, std::uint64_t end_offset) {
  if (end_offset >= bytes.size) return 0;
  std::string after;
  if (bytes.size - end_offset <= kEndRecordSize + kMaxCommentSize &&
      read_exact(bytes, end_offset, static_cast<std::size_t>(bytes.size - end_offset), after) &&
      (after.find_first_not_of('\0') == std::string::npos ||
       after.find_first_not_of('\x1A') == std::string::npos))
    return after.size();
  return 0;
}

// The first step: the end record, with the comment and any padding after
// it, in `layout`, and the directory's place as it gives it.  A disk
// number may hold its marker, 0xFFFF: the ZIP64 records then give it, and
// must be there to (`disks_in_zip64`).  "" or why it cannot be read.
std::string read_end_record(const ArchiveBytes& bytes, ArchiveLayout& layout, DirectoryPlace& place,
                            bool& disks_in_zip64) {
  std::uint64_t end_at = 0;
  std::string record;
  if (!find_end_record(bytes, end_at, record)) return "it is not a ZIP archive (it has no end record)";
  const std::uint32_t this_disk = get16(record.data() + 4), directory_disk = get16(record.data() + 6);
  if ((this_disk != 0 && this_disk != 0xFFFF) || (directory_disk != 0 && directory_disk != 0xFFFF))
    return "it spans several disks";
  disks_in_zip64 = this_disk == 0xFFFF || directory_disk == 0xFFFF;
  place.count = get16(record.data() + 10);
  place.size = get32(record.data() + 12);
  place.offset = get32(record.data() + 16);
  layout.end_offset = end_at + record.size();
  layout.end_records_offset = end_at;
  layout.end_record = record;
  layout.padding = padding_after(bytes, layout.end_offset);
  return "";
}

// The second step: when a ZIP64 locator stands just before the end record,
// the ZIP64 end record it points to, with its extensible data, and the
// locator, in `layout`; the directory's place is then the ZIP64 record's.
// "" (also when there is no locator) or what is wrong with them.
std::string read_zip64_records(const ArchiveBytes& bytes, ArchiveLayout& layout, DirectoryPlace& place) {
  const std::uint64_t end_at = layout.end_records_offset;
  // Looked for in room on the stack: most archives have none.
  char probe[kZip64LocatorSize];
  if (end_at < kZip64LocatorSize || !read_exact(bytes, end_at - kZip64LocatorSize, kZip64LocatorSize, probe) ||
      std::memcmp(probe, "PK\6\7", 4) != 0)
    return "";
  const std::string locator(probe, kZip64LocatorSize);
  const std::uint64_t zip64_at = get64(locator.data() + 8);
  const std::uint64_t locator_at = end_at - kZip64LocatorSize;
  std::string zip64;
  if (zip64_at > locator_at || !read_exact(bytes, zip64_at, kZip64EndRecordSize, zip64) ||
      std::memcmp(zip64.data(), "PK\6\6", 4) != 0 ||
      zip64_at + kZip64EndRecordSize > locator_at)
    return "its ZIP64 end record is missing";
  // The record's own size counts what follows its first 12 bytes,
  // extensible data included.
  const std::uint64_t record_size = get64(zip64.data() + 4);
  if (record_size < kZip64EndRecordSize - 12 || record_size > locator_at - zip64_at - 12 ||
      !read_exact(bytes, zip64_at, static_cast<std::size_t>(record_size + 12), zip64))
    return "its ZIP64 end record is damaged";
  if (get32(locator.data() + 4) != 0 || get32(locator.data() + 16) > 1 ||
      get32(zip64.data() + 16) != 0 || get32(zip64.data() + 20) != 0)
    return "it spans several disks";
  place.count = get64(zip64.data() + 32);
  place.size = get64(zip64.data() + 40);
  place.offset = get64(zip64.data() + 48);
  layout.end_records_offset = zip64_at;
  layout.zip64_record = zip64;
  layout.zip64_locator = locator;
  layout.locator_offset = locator_at;
  return "";
}

// Why the directory of `layout` holds no record at `at`, where one should
// start.  At its start, perhaps because a program was put before the
// archive without its offsets moved (a self-extractor made with cat): the
// directory then stands that much later.
std::string why_no_record(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t at) {
  const std::uint64_t actual = layout.end_records_offset - layout.directory_size;
  std::string moved;
  if (at == 0 && actual > layout.directory_offset && read_exact(bytes, actual, 4, moved) && moved == "PK\1\2")
    return "its offsets do not count the " + with_separators(actual - layout.directory_offset) +
           " bytes before its first member (zip -A adjusts them)";
  return "its directory is damaged";
}

// What a pass over the records has found so far of the members that
// stay, and which member starts last; SIZE_MAX stands for no member yet.
// Apart from the list of members that go, so that the loop that reads the
// directory may hold them in registers.
struct ScanFront {
  std::size_t last = SIZE_MAX;
  std::uint64_t last_offset = 0;
  std::size_t kept_last = SIZE_MAX;
  std::uint64_t kept_last_offset = 0;
  std::uint64_t kept_reach = 0;
};

// The lengths of `names` as bits (a length of 63 or more sets the top
// bit), so that a record's name is compared with them only when its
// length may be one of theirs.
std::uint64_t length_bits(const std::vector<std::string_view>& names) {
  std::uint64_t bits = 0;
  for (const std::string_view name : names) bits |= std::uint64_t{1} << std::min<std::size_t>(name.size(), 63);
  return bits;
}

// Takes member `i` (its name, the offset of its local header and the
// length of its data) into the pass that rewrite_offset needs: whether it
// goes (its name one of `names` in any letter case, whose lengths are
// `lengths`), and what it tells of the members that stay.  Inlined: it
// runs once a member, in the loop that reads the directory.
[[gnu::always_inline]] inline void scan_member(ScanFront& front, std::vector<std::size_t>& replaced,
                                               std::size_t i, std::string_view name, std::uint64_t at,
                                               std::uint64_t compressed_size,
                                               const std::vector<std::string_view>& names,
                                               std::uint64_t lengths) {
  if (front.last == SIZE_MAX || at >= front.last_offset) {
    front.last = i;
    front.last_offset = at;
  }
  if (lengths >> std::min<std::size_t>(name.size(), 63) & 1)
    for (const std::string_view wanted : names)
      if (name.size() == wanted.size() && equal_ignoring_case(name, wanted)) {
        replaced.push_back(i);
        return;
      }
  // Where its header, name and data end, short of overflow.
  const std::uint64_t header = at + kLocalHeaderSize + name.size();
  const std::uint64_t reach =
      header < at || compressed_size > UINT64_MAX - header ? UINT64_MAX : header + compressed_size;
  front.kept_reach = std::max(front.kept_reach, reach);
  if (front.kept_last == SIZE_MAX || at > front.kept_last_offset) {
    front.kept_last = i;
    front.kept_last_offset = at;
  }
}

// The pass over `count` members ended: what it found, in `found`, with no
// member as the count.
void finish_scan(const ScanFront& front, std::size_t count, DirectoryScan& found) {
  found.last = front.last == SIZE_MAX ? count : front.last;
  found.last_offset = front.last_offset;
  found.kept_last = front.kept_last == SIZE_MAX ? count : front.kept_last;
  found.kept_last_offset = front.kept_last_offset;
  found.kept_reach = front.kept_reach;
}

// The third step: reads the directory of `layout` into `storage` (its
// layout.directory) and parses it, where each record starts going in
// `record_at`, and, given `names`, makes rewrite_offset's pass in
// `found`.  Each record is checked as it is taken, so that every entry
// read later is sound.  "" or why the directory cannot be read.
std::string read_directory(const ArchiveBytes& bytes, const ArchiveLayout& layout, char* storage,
                           std::uint64_t count, std::vector<std::uint32_t>& record_at,
                           const std::vector<std::string_view>* names, DirectoryScan& found) {
  const std::size_t directory_length = layout.directory.size();
  const std::uint64_t directory_offset = layout.directory_offset;
  // Read a piece at a time as the records are taken, so that each is
  // parsed while the read has just left it in the cache.
  std::size_t filled = 0;
  auto have = [&](std::size_t upto) {
    while (filled < upto) {
      const std::size_t n = std::min(directory_length - filled, std::max(kReadPiece, upto - filled));
      if (bytes.read(directory_offset + filled, storage + filled, n) != n) return false;
      filled += n;
    }
    return true;
  };
  // As many entries as the directory can hold at most, so that the index
  // is not grown (and copied) one doubling at a time.
  record_at.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(count, directory_length / kCentralHeaderSize)));
  const std::uint64_t lengths = names ? length_bits(*names) : 0;
  ScanFront front;
  std::size_t at = 0, index = 0;
  while (at < directory_length) {
    // The next record, read as far as it reaches and its sizes checked;
    // then it and those after it that lie wholly in what is read are
    // taken with no read between them.
    const std::size_t fixed_end = at + kCentralHeaderSize;
    if (!have(std::min(fixed_end, directory_length))) return "its directory cannot be read";
    if (fixed_end > directory_length || get32(storage + at) != 0x02014b50)  // "PK\1\2"
      return why_no_record(bytes, layout, at);
    const char* first = storage + at;
    const std::size_t first_end = fixed_end + get16(first + 28) + get16(first + 30) + get16(first + 32);
    if (first_end > directory_length) return "its directory is damaged";
    if (!have(first_end)) return "its directory cannot be read";
    const std::size_t read_to = filled;
    while (at + kCentralHeaderSize <= read_to) {
      const char* h = storage + at;
      if (get32(h) != 0x02014b50) return why_no_record(bytes, layout, at);
      const std::size_t name_size = get16(h + 28);
      const std::size_t next = at + kCentralHeaderSize + name_size + get16(h + 30) + get16(h + 32);
      if (next > read_to) break;  // read on first
      // A field with the ZIP64 marker must have its value in the ZIP64
      // field: checked here once, so that every entry read later is sound.
      std::uint64_t compressed = get32(h + 20), offset = get32(h + 42);
      if ((compressed == kMax32) | (get32(h + 24) == kMax32) | (offset == kMax32)) {
        ZipValues values;
        if (!zip64_values(h, values)) return "its directory is damaged";
        compressed = values.compressed;
        offset = values.offset;
      }
      record_at.push_back(static_cast<std::uint32_t>(at));
      if (names)
        scan_member(front, found.replaced, index, std::string_view(h + kCentralHeaderSize, name_size), offset,
                    compressed, *names, lengths);
      at = next;
      ++index;
    }
  }
  if (names) finish_scan(front, index, found);
  return "";
}

}  // namespace

// In steps: the end records, the checks of the directory's place they
// give, the directory, and the check of its count.
std::string read_layout(const ArchiveBytes& bytes, ArchiveLayout& layout,
                        const std::vector<std::string_view>* names) {
  layout = ArchiveLayout{};
  DirectoryPlace place;
  bool disks_in_zip64 = false;
  if (std::string why = read_end_record(bytes, layout, place, disks_in_zip64); !why.empty()) return why;
  if (std::string why = read_zip64_records(bytes, layout, place); !why.empty()) return why;
  if (disks_in_zip64 && layout.zip64_record.empty()) return "it spans several disks";
  if (place.offset > layout.end_records_offset || place.size > layout.end_records_offset - place.offset)
    return "its directory lies beyond its end record";
  layout.directory_offset = place.offset;
  layout.directory_size = place.size;

  // Records are found by a 32-bit place in the directory.
  if (place.size > 0xFFFFFFFFu)
    return "its directory (" + with_separators(place.size) + " bytes) is 4 GiB or more, too large to read";
  const std::size_t directory_length = static_cast<std::size_t>(place.size);
  if (place.size > bytes.size || place.offset > bytes.size - place.size) return "its directory cannot be read";
  // Read straight into storage that is not first filled with zeros.
  layout.directory_storage = std::make_unique_for_overwrite<char[]>(directory_length);
  char* storage = layout.directory_storage.get();
  layout.directory = std::string_view(storage, directory_length);
  MemberList& members = layout.members;
  members.directory_ = storage;
  members.directory_size_ = directory_length;
  DirectoryScan found;
  if (std::string why = read_directory(bytes, layout, storage, place.count, members.record_at_, names, found);
      !why.empty())
    return why;
  if (names) {
    layout.scan = std::move(found);
    layout.scanned_names.assign(names->begin(), names->end());
    layout.scanned = true;
  }
  // Info-ZIP counts past 65,535 members modulo 65,536 without ZIP64.
  if (members.size() % 0x10000 != place.count % 0x10000) return "its directory is damaged";
  return "";
}

std::string rewrite_offset(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                           const std::vector<std::string_view>& names, std::vector<bool>& replaced,
                           std::uint64_t& offset, DirectoryScan* scan) {
  const std::size_t count = layout.members.size();
  DirectoryScan found;
  if (layout.scanned && std::equal(names.begin(), names.end(), layout.scanned_names.begin(),
                                   layout.scanned_names.end())) {
    found = layout.scan;  // read_layout's pass found it
  } else {
    // One pass over the records: names, offsets and sizes lie in the same bytes.
    ScanFront front;
    const std::uint64_t lengths = length_bits(names);
    for (std::size_t i = 0; i < count; ++i) {
      const CentralEntry entry = layout.members[i];
      scan_member(front, found.replaced, i, entry.name(), entry.offset, entry.compressed_size, names, lengths);
    }
    finish_scan(front, count, found);
  }
  replaced.assign(count, false);
  offset = UINT64_MAX;
  for (const std::size_t i : found.replaced) {
    replaced[i] = true;
    offset = std::min(offset, layout.members[i].offset);
  }
  std::string why;
  if (offset == UINT64_MAX) {
    offset = 0;
    if (found.last != count) {
      why = check_member(bytes, layout, found.last, offset);
      found.checked = found.last;
    }
  }
  found.rewrite_offset = offset;
  if (scan) *scan = std::move(found);
  return why;
}
