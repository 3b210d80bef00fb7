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
#include <string>
#include <vector>

// The bytes of an archive file: its size, and a reader that fills `length`
// bytes at `offset` and gives how many it could (fewer only at the end or on
// an error).
struct ArchiveBytes {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, char* data, std::size_t length)> read;
};

// One member as the central directory lists it.
struct CentralEntry {
  std::string name;  // the name's bytes, as stored
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t offset = 0;  // of the local header
};

// The archive's directory and end records.
struct ArchiveLayout {
  std::vector<CentralEntry> members;  // in directory order
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t end_records_offset = 0;  // the ZIP64 end record, or the end record
  std::uint64_t end_offset = 0;          // just past the end record's comment
};

// Reads the layout of `bytes`; "" and `layout` filled, or why it cannot.
std::string read_layout(const ArchiveBytes& bytes, ArchiveLayout& layout);

// Checks member `index` of `layout` against its local header; "" and the
// offset just past its bytes (data descriptor included) in `end`, or what
// is wrong with it.
std::string check_member(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                         std::size_t index, std::uint64_t& end);

// The offset from which an update rewrites the archive: the first member
// it deletes, or, when it only adds, the end of the last member (0 when
// there is none).  `deleted` flags members by directory index.  "" or why
// the end of the last member cannot be found.
std::string rewrite_offset(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                           const std::vector<bool>& deleted, std::uint64_t& offset);

// Checks everything that an update rewriting the archive from `offset` on
// reads or drops: every member from there on, and that no byte from there
// to the end of the file is left unaccounted for.  Members before `offset`
// are not read.  "" when the update may go ahead, else what is wrong, ending
// in "; not changed".
std::string check_rewrite(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                          std::uint64_t offset);

// `count` with thousands separators: 4096 -> "4,096".
std::string with_separators(std::uint64_t count);
