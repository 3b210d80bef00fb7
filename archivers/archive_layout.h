// Where things lie in a ZIP archive, read from its end records and central
// directory, and the checks that an update or an extraction makes of the
// local headers before it relies on them.
//
// The rule is the format's own and no stricter: each checked member's local
// header stands at the offset the directory gives, with the same name and
// method, and the same CRC and sizes (or zero in a header that announces a
// data descriptor); its bytes lie before the directory and overlap no other
// member's.  Version fields, times and unique names are not compared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/little_endian.h"

// The bytes of an archive file: its size, and a reader that fills `length`
// bytes at `offset` and gives how many it could (fewer only at the end or on
// an error).
struct ArchiveBytes {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, char* data, std::size_t length)> read;
};

// The `size` bytes of the file open as `fd`, read with pread.
ArchiveBytes bytes_of_file(int fd, std::uint64_t size);
// The same, its last 64 KiB (a small archive whole) read at once, into a
// buffer that is not filled first, and every later read within them served
// from there: the end records, the directory and the member just before it
// in one system call, and one trip to the disk, as most archives end.  The
// file must not change while it is read so.
ArchiveBytes bytes_with_tail(int fd, std::uint64_t size);
// The bytes at `memory`, which must outlive what is returned.
ArchiveBytes bytes_of_memory(std::string_view memory);

// One member as the central directory lists it: where its local header
// and its data's length are (ZIP64 values where the record has them), and
// its record in ArchiveLayout::directory (which it must not outlive), from
// which the other fields are read.
struct CentralEntry {
  const char* record = nullptr;  // header, name, extra field and comment
  std::uint64_t offset = 0;      // of the local header
  std::uint64_t compressed_size = 0;

  std::uint16_t name_size() const { return load_le<std::uint16_t>(record + 28); }
  // The name's bytes, as stored.
  std::string_view name() const { return {record + 46, name_size()}; }
  std::uint16_t flags() const;
  std::uint16_t method() const;
  std::uint32_t crc() const;
  std::uint64_t uncompressed_size() const;
  std::size_t record_size() const;
  std::string_view record_bytes() const { return {record, record_size()}; }
  // Where in the record the local header's offset is kept: 42 for the
  // 32-bit field, else the place of the 64-bit one in the ZIP64 extra field.
  std::size_t offset_field() const;
};

// The members in directory order: where each one's record starts, 4 bytes
// a member (fresh memory costs about 0.6 ms a megabyte here, and an archive
// may list millions), each entry read from its record when asked.
class MemberList {
 public:
  std::size_t size() const { return record_at_.size(); }
  bool empty() const { return record_at_.empty(); }
  CentralEntry operator[](std::size_t i) const {
    CentralEntry entry;
    entry.record = record(i);
    entry.compressed_size = load_le<std::uint32_t>(entry.record + 20);
    entry.offset = load_le<std::uint32_t>(entry.record + 42);
    if (entry.compressed_size == 0xFFFFFFFFu || entry.offset == 0xFFFFFFFFu) with_zip64(entry);
    return entry;
  }
  // Where the record of member `i` starts, and where it ends: where the
  // next one starts (records follow each other without a gap).
  const char* record(std::size_t i) const { return directory_ + record_at_[i]; }
  const char* record_end(std::size_t i) const {
    return i + 1 < record_at_.size() ? record(i + 1) : directory_ + directory_size_;
  }

  class Iterator {
   public:
    Iterator(const MemberList& list, std::size_t at) : list_(&list), at_(at) {}
    CentralEntry operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const MemberList* list_;
    std::size_t at_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

 private:
  friend std::string read_layout(const ArchiveBytes& bytes, struct ArchiveLayout& layout,
                                 const std::vector<std::string_view>* names);
  // The values of a record's ZIP64 field, for those of `entry` that hold
  // the marker.
  static void with_zip64(CentralEntry& entry);
  const char* directory_ = nullptr;
  std::size_t directory_size_ = 0;
  std::vector<std::uint32_t> record_at_;
};

// What rewrite_offset learns in its pass over the directory: enough for
// check_rewrite to skip its own pass when every member the update keeps
// starts, and ends, before the rewrite point (adding to a sound archive,
// or replacing its last member).
struct DirectoryScan {
  std::uint64_t rewrite_offset = 0;
  std::size_t kept_last = 0;            // the kept member that starts last (ties: the first)
  std::uint64_t kept_last_offset = 0;
  std::uint64_t kept_reach = 0;         // how far a kept member's header, name and data reach
  std::vector<std::size_t> replaced;    // the members that go
  std::size_t last = 0;                 // the member that starts last (ties: the first)
  std::uint64_t last_offset = 0;
  // The member whose local header rewrite_offset checked to find where it
  // ends (the rewrite point, when the update only adds); none: SIZE_MAX.
  std::size_t checked = SIZE_MAX;
};

// The archive's directory and end records.
struct ArchiveLayout {
  MemberList members;
  std::string_view directory;         // the central directory's bytes, in:
  std::unique_ptr<char[]> directory_storage;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t end_records_offset = 0;  // the ZIP64 end record, or the end record
  std::uint64_t end_offset = 0;          // just past the end record's comment
  // The ZIP64 end record with its extensible data, and its locator; empty
  // when the archive has none.
  std::string zip64_record;
  std::string zip64_locator;
  std::uint64_t locator_offset = 0;
  std::string end_record;  // with the archive comment
  std::uint64_t padding = 0;  // bytes after the end record, all 0x00 or all 0x1A
  // When read_layout was given names: them, what its pass found for
  // rewrite_offset.
  std::vector<std::string> scanned_names;
  bool scanned = false;
  DirectoryScan scan;
};

// Reads the layout of `bytes`; "" and `layout` filled, or why it cannot.
// With `names`, the pass that reads the directory also finds what
// rewrite_offset needs for them, so that it makes no pass of its own.
std::string read_layout(const ArchiveBytes& bytes, ArchiveLayout& layout,
                        const std::vector<std::string_view>* names = nullptr);

// Checks member `index` of `layout` against its local header; "" and the
// offset just past its bytes (data descriptor included) in `end`, or what
// is wrong with it.
std::string check_member(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                         std::size_t index, std::uint64_t& end);

// The offset from which an update that puts in members named `names`
// rewrites the archive: the first member it replaces (every member of one
// of those names in any letter case, flagged by directory index in
// `replaced`), or, when it only adds, the end of the last member (0 when
// there is none).  "" or why the end of the last member cannot be found.
// With `scan`, what the pass found, for check_rewrite.
std::string rewrite_offset(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                           const std::vector<std::string_view>& names, std::vector<bool>& replaced,
                           std::uint64_t& offset, DirectoryScan* scan = nullptr);

// A member that an update rewriting the archive reads again: its directory
// index and where its bytes lie.
struct MemberExtent {
  std::size_t index = 0;
  std::uint64_t begin = 0;  // its local header
  std::uint64_t end = 0;    // just past its data descriptor, or its data
};

// Checks everything that an update rewriting the archive from `offset` on
// reads or drops: every member from there on, the local header of the one
// just before (so that its bytes provably end there), and that no byte
// from there to the end of the file is left unaccounted for, padding
// after the end record apart.  Other members before `offset` are checked
// from the directory alone.  "" when the update may go ahead, with the
// members from `offset` on in `rewritten` (by offset) and, if asked, the
// index of the one just before in `before` (the member count when there is
// none), else what is wrong, ending in "; not changed".
// With the `scan` of rewrite_offset for the same offset, the same answer
// without a pass over the directory where it allows.
std::string check_rewrite(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                          std::uint64_t offset, std::vector<MemberExtent>& rewritten,
                          std::size_t* before = nullptr, const DirectoryScan* scan = nullptr);

// The member that a name given to pkunzip stands for, in any letter case:
// one of that whole name first (what pkzip writes), else the first file
// member whose name without its directory is `name`; -1 for none.  Raw
// names, as stored.  The one rule of pkunzip and of blurber's reading.
long find_member(const ArchiveLayout& layout, std::string_view name);

// `count` with thousands separators: 4096 -> "4,096".
std::string with_separators(std::uint64_t count);

// The UTF-8 name that `entry`'s Info-ZIP Unicode Path extra field (0x7075)
// gives, when it has a sound one made for its raw name; else "".
std::string unicode_path_name(const CentralEntry& entry);
