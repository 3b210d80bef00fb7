// The one reader of a member's data, for pkunzip and for blurber's
// file-area modes alike: which methods are read (each through its own
// library: stored, deflate with zlib, bzip2 with libbz2, LZMA and xz with
// liblzma, zstd with libzstd), which are refused and in what words, and
// the checks of what is read (its size, and its CRC when it is read whole).
// So pkunzip and `blurber --list` never disagree about a member.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archivers/archive_layout.h"

// Why member `index` of `layout` cannot be read at all, or "": its local
// header fails check_member, it is encrypted, or its method is one that no
// library here reads (named in the message, as "Deflate64 (method 9)").
// Checked before anything is written.
std::string why_unreadable(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                           std::size_t index);

// Takes the uncompressed bytes of a member, a piece at a time; "" to go on,
// else why not (a write that failed), which ends the reading.
using MemberSink = std::function<std::string(const char* data, std::size_t size)>;

// Reads member `index` of `layout` (one that why_unreadable passed),
// giving at most `limit` of its uncompressed bytes to `sink` in order.
// Read whole (its size, as the directory gives it, within `limit`), it
// must hold exactly that size and match its CRC; a member whose data runs
// past its size is stopped there.  "" when all went well, else why not:
// the damage found, or what `sink` said.
std::string read_member(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t index,
                        std::uint64_t limit, const MemberSink& sink);

// The name of compression method `method` and its number, as messages give
// it: "bzip2 (method 12)", "method 77" for one without a known name.
std::string method_name(std::uint16_t method);
