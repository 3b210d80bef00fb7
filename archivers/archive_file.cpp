#include "archivers/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archivers/archive_lock.h"
#include "archivers/journal.h"
#include "archivers/temp_file.h"

namespace {

// Puts back what an interrupted update left, through `writable` (the
// archive open for writing under the exclusive lock).
void recover(std::string_view program, const std::string& name, const std::string& path,
             int writable, Access access) {
  const std::string advice = name + " was left half-updated by an interrupted pkzip";
  switch (recover_journal(path, writable)) {
    case Recovery::kNone:
    case Recovery::kRestored:
    case Recovery::kDiscarded:
      return;
    case Recovery::kForeign:
      fail(program, name + " has a journal, " + journal_path(path) +
                        ", that neither you nor the archive's owner made; remove it once no "
                        "update of that user's is under way; " + std::string(unchanged_note(access)),
           kExitFailed);
    case Recovery::kFailed:
      break;
  }
  fail(program, advice + " and cannot be put back here (" + std::strerror(errno) +
                    "); run pkzip or pkunzip on it as a user who may write it and its "
                    "directory; " + std::string(unchanged_note(access)),
       kExitFailed);
}

}  // namespace

void settle_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}

void fail(std::string_view program, std::string_view message, int status) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(message.size()), message.data());
  std::exit(status);
}

void answer_help_or_version(std::string_view program, int argc, char** argv,
                            std::string_view usage, std::string_view about) {
  if (argc < 2) return;
  const std::string_view argument = argv[1];
  if (argument == "--version") {
    std::printf("%.*s (blurber) %s\n", static_cast<int>(program.size()), program.data(),
                BLURBER_VERSION);
  } else if (argument == "--help") {
    std::printf("Usage: %.*s\n%.*s", static_cast<int>(usage.size()), usage.data(),
                static_cast<int>(about.size()), about.data());
  } else {
    return;
  }
  std::exit(std::fflush(stdout) == 0 ? 0 : kExitFailed);
}

std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

time_t clamp_to_dos_range(time_t t) {
  struct tm first {};
  first.tm_year = 1980 - 1900;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  struct tm last {};
  last.tm_year = 2107 - 1900;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 58;
  last.tm_isdst = -1;
  const time_t low = mktime(&first), high = mktime(&last);
  return t < low ? low : t > high ? high : t;
}

std::string_view unchanged_note(Access access) {
  return access == Access::kUpdate ? "nothing changed" : "nothing extracted";
}

OpenArchive open_archive(std::string_view program, const std::string& name, Access access,
                         const ArchiveSourceOptions& options) {
  const bool update = access == Access::kUpdate;
  const std::string unchanged(unchanged_note(access));
  struct stat st;
  if (stat(name.c_str(), &st) != 0)
    fail(program, "cannot find archive " + name + "; " + unchanged, kExitFailed);
  if (!S_ISREG(st.st_mode)) fail(program, name + " is not a file; " + unchanged, kExitFailed);
  if (update && (st.st_mode & S_IWUSR) == 0)
    fail(program, name + " is read-only; " + unchanged, kExitFailed);
  // Through a symbolic link, the archive itself is used; the link stays.
  char real[PATH_MAX];
  if (!realpath(name.c_str(), real))
    fail(program, "cannot find archive " + name + "; " + unchanged, kExitFailed);

  OpenArchive archive;
  archive.path = real;
  const auto say_waiting = [&] {
    std::fprintf(stderr, "%.*s: %s is in use; waiting\n", static_cast<int>(program.size()),
                 program.data(), name.c_str());
  };
  for (;;) {
    archive.file = open_locked(archive.path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK, update,
                               say_waiting);
    if (!archive.file)
      fail(program, "cannot open " + name + ": " + std::strerror(errno) + "; " + unchanged,
           kExitFailed);
    if (!journal_exists(archive.path)) break;
    if (update) {
      recover(program, name, archive.path, archive.file.get(), access);
      break;
    }
    // Putting the archive back takes the exclusive lock and write access;
    // then the shared lock is taken again.
    archive.file.reset();
    UniqueFd writable = open_locked(archive.path, O_RDWR | O_NONBLOCK, true, say_waiting);
    if (writable && ::access(directory_of(archive.path).c_str(), W_OK) != 0) writable.reset();
    if (!writable)
      fail(program, name + " was left half-updated by an interrupted pkzip; run pkzip or "
                    "pkunzip on it as a user who may write it and its directory, which puts "
                    "it back; " + unchanged, kExitFailed);
    recover(program, name, archive.path, writable.get(), access);
  }
  if (update) remove_stale_temp_files(archive.path, "pkzip-new");

  if (fstat(archive.file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(program, name + " is not a file; " + unchanged, kExitFailed);
  const int fd = archive.file.get();
  archive.bytes.size = static_cast<std::uint64_t>(st.st_size);
  archive.bytes.read = [fd](std::uint64_t offset, char* data, std::size_t length) {
    const ssize_t n = pread_full(fd, data, length, offset);
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };

  zip_error_t error;
  zip_error_init(&error);
  UniqueFd own(dup(fd));
  zip_source_t* source = own ? archive_source_create(archive.path, std::move(own), options, &error)
                             : nullptr;
  archive.zip = source ? zip_open_from_source(source, update ? 0 : ZIP_RDONLY, &error) : nullptr;
  if (!archive.zip) {
    if (source) zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(program, "cannot open " + name + ": " + why + "; " + unchanged, kExitFailed);
  }
  zip_error_fini(&error);

  std::string why = read_layout(archive.bytes, archive.layout);
  if (why.empty()) {
    // Both readers must see the same members, or a check of ours would
    // speak of other members than libzip writes.
    const auto count = static_cast<std::size_t>(zip_get_num_entries(archive.zip, 0));
    bool same = count == archive.layout.members.size();
    for (std::size_t i = 0; same && i < count; ++i) {
      const char* member = zip_get_name(archive.zip, i, ZIP_FL_ENC_RAW);
      same = member && archive.layout.members[i].name == member;
    }
    if (!same) why = "its end records can be read in more than one way";
  }
  if (!why.empty()) {
    zip_discard(archive.zip);
    fail(program, "cannot open " + name + ": " + why + "; " + unchanged, kExitFailed);
  }
  return archive;
}
