// pkzip: puts files into an existing ZIP archive, each in place of every
// member of the same name in any letter case.
//
//   pkzip [-a] [-k] zipfile file...
//
// -a adds (the default), -k keeps the archive's modification time.  Only
// what follows the first member that goes is written again, after a check
// of every byte of it (archive_layout.h); how it is written so that a
// failure or a crash leaves the old archive is in archive_source.h.  One
// pkzip at a time works on an archive: a second waits for the first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archivers/archive_file.h"
#include "archivers/archive_names.h"
#include "services/dos_names.h"

namespace {

constexpr std::string_view kProgram = "pkzip";
constexpr std::string_view kUsage = "pkzip [-a] [-k] zipfile file...";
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
      fail(kProgram, std::string("unknown option -") + *letter + "; usage: " + std::string(kUsage),
           kExitUsage);
    }
  }
  if (argc - i < 2) fail(kProgram, "usage: " + std::string(kUsage), kExitUsage);
  options.archive = argv[i++];
  for (; i < argc; ++i) options.files.push_back(argv[i]);
  return options;
}

// Removes every member named `name` in any letter case; false when libzip
// refuses one.
bool delete_members_named(zip_t* archive, std::string_view name) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* member = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (member && equal_ignoring_case(member, name) &&
        zip_delete(archive, static_cast<zip_uint64_t>(i)) != 0)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  answer_help_or_version(kProgram, argc, argv, kUsage,
                         "Puts each file into the existing ZIP archive zipfile, under its name\n"
                         "without its directory, in place of every member of that name in any\n"
                         "letter case.  \".ZIP\" is added to zipfile unless it has it.\n"
                         "  -a  add the files (the default)\n"
                         "  -k  keep the archive's modification time\n"
                         "See pkzip(1).\n");
  settle_time_zone();
  signal(SIGXFSZ, SIG_IGN);  // a file size limit is then a write error, cleaned up
  const Options options = parse_arguments(argc, argv);
  const std::string path = archive_path(options.archive);

  std::vector<std::string> sources;
  std::vector<time_t> times;
  for (const std::string& file : options.files) {
    std::string found = find_as_dos(file);
    struct stat st;
    if (stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      fail(kProgram, "cannot find file " + file + "; nothing changed", kExitFailed);
    sources.push_back(std::move(found));
    times.push_back(clamp_to_dos_range(st.st_mtime));
  }

  ArchiveSourceOptions source_options;
  source_options.keep_modification_time = options.keep_time;
  OpenArchive opened = open_archive(kProgram, path, Access::kUpdate, source_options);
  zip_t* archive = opened.zip;

  // The update rewrites the archive from the first member that goes (or
  // the end of the last one): check all of that before anything changes.
  const ArchiveLayout& layout = opened.layout;
  std::vector<bool> going(layout.members.size(), false);
  for (const std::string& file : options.files)
    for (std::size_t i = 0; i < layout.members.size(); ++i)
      if (equal_ignoring_case(layout.members[i].name, base_name(file))) going[i] = true;
  std::uint64_t from = 0;
  std::string why = rewrite_offset(opened.bytes, layout, going, from);
  if (why.empty()) why = check_rewrite(opened.bytes, layout, from);
  else why += "; not changed";
  if (!why.empty()) {
    zip_discard(archive);
    fail(kProgram, "cannot update " + path + ": " + why, kExitFailed);
  }
  source_options.checked_from = from;

  for (std::size_t f = 0; f < options.files.size(); ++f) {
    const std::string member(base_name(options.files[f]));
    zip_source_t* source = nullptr;
    zip_int64_t index = -1;
    if (delete_members_named(archive, member)) {
      source = zip_source_file(archive, sources[f].c_str(), 0, -1);
      index = source ? zip_file_add(archive, member.c_str(), source, 0) : -1;
    }
    if (index < 0) {
      if (source) zip_source_free(source);
      const std::string reason = zip_strerror(archive);
      zip_discard(archive);
      fail(kProgram, "cannot add " + options.files[f] + ": " + reason + "; nothing changed",
           kExitFailed);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, ZIP_CM_DEFAULT, 0);
    zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, kDosArchiveAttribute);
    // libzip 1.7.3 wraps years past 2107 into the 1980s: give it one in range.
    zip_file_set_mtime(archive, at, times[f], 0);
  }
  if (zip_close(archive) != 0) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    fail(kProgram, "cannot write " + path + ": " + reason + "; the archive is unchanged",
         kExitFailed);
  }
  return 0;
}
