// Writes one member of an archive to standard output as libzip reads it:
// an independent reader for the tests, and the one place libzip is linked.
//   libzip_cat ARCHIVE MEMBER    status 0, or 1 with libzip's reason
//   libzip_cat --reads METHOD    status 0 when this libzip reads METHOD
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Copies member `name` of the archive at `path` to standard output.
int cat(const char* path, const char* name) {
  int code = 0;
  zip_t* archive = zip_open(path, ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::fprintf(stderr, "libzip_cat: %s: %s\n", path, zip_error_strerror(&error));
    zip_error_fini(&error);
    return 1;
  }
  zip_file_t* member = zip_fopen(archive, name, 0);
  int status = member ? 0 : 1;
  if (!member) std::fprintf(stderr, "libzip_cat: %s: %s\n", name, zip_strerror(archive));
  char buffer[65536];
  while (member) {
    const zip_int64_t n = zip_fread(member, buffer, sizeof buffer);
    if (n < 0) {
      std::fprintf(stderr, "libzip_cat: %s: %s\n", name, zip_file_strerror(member));
      status = 1;
    }
    if (n <= 0) break;
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
  }
  if (member && zip_fclose(member) != 0) status = 1;
  zip_discard(archive);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: libzip_cat ARCHIVE MEMBER | libzip_cat --reads METHOD\n");
    return 2;
  }
  if (std::string(argv[1]) == "--reads")
    return zip_compression_method_supported(std::atoi(argv[2]), 0) ? 0 : 1;
  return cat(argv[1], argv[2]);
}
