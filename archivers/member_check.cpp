// The checks of the members an update keeps before its rewrite point:
// each where its directory says and whole (check_member), and the bytes
// from the rewrite point on that no member claims (check_rewrite).
#include <algorithm>
#include <cstring>
#include <string>

#include "archivers/archive_layout.h"
#include "archivers/little_endian.h"
#include "archivers/zip_records.h"

std::string check_member(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                         std::size_t index, std::uint64_t& end) {
  const CentralEntry& central = layout.members[index];
  const auto where = [index] { return "member " + std::to_string(index + 1); };
  // The header, name and extra field read into room on the stack when
  // they fit, as they nearly always do: no allocation for each member.
  char header[kLocalHeaderSize];
  if (central.offset > layout.directory_offset || !read_exact(bytes, central.offset, kLocalHeaderSize, header) ||
      std::memcmp(header, "PK\3\4", 4) != 0)
    return where() + " is not where its directory says";
  const std::uint16_t flags = get16(header + 6);
  const std::uint16_t method = get16(header + 8);
  const std::uint64_t crc = get32(header + 14);
  std::uint64_t compressed = get32(header + 18);
  std::uint64_t uncompressed = get32(header + 22);
  const std::size_t name_size = get16(header + 26), extra_size = get16(header + 28);
  char small[512];
  std::string large;
  char* const name_and_extra =
      name_size + extra_size <= sizeof small ? small : (large.resize(name_size + extra_size), large.data());
  if (!read_exact(bytes, central.offset + kLocalHeaderSize, name_size + extra_size, name_and_extra))
    return where() + " is cut short";
  if (name_size != central.name_size() || central.name() != std::string_view(name_and_extra, name_size))
    return where() + "'s local header names another file";
  if (method != central.method()) return where() + "'s local header gives another method";
  const std::string_view extra(name_and_extra + name_size, extra_size);
  // In a local header the ZIP64 field holds both sizes when either needs it.
  std::string_view zip64;
  const bool has_zip64 = find_zip64_extra(extra, zip64);
  if ((compressed == kMax32 || uncompressed == kMax32) && has_zip64 && zip64.size() >= 16) {
    uncompressed = get64(zip64.data());
    compressed = get64(zip64.data() + 8);
  }
  const bool descriptor = flags & kDataDescriptorFlag;
  auto agrees = [&](std::uint64_t local, std::uint64_t value) {
    return local == value || (descriptor && local == 0);
  };
  // Info-ZIP streaming an encrypted member puts its check bytes' time in
  // the local CRC field: with a data descriptor, that CRC says nothing.
  const bool encrypted = flags & 0x0001;
  const std::uint64_t central_uncompressed = central.uncompressed_size();
  if (!(agrees(crc, central.crc()) || (descriptor && encrypted)) ||
      !agrees(compressed, central.compressed_size) ||
      !agrees(uncompressed, central_uncompressed))
    return where() + "'s local header gives another CRC or size";

  std::uint64_t at = central.offset + kLocalHeaderSize + name_size + extra_size;
  if (central.compressed_size > layout.directory_offset ||
      at > layout.directory_offset - central.compressed_size)
    return where() + " runs into the directory";
  at += central.compressed_size;
  if (descriptor) {
    // Signature optional; sizes of 8 bytes after a ZIP64 local header, else
    // 4.  Where the bytes say otherwise, the form that matches wins.
    std::string d;
    read_exact(bytes, at, std::min<std::uint64_t>(24, layout.directory_offset - at), d);
    const bool signed_form = d.size() >= 4 && std::memcmp(d.data(), "PK\7\x08", 4) == 0;
    const std::size_t skip = signed_form ? 4 : 0;
    const bool wide_first = has_zip64;
    std::size_t length = skip + (wide_first ? 20 : 12);
    for (bool wide : {wide_first, !wide_first}) {
      const std::size_t size = skip + (wide ? 20 : 12);
      if (d.size() < size || get32(d.data() + skip) != central.crc()) continue;
      const std::uint64_t c = wide ? get64(d.data() + skip + 4) : get32(d.data() + skip + 4);
      const std::uint64_t u = wide ? get64(d.data() + skip + 12) : get32(d.data() + skip + 8);
      if (c == central.compressed_size && u == central_uncompressed) {
        length = size;
        break;
      }
    }
    if (length > layout.directory_offset - at) return where() + " runs into the directory";
    at += length;
  }
  end = at;
  return "";
}

std::string check_rewrite(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                          std::uint64_t offset, std::vector<MemberExtent>& rewritten,
                          std::size_t* before_index, const DirectoryScan* scan) {
  rewritten.clear();
  std::size_t before = layout.members.size();  // the last member that starts before offset
  std::uint64_t before_offset = 0;
  // Every kept member before the offset and reaching no further: the pass
  // below would find only the members that go from it, and no overlap.
  const bool scanned = scan && scan->rewrite_offset == offset && scan->kept_reach <= offset &&
                       (scan->kept_last == layout.members.size() || scan->kept_last_offset < offset);
  if (scanned) {
    before = scan->kept_last;
    for (const std::size_t i : scan->replaced) rewritten.push_back({i, layout.members[i].offset, 0});
  }
  for (std::size_t i = 0; !scanned && i < layout.members.size(); ++i) {
    const CentralEntry m = layout.members[i];
    if (m.offset >= offset) {
      rewritten.push_back({i, m.offset, 0});
    } else if (m.compressed_size > offset ||
               (m.offset + kLocalHeaderSize + 0xFFFF > offset - m.compressed_size &&
                m.offset + kLocalHeaderSize + m.name_size() > offset - m.compressed_size)) {
      // Its bytes, which the update keeps, would run into what it rewrites
      // (the name's length read from its record only where it could).
      return "member " + std::to_string(i + 1) + " overlaps the next; not changed";
    } else if (before == layout.members.size() || m.offset > before_offset) {
      before = i;
      before_offset = m.offset;
    }
  }
  if (before_index) *before_index = before;
  // Unless rewrite_offset has just checked it and found that it ends at
  // the rewrite point.
  if (before < layout.members.size() && !(scanned && scan->checked == before)) {
    // Its local header may hold a longer extra field than its record: only
    // the header tells where its data ends.
    std::uint64_t end = 0;
    if (std::string why = check_member(bytes, layout, before, end); !why.empty())
      return why + "; not changed";
    if (end > offset)
      return "member " + std::to_string(before + 1) + " overlaps the next; not changed";
  }
  std::sort(rewritten.begin(), rewritten.end(),
            [](const MemberExtent& a, const MemberExtent& b) { return a.begin < b.begin; });

  std::uint64_t unlisted = 0;
  std::uint64_t at = offset;
  for (MemberExtent& extent : rewritten) {
    const std::size_t i = extent.index;
    if (extent.begin < at)
      return "member " + std::to_string(i + 1) + " overlaps another; not changed";
    unlisted += extent.begin - at;
    if (std::string why = check_member(bytes, layout, i, extent.end); !why.empty())
      return why + "; not changed";
    at = extent.end;
  }
  if (layout.directory_offset < at) return "its members run into the directory; not changed";
  unlisted += layout.directory_offset - at;
  const std::uint64_t directory_end = layout.directory_offset + layout.directory_size;
  unlisted += layout.end_records_offset - directory_end;
  if (!layout.zip64_record.empty())
    unlisted += layout.locator_offset - (layout.end_records_offset + layout.zip64_record.size());
  unlisted += bytes.size - layout.end_offset - layout.padding;
  if (unlisted > 0)
    return "it holds " + with_separators(unlisted) +
           " bytes that its directory does not list; not changed (zipdetails or zip -sf shows "
           "what the archive holds; zip -FF can rebuild it)";
  return "";
}
