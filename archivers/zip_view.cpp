#include "archivers/zip_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/shown_text.h"

std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::optional<Failure> open_in_libzip(OpenArchive& archive) {
  const std::string shown = shown_name(archive.path);
  int code = 0;
  UniqueFd own(dup(archive.file.get()));
  // zip_fdopen reads from the descriptor's position and takes it over.
  if (own) lseek(own.get(), 0, SEEK_SET);
  archive.zip = own ? zip_fdopen(own.get(), 0, &code) : nullptr;
  if (!archive.zip)
    return Failure{"cannot open " + shown + ": " + (own ? zip_message(code) : std::strerror(errno)) +
                   "; nothing extracted"};
  own.release();
  // Both readers must see the same members, or a check of ours would
  // speak of other members than libzip reads.
  const auto count = static_cast<std::size_t>(zip_get_num_entries(archive.zip, 0));
  bool same = count == archive.layout.members.size();
  for (std::size_t i = 0; same && i < count; ++i) {
    const CentralEntry& entry = archive.layout.members[i];
    const char* member = zip_get_name(archive.zip, i, ZIP_FL_ENC_RAW);
    // libzip gives a Unicode Path extra field's name even for the raw one.
    same = member && (entry.name() == member || unicode_path_name(entry) == member);
  }
  if (!same) {
    zip_discard(archive.zip);
    archive.zip = nullptr;
    return Failure{"cannot open " + shown + ": its end records can be read in more than one way; "
                   "nothing extracted"};
  }
  return std::nullopt;
}
