#include "archivers/archive_file.h"

#include <cstdio>
#include <cstdlib>

void settle_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}

void fail(std::string_view program, std::string_view message, int status) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(message.size()), message.data());
  std::exit(status);
}

std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

zip_t* open_archive(std::string_view program, const std::string& path, int flags,
                    const ArchiveSourceOptions& options) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = archive_source_create(path, options, &error);
  zip_t* archive = source ? zip_open_from_source(source, flags | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(program, "cannot open " + path + ": " + why + "; nothing changed", kExitFailed);
  }
  zip_error_fini(&error);
  return archive;
}
