// pkzip: puts files into an existing ZIP archive, each in place of every
// member of the same name in any letter case.
//
//   pkzip [-a] [-k] zipfile file...
//
// -a adds (the default), -k keeps the archive's modification time.  The
// archive is rewritten to a new file that replaces the old one only when it
// is whole (see archive_source.h), so a failure leaves the old archive as it
// was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "archivers/archive_file.h"
#include "archivers/archive_names.h"
#include "services/dos_names.h"

namespace {

constexpr std::string_view kProgram = "pkzip";
constexpr zip_uint32_t kDosArchiveAttribute = 0x20;

struct Options {
  bool keep_time = false;
  std::string archive;
  std::vector<std::string> files;
};

Options parse_arguments(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    for (const char* letter = argv[i] + 1; *letter; ++letter) {
      if (*letter == 'a' || *letter == 'A') continue;
      if (*letter == 'k' || *letter == 'K') {
        options.keep_time = true;
        continue;
      }
      fail(kProgram, std::string("unknown option -") + *letter +
                         "; usage: pkzip [-a] [-k] zipfile file...", kExitUsage);
    }
  }
  if (argc - i < 2) fail(kProgram, "usage: pkzip [-a] [-k] zipfile file...", kExitUsage);
  options.archive = argv[i++];
  for (; i < argc; ++i) options.files.push_back(argv[i]);
  return options;
}

// Removes every member named `name` in any letter case.
void delete_members_named(zip_t* archive, std::string_view name) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* member = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (member && equal_ignoring_case(member, name))
      zip_delete(archive, static_cast<zip_uint64_t>(i));
  }
}

}  // namespace

int main(int argc, char** argv) {
  settle_time_zone();
  const Options options = parse_arguments(argc, argv);
  const std::string path = archive_path(options.archive);

  struct stat before;
  if (stat(path.c_str(), &before) != 0)
    fail(kProgram, "cannot find archive " + path + "; nothing changed", kExitFailed);
  if (!S_ISREG(before.st_mode))
    fail(kProgram, path + " is not a file; nothing changed", kExitFailed);
  if ((before.st_mode & S_IWUSR) == 0)
    fail(kProgram, path + " is read-only; nothing changed", kExitFailed);
  // Through a symbolic link, the archive itself is rewritten; the link stays.
  char target[PATH_MAX];
  if (!realpath(path.c_str(), target))
    fail(kProgram, "cannot find archive " + path + "; nothing changed", kExitFailed);

  std::vector<std::string> sources;
  for (const std::string& file : options.files) {
    std::string found = find_as_dos(file);
    struct stat st;
    if (stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      fail(kProgram, "cannot find file " + file + "; nothing changed", kExitFailed);
    sources.push_back(std::move(found));
  }

  ArchiveSourceOptions source_options;
  source_options.keep_modification_time = options.keep_time;
  zip_t* archive = open_archive(kProgram, target, 0, source_options);
  for (std::size_t f = 0; f < options.files.size(); ++f) {
    const std::string member(base_name(options.files[f]));
    delete_members_named(archive, member);
    zip_source_t* source = zip_source_file(archive, sources[f].c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, member.c_str(), source, 0) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      fail(kProgram, "cannot add " + options.files[f] + ": " + why + "; nothing changed",
           kExitFailed);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, ZIP_CM_DEFAULT, 0);
    zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, kDosArchiveAttribute);
  }
  if (zip_close(archive) != 0) {
    const std::string why = zip_strerror(archive);
    zip_discard(archive);
    fail(kProgram, "cannot write " + path + ": " + why + "; the archive is unchanged",
         kExitFailed);
  }
  return 0;
}
