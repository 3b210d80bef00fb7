#include "archivers/update_plan.h"

#include <zlib.h>

#include <algorithm>
#include <map>

#include "archivers/dos_time.h"
#include "archivers/little_endian.h"
#include "archivers/zip_records.h"

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint16_t kVersion20 = 20;  // what MS-DOS archivers read
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
constexpr std::uint32_t kDosArchiveAttribute = 0x20;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

void deflate_window(std::size_t size, int& window_bits, int& mem_level) {
  // The window must hold the data and the 262 bytes deflate keeps ahead,
  // so that every distance is still reachable; the symbol buffer, 2^(m+6)
  // entries, all of the data's symbols, so that no block ends sooner.
  window_bits = 9;
  while (window_bits < 15 && (std::size_t{1} << window_bits) < size + 262) ++window_bits;
  mem_level = 1;
  while (mem_level < 8 && (std::size_t{1} << (mem_level + 6)) < size) ++mem_level;
}

std::string deflated(const std::string& data) {
  // zlib's state sized to the data: a description of 60 bytes needs a few
  // kilobytes of it, not the 256 KiB (and page faults) of the largest.
  int window_bits = 15, mem_level = 8;
  deflate_window(data.size(), window_bits, mem_level);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
    return "";
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // zlib counts in 32 bits: a member of 4 GiB or more goes in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  std::size_t in_left = data.size(), out_left = out.size();
  int result = Z_OK;
  while (result == Z_OK) {
    z.avail_in = static_cast<uInt>(std::min(in_left, kPiece));
    z.avail_out = static_cast<uInt>(std::min(out_left, kPiece));
    const uInt in_given = z.avail_in, out_given = z.avail_out;
    result = deflate(&z, z.avail_in == in_left ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_given - z.avail_in;
    out_left -= out_given - z.avail_out;
    if (result == Z_BUF_ERROR && out_left > 0) result = Z_OK;  // no progress possible until more room
  }
  out.resize(out.size() - out_left);
  deflateEnd(&z);
  if (result != Z_STREAM_END || out.size() >= data.size()) return "";
  return out;
}

namespace {

// The central record `record` with its local header offset set to
// `offset`, through its ZIP64 field when it has one or now needs one.
void move_record(std::string& record, const CentralEntry& entry, std::uint64_t offset) {
  if (const std::size_t field = entry.offset_field(); field != 42) {
    set_le(record, field, offset, 8);
    return;
  }
  if (offset < kMax32) {
    set_le(record, 42, offset, 4);
    return;
  }
  // The one case where a field is added: a ZIP64 offset it did not need.
  set_le(record, 42, kMax32, 4);
  const std::size_t name_size = get_le(record, 28, 2), extra_size = get_le(record, 30, 2);
  const std::size_t extra_at = kCentralHeaderSize + name_size;
  std::size_t at = extra_at;
  while (at + 4 <= extra_at + extra_size) {
    const std::size_t size = get_le(record, at + 2, 2);
    if (get_le(record, at, 2) == kZip64ExtraId) {
      // The offset follows the sizes the field holds.
      std::size_t place = at + 4;
      if (get_le(record, 24, 4) == kMax32) place += 8;
      if (get_le(record, 20, 4) == kMax32) place += 8;
      std::string value;
      put64(value, offset);
      record.insert(place, value);
      set_le(record, at + 2, size + 8, 2);
      set_le(record, 30, extra_size + 8, 2);
      return;
    }
    at += 4 + size;
  }
  std::string field;
  put16(field, kZip64ExtraId);
  put16(field, 8);
  put64(field, offset);
  record.insert(extra_at + extra_size, field);
  set_le(record, 30, extra_size + field.size(), 2);
}

// The local header and data of a new member at `offset`, and its central
// record.
void encode_new_member(const NewMember& member, std::uint64_t offset, std::string& local,
                       std::string& central) {
  std::string data = deflated(member.data);
  std::uint16_t method_used = kDeflated;
  if (data.empty()) {  // stored when deflating does not make it smaller
    data = member.data;
    method_used = kStored;
  }
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(member.data.data()), member.data.size()));
  const std::uint64_t compressed = data.size(), uncompressed = member.data.size();
  const bool large = compressed >= kMax32 || uncompressed >= kMax32;
  const bool far = offset >= kMax32;
  const std::uint16_t needed = large || far ? kVersion45 : kVersion20;
  std::uint16_t time = 0, date = 0;
  dos_time(member.mtime, time, date);

  std::string local_extra, central_extra;
  if (large) {
    put16(local_extra, kZip64ExtraId);
    put16(local_extra, 16);
    put64(local_extra, uncompressed);
    put64(local_extra, compressed);
  }
  if (large || far) {
    std::string values;
    if (uncompressed >= kMax32) put64(values, uncompressed);
    if (compressed >= kMax32) put64(values, compressed);
    if (far) put64(values, offset);
    put16(central_extra, kZip64ExtraId);
    put16(central_extra, values.size());
    central_extra += values;
  }

  local.clear();
  local += "PK\3\4";
  put16(local, needed);
  put16(local, 0);  // flags: no data descriptor
  put16(local, method_used);
  put16(local, time);
  put16(local, date);
  put32(local, crc);
  put32(local, large ? kMax32 : compressed);
  put32(local, large ? kMax32 : uncompressed);
  put16(local, member.name.size());
  put16(local, local_extra.size());
  local += member.name;
  local += local_extra;
  local += data;

  central.clear();
  central += "PK\1\2";
  put16(central, needed);  // made by MS-DOS, at the version needed
  put16(central, needed);
  put16(central, 0);
  put16(central, method_used);
  put16(central, time);
  put16(central, date);
  put32(central, crc);
  put32(central, compressed >= kMax32 ? kMax32 : compressed);
  put32(central, uncompressed >= kMax32 ? kMax32 : uncompressed);
  put16(central, member.name.size());
  put16(central, central_extra.size());
  put16(central, 0);  // comment
  put16(central, 0);  // disk
  put16(central, 0);  // internal attributes
  put32(central, kDosArchiveAttribute);
  put32(central, far ? kMax32 : offset);
  central += member.name;
  central += central_extra;
}

// Where the plan finds the local header of member `before_index`, the one
// just before the rewrite point `k`: its header, name and extra field,
// short of `k`.  Nothing when there is none (or it cannot be read, which
// check_rewrite has ruled out).
void plan_fingerprint(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t before_index,
                      std::uint64_t k, UpdatePlan& plan) {
  if (before_index >= layout.members.size()) return;
  const CentralEntry before = layout.members[before_index];
  std::string header(30, '\0');
  if (bytes.read(before.offset, header.data(), header.size()) == header.size()) {  // checked before
    plan.fingerprint_offset = before.offset;
    plan.fingerprint_length =
        std::min<std::uint64_t>(k - before.offset, 30 + get_le(header, 26, 2) + get_le(header, 28, 2));
  }
}

// The moves: the members from the rewrite point `k` on that stay, copied
// from the old archive in the order they stand, neighbours in one piece.
// Those that land elsewhere go in `moved` (directory index -> new offset);
// gives where the next byte goes.
std::uint64_t plan_moves(const std::vector<MemberExtent>& rewritten, const std::vector<bool>& going,
                         std::uint64_t k, std::vector<Piece>& pieces,
                         std::map<std::size_t, std::uint64_t>& moved) {
  std::uint64_t at = k;
  for (const MemberExtent& e : rewritten) {
    if (going[e.index]) continue;
    if (e.begin != at) moved[e.index] = at;
    Piece piece;
    piece.from_old = true;
    piece.old_offset = e.begin;
    piece.length = e.end - e.begin;
    at += piece.length;
    if (!pieces.empty() && pieces.back().from_old &&
        pieces.back().old_offset + pieces.back().length == piece.old_offset)
      pieces.back().length += piece.length;  // one copy for neighbours
    else
      pieces.push_back(std::move(piece));
  }
  return at;
}

// The new members: their local headers and data in one piece from `at`
// on, and their central records, in order, in `new_records`.  Gives where
// the next byte goes.
std::uint64_t plan_new_members(const std::vector<NewMember>& members, std::uint64_t at,
                               std::vector<Piece>& pieces, std::string& new_records) {
  Piece added;
  for (const NewMember& m : members) {
    std::string local, central;
    encode_new_member(m, at, local, central);
    at += local.size();
    added.bytes += local;
    new_records += central;
  }
  if (!added.bytes.empty()) pieces.push_back(std::move(added));
  return at;
}

// The directory: runs of records that stay as they were are written
// straight from our reading of it, one piece a run, found from the members
// that go (`going`, by index) and those that move alone, so that a record
// that stays is not visited at all; moved ones with their new offset; the
// new members' records (`new_records`, taken) after them.  Gives the
// directory's size, and in `count` how many records it holds.
std::uint64_t plan_directory(const ArchiveLayout& layout, const std::vector<std::size_t>& going,
                             const std::map<std::size_t, std::uint64_t>& moved, std::string& new_records,
                             std::size_t new_count, std::vector<Piece>& pieces, std::uint64_t& count) {
  std::uint64_t directory_size = 0;
  auto add = [&](Piece piece) {
    directory_size += piece.size();
    pieces.push_back(std::move(piece));
  };
  const MemberList& members = layout.members;
  // Records follow each other without a gap: each ends where the next
  // starts, so a run of them is one stretch of the directory.
  auto keep_run = [&](std::size_t from, std::size_t to) {
    if (from >= to) return;
    Piece piece;
    piece.kept = std::string_view(members.record(from),
                                  static_cast<std::size_t>(members.record_end(to - 1) - members.record(from)));
    add(std::move(piece));
  };
  std::size_t next = 0;  // the first record not yet placed
  auto going_at = going.begin();
  auto moved_at = moved.begin();
  while (going_at != going.end() || moved_at != moved.end()) {
    const bool goes = moved_at == moved.end() || (going_at != going.end() && *going_at < moved_at->first);
    const std::size_t i = goes ? *going_at++ : moved_at->first;
    keep_run(next, i);
    next = i + 1;
    if (goes) continue;
    const char* start = members.record(i);
    Piece piece;
    piece.bytes = std::string(start, static_cast<std::size_t>(members.record_end(i) - start));
    move_record(piece.bytes, members[i], moved_at->second);
    add(std::move(piece));
    ++moved_at;
  }
  keep_run(next, members.size());
  count = members.size() - going.size() + new_count;
  if (!new_records.empty()) {
    Piece piece;
    piece.bytes = std::move(new_records);
    add(std::move(piece));
  }
  return directory_size;
}

// The end records for a directory of `count` records and `directory_size`
// bytes at `directory_offset`: the old ones with these values put in, a
// ZIP64 end record and locator first when the archive had them or now
// needs them.
Piece plan_end_records(const ArchiveLayout& layout, std::uint64_t count, std::uint64_t directory_size,
                       std::uint64_t directory_offset) {
  const bool zip64 = !layout.zip64_record.empty() || count >= kMax16 ||
                     directory_size >= kMax32 || directory_offset >= kMax32;
  Piece end;
  const std::uint64_t zip64_at = directory_offset + directory_size;
  if (zip64) {
    std::string record = layout.zip64_record, locator = layout.zip64_locator;
    if (record.empty()) {
      record += "PK\6\6";
      put64(record, 44);
      put16(record, kVersion45);
      put16(record, kVersion45);
      put32(record, 0);
      put32(record, 0);
      put64(record, 0);
      put64(record, 0);
      put64(record, 0);
      put64(record, 0);
      locator += "PK\6\7";
      put32(locator, 0);
      put64(locator, 0);
      put32(locator, 1);
    }
    set_le(record, 24, count, 8);
    set_le(record, 32, count, 8);
    set_le(record, 40, directory_size, 8);
    set_le(record, 48, directory_offset, 8);
    set_le(locator, 8, zip64_at, 8);
    end.bytes += record;
    end.bytes += locator;
  }
  std::string record = layout.end_record;
  auto field = [&](std::size_t offset, std::uint64_t value, int width) {
    const std::uint64_t marker = width == 2 ? kMax16 : kMax32;
    // With a ZIP64 record, a field that held its marker keeps it.
    const bool keep_marker = zip64 && get_le(layout.end_record, offset, width) == marker;
    set_le(record, offset, keep_marker || value >= marker ? marker : value, width);
  };
  field(8, count, 2);
  field(10, count, 2);
  field(12, directory_size, 4);
  field(16, directory_offset, 4);
  end.bytes += record;
  return end;
}

// The plan's kept run: the longest stretch of its pieces that are bytes
// of the old directory as our reading holds them (plan_directory's runs
// of kept records, views of old_directory), each where the one before it
// left off in both the old archive and the new.
void plan_kept_run(UpdatePlan& plan) {
  const char* directory = plan.old_directory.data();
  std::uint64_t at = plan.rewrite_offset, from = 0, to = 0, length = 0;
  for (const Piece& p : plan.pieces) {
    if (!p.from_old && p.bytes.empty() && !p.kept.empty()) {
      const std::uint64_t old_at =
          plan.old_directory_offset + static_cast<std::uint64_t>(p.kept.data() - directory);
      if (length == 0 || old_at != from + length || at != to + length)
        from = old_at, to = at, length = 0;
      length += p.kept.size();
      if (length > plan.kept_run_length)
        plan.kept_run_from = from, plan.kept_run_to = to, plan.kept_run_length = length;
    } else {
      length = 0;
    }
    at += p.size();
  }
}

}  // namespace

// In the phases of the new end as it is written: the members that move,
// the new members, the directory, the end records.
std::string plan_update(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                        const std::vector<NewMember>& members, UpdatePlan& plan) {
  plan = UpdatePlan{};
  plan.old_size = bytes.size;
  plan.old_directory = layout.directory;
  plan.old_directory_offset = layout.directory_offset;
  std::vector<std::string_view> names;
  for (const NewMember& m : members) names.push_back(m.name);
  std::vector<bool> going;
  std::uint64_t k = 0;
  DirectoryScan scan;
  if (std::string why = rewrite_offset(bytes, layout, names, going, k, &scan); !why.empty())
    return why + "; not changed";
  std::vector<MemberExtent> rewritten;
  std::size_t before_index = 0;  // the member just before K
  if (std::string why = check_rewrite(bytes, layout, k, rewritten, &before_index, &scan); !why.empty())
    return why;
  plan.rewrite_offset = k;
  plan_fingerprint(bytes, layout, before_index, k, plan);

  std::map<std::size_t, std::uint64_t> moved;  // directory index -> new offset
  std::uint64_t at = plan_moves(rewritten, going, k, plan.pieces, moved);
  std::string new_records;
  at = plan_new_members(members, at, plan.pieces, new_records);
  const std::uint64_t directory_offset = at;
  std::uint64_t count = 0;
  const std::uint64_t directory_size =
      plan_directory(layout, scan.replaced, moved, new_records, members.size(), plan.pieces, count);
  plan.pieces.push_back(plan_end_records(layout, count, directory_size, directory_offset));

  plan.new_size = k;
  for (const Piece& p : plan.pieces) plan.new_size += p.size();
  plan_kept_run(plan);
  return "";
}
