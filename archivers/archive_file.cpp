#include "archivers/archive_file.h"

#include <cstdio>
#include <cstdlib>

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

zip_t* open_archive(std::string_view program, const std::string& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), flags | ZIP_CHECKCONS, &code);
  if (!archive)
    fail(program, "cannot open " + path + ": " + zip_message(code) + "; nothing changed",
         kExitFailed);
  return archive;
}
