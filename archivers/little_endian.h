// Little-endian integers, as ZIP records and the journal hold them: the
// one codec of the layout's reading, the plan's writing and the journal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>

// The 2-, 4- or 8-byte value at `p`: one load, not one a byte (the
// directory's reading takes millions of them).
template <typename T>
inline T load_le(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  return v;
}

// The `bytes`-byte value at `p`.
inline std::uint64_t get_le(const char* p, int bytes) {
  switch (bytes) {
    case 2: return load_le<std::uint16_t>(p);
    case 4: return load_le<std::uint32_t>(p);
    case 8: return load_le<std::uint64_t>(p);
    default: break;
  }
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
inline std::uint64_t get_le(const std::string& s, std::size_t at, int bytes) {
  return get_le(s.data() + at, bytes);
}
inline std::uint16_t get16(const char* p) { return static_cast<std::uint16_t>(get_le(p, 2)); }
inline std::uint32_t get32(const char* p) { return static_cast<std::uint32_t>(get_le(p, 4)); }
inline std::uint64_t get64(const char* p) { return get_le(p, 8); }

// Writes `v` as `bytes` bytes at `p`.
inline void put_le(char* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void set_le(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  put_le(s.data() + at, v, bytes);
}

// Appends `v` to `s`.
inline void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v);
  s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, v);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v);
  put32(s, v >> 32);
}
