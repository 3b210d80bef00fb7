// Little-endian integers, as ZIP records and the journal hold them: the
// one codec of the layout's reading, the plan's writing and the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The `bytes`-byte value at `p`.
inline std::uint64_t get_le(const char* p, int bytes) {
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
