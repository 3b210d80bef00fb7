/* The least "blurber --list" can do, in plain C: for each *.zip of the
 * current directory (sorted), open it, fstat it, read its last bytes with
 * one pread, find the end record and desc.sdi's directory record, read its
 * local header and data (from those bytes when they hold them, else with
 * one more pread), inflate at most 64 KiB, and print the name and the
 * first line.  No lock, no journal, no checks beyond what finding the
 * member needs: a floor, not a reader.
 *
 *   cc -O2 -o list_floor bench/list_floor.c -lz && (cd AREA && list_floor)
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { kTail = 16 * 1024, kLimit = 64 * 1024 };

/* A little-endian 16- and 32-bit value at p. */
static unsigned get16(const unsigned char* p) { return p[0] | p[1] << 8; }
static uint32_t get32(const unsigned char* p) { return get16(p) | (uint32_t)get16(p + 2) << 16; }

/* Bytes [at, at + n) of the file: from the tail when it holds them, else
 * read into `spare` (kLimit + 64 KiB bytes). */
static const unsigned char* bytes_at(int fd, const unsigned char* tail, uint64_t tail_at,
                                     size_t tail_size, uint64_t at, size_t n,
                                     unsigned char* spare) {
  if (at >= tail_at && at + n <= tail_at + tail_size) return tail + (at - tail_at);
  return pread(fd, spare, n, (off_t)at) == (ssize_t)n ? spare : NULL;
}

/* desc.sdi's first line in `out` (at most kLimit bytes); its length, or -1. */
static long description(int fd, uint64_t size, unsigned char* tail, unsigned char* spare,
                        unsigned char* out) {
  const size_t n = size < kTail ? (size_t)size : kTail;
  const uint64_t tail_at = size - n;
  if (n < 22 || pread(fd, tail, n, (off_t)tail_at) != (ssize_t)n) return -1;
  long end = -1;
  for (long i = (long)n - 22; i >= 0; --i)
    if (memcmp(tail + i, "PK\5\6", 4) == 0) { end = i; break; }
  if (end < 0) return -1;
  const uint32_t dir_size = get32(tail + end + 12), dir_at = get32(tail + end + 16);
  if (dir_size > kLimit) return -1;
  const unsigned char* dir = bytes_at(fd, tail, tail_at, n, dir_at, dir_size, spare);
  for (uint32_t at = 0; dir && at + 46 <= dir_size;) {
    const unsigned name = get16(dir + at + 28), extra = get16(dir + at + 30),
                   comment = get16(dir + at + 32);
    if (name == 8 && strncasecmp((const char*)dir + at + 46, "desc.sdi", 8) == 0) {
      const unsigned method = get16(dir + at + 10);
      const uint32_t packed = get32(dir + at + 20), local = get32(dir + at + 42);
      const size_t span = 30 + 8 + 0xFFFF + (packed < kLimit ? packed : kLimit);
      const size_t have = local + span <= size ? span : (size_t)(size - local);
      const unsigned char* h = bytes_at(fd, tail, tail_at, n, local, have, spare);
      if (!h || have < 30) return -1;
      const unsigned char* data = h + 30 + get16(h + 26) + get16(h + 28);
      const size_t avail = have - (size_t)(data - h), take = packed < avail ? packed : avail;
      if (method == 0) { memcpy(out, data, take < kLimit ? take : kLimit); return (long)take; }
      z_stream z = {0};
      if (method != 8 || inflateInit2(&z, -15) != Z_OK) return -1;
      z.next_in = (unsigned char*)data;
      z.avail_in = (uInt)take;
      z.next_out = out;
      z.avail_out = kLimit;
      inflate(&z, Z_FINISH);
      const long got = (long)(kLimit - z.avail_out);
      inflateEnd(&z);
      return got;
    }
    at += 46 + name + extra + comment;
  }
  return -1;
}

/* For qsort: names in byte order. */
static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(void) {
  DIR* d = opendir(".");
  if (!d) return 1;
  size_t count = 0, room = 1024;
  char** names = malloc(room * sizeof *names);
  for (struct dirent* e; (e = readdir(d));) {
    const size_t len = strlen(e->d_name);
    if (len < 4 || strcasecmp(e->d_name + len - 4, ".zip") != 0) continue;
    if (count == room) names = realloc(names, (room *= 2) * sizeof *names);
    names[count++] = strdup(e->d_name);
  }
  closedir(d);
  qsort(names, count, sizeof *names, by_name);
  unsigned char* tail = malloc(kTail);
  unsigned char* spare = malloc(2 * kLimit + 1024);
  unsigned char* out = malloc(kLimit);
  for (size_t i = 0; i < count; ++i) {
    const int fd = open(names[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) continue;
    long got = fstat(fd, &st) == 0 ? description(fd, (uint64_t)st.st_size, tail, spare, out) : -1;
    close(fd);
    if (got < 0) got = 0;
    const unsigned char* line_end = memchr(out, '\n', (size_t)got);
    if (line_end) got = line_end - out;
    if (got > 0 && out[got - 1] == '\r') --got;
    printf("%-12s %.*s\n", names[i], (int)got, (const char*)out);
  }
  return 0;
}
