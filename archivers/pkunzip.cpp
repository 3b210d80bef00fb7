// pkunzip: takes members out of a ZIP archive into the current directory.
//
//   pkunzip zipfile file...
//
// Each named member is found with letter case ignored, one of the whole
// name first, else with its directory ignored, and written under the name
// given.  A file already there is never overwritten, a member larger than
// the free space is not begun, and a member that fails its checks (local
// header, CRC, size, method) leaves no file.  pkunzip reads under a shared lock, so it never sees an
// archive that pkzip is in the middle of updating.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archivers/exit_status.h"
#include "archivers/failure.h"
#include "archivers/open_archive.h"
#include "archivers/program.h"
#include "archivers/zip_view.h"
#include "archivers/archive_names.h"
#include "services/dos_names.h"
#include "services/paths.h"
#include "archivers/temp_file.h"
#include "services/shown_text.h"
#include "services/unique_fd.h"

namespace {

constexpr std::string_view kProgram = "pkunzip";
constexpr std::string_view kUsage = "pkunzip zipfile file...";

// Writes member `index` to a new file `out_name`; an error message, or ""
// when the file is whole.
std::string extract(const OpenArchive& opened, zip_uint64_t index, const std::string& out_name) {
  zip_t* archive = opened.zip;
  std::uint64_t end = 0;
  if (std::string why = check_member(opened.bytes, opened.layout, index, end); !why.empty())
    return why;
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return zip_strerror(archive);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return "the member is encrypted";
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return "the member's compression method is not supported";
  struct stat existing;
  if (lstat(out_name.c_str(), &existing) == 0) return out_name + " exists and was not overwritten";

  if (!(st.valid & ZIP_STAT_SIZE)) return "the member's size is not known";

  TempFile out(out_name, "pkunzip-new");
  if (!out.valid()) return "cannot create a file in the current directory";
  auto discard = [&](std::string why) {
    out.discard();
    return why;
  };
  // Nothing is written that cannot be written whole.
  struct statvfs space;
  if (fstatvfs(out.fd(), &space) == 0) {
    const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
    if (st.size > free_bytes)
      return discard("the member holds " + std::to_string(st.size) + " bytes and only " +
                     std::to_string(free_bytes) + " are free here");
  }

  zip_file_t* member = zip_fopen_index(archive, index, 0);
  if (!member) return discard(zip_strerror(archive));
  char buffer[65536];
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member, buffer, sizeof buffer);
    if (n < 0) {
      std::string why = zip_file_strerror(member);
      zip_fclose(member);
      return discard(why);
    }
    if (n == 0) break;
    // Data past the size the directory gives is never written.
    if (static_cast<zip_uint64_t>(n) > st.size - total) {
      zip_fclose(member);
      return discard("the member holds more than the " + std::to_string(st.size) +
                     " bytes its directory gives");
    }
    if (!write_all(out.fd(), buffer, static_cast<std::size_t>(n))) {
      zip_fclose(member);
      return discard("cannot write " + out_name);
    }
    total += static_cast<zip_uint64_t>(n);
  }
  if (int code = zip_fclose(member); code != 0) return discard(zip_message(code));
  if ((st.valid & ZIP_STAT_SIZE) && total != st.size) return discard("the member is cut short");

  const mode_t mask = umask(0);
  umask(mask);
  fchmod(out.fd(), 0666 & ~mask);
  if (!out.close()) return discard("cannot write " + out_name);
  if (!out.link_as_target()) return discard("cannot create " + out_name);
  return "";
}

// Takes each named member out; the exit status.
int extract_all(int argc, char** argv) {
  const std::string path = archive_path(argv[1]);
  OpenArchive opened;
  if (auto failure = open_archive(kProgram, path, Access::kRead, opened))
    return report(kProgram, *failure);
  if (auto failure = open_in_libzip(opened)) return report(kProgram, *failure);

  int status = kExitDone;
  for (int i = 2; i < argc; ++i) {
    const std::string out_name(base_name(argv[i]));
    const long index = find_member(opened.layout, out_name);
    if (index < 0) {
      std::printf("pkunzip: no member %s in %s\n", shown_name(out_name).c_str(),
                  shown_name(path).c_str());
      if (status == kExitDone) status = kExitMissing;
      continue;
    }
    const std::string why = extract(opened, static_cast<zip_uint64_t>(index), out_name);
    if (!why.empty()) {
      std::fprintf(stderr, "pkunzip: %s: %s; nothing extracted\n", shown_name(out_name).c_str(),
                   why.c_str());
      status = kExitMemberFailed;
    }
  }
  zip_discard(opened.zip);
  return status;
}

// pkunzip's work, after --help and --version.
int work(int argc, char** argv) {
  settle_time_zone();
  if (argc < 3) return report(kProgram, {"usage: " + std::string(kUsage), kExitUsage});
  return extract_all(argc, argv);
}

constexpr Archiver kPkunzip = {
    kProgram, kUsage,
    "Takes each named member out of the ZIP archive zipfile into the current\n"
    "directory, its letter case and directory ignored.  A file already there\n"
    "is never overwritten.  \".ZIP\" is added to zipfile unless it has it.\n"
    "See pkunzip(1).\n",
    work};

}  // namespace

int main(int argc, char** argv) { return run_archiver(kPkunzip, argc, argv); }
