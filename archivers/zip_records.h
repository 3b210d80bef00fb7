// The fixed sizes and markers of a ZIP archive's records, and two readers
// that the layout reader, the member checks and the member reader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archivers/archive_layout.h"  // ArchiveBytes

inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;
inline constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A 32-bit field holding this has its value in the ZIP64 extra field.
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

// `length` bytes at `offset` in `out`; false, with nothing, when the file
// has fewer or they cannot be read.
bool read_exact(const ArchiveBytes& bytes, std::uint64_t offset, std::size_t length,
                std::string& out);
// The same into `out`, which has room for `length` bytes.
bool read_exact(const ArchiveBytes& bytes, std::uint64_t offset, std::size_t length, char* out);

// The ZIP64 extra field's data in `extra`, if there is one.
bool find_zip64_extra(std::string_view extra, std::string_view& data);
