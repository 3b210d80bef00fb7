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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archivers/exit_status.h"
#include "archivers/failure.h"
#include "archivers/open_archive.h"
#include "archivers/program.h"
#include "archivers/member_reader.h"
#include "archivers/archive_names.h"
#include "services/dos_names.h"
#include "services/paths.h"
#include "archivers/temp_file.h"
#include "services/shown_text.h"
#include "services/unique_fd.h"

namespace {

constexpr std::string_view kProgram = "pkunzip";
constexpr std::string_view kUsage = "pkunzip zipfile file...";

// Writes member `index` to a new file `out_name`, read whole by the one
// member reader (member_reader.h) that blurber's file-area modes use too;
// an error message, or "" when the file is whole.
std::string extract(const OpenArchive& opened, std::size_t index, const std::string& out_name) {
  if (std::string why = why_unreadable(opened.bytes, opened.layout, index); !why.empty())
    return why;
  struct stat existing;
  if (lstat(out_name.c_str(), &existing) == 0) return out_name + " exists and was not overwritten";

  TempFile out(out_name, "pkunzip-new");
  if (!out.valid()) return "cannot create a file in the current directory";
  auto discard = [&](std::string why) {
    out.discard();
    return why;
  };
  // Nothing is written that cannot be written whole.
  const std::uint64_t size = opened.layout.members[index].uncompressed_size();
  struct statvfs space;
  if (fstatvfs(out.fd(), &space) == 0) {
    const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
    if (size > free_bytes)
      return discard("the member holds " + std::to_string(size) + " bytes and only " +
                     std::to_string(free_bytes) + " are free here");
  }
  // Streamed to the file as it is read; data past the size the directory
  // gives is never written.
  const std::string why = read_member(
      opened.bytes, opened.layout, index, UINT64_MAX, [&](const char* data, std::size_t n) {
        return write_all(out.fd(), data, n) ? std::string() : "cannot write " + out_name;
      });
  if (!why.empty()) return discard(why);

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
    const std::string why = extract(opened, static_cast<std::size_t>(index), out_name);
    if (!why.empty()) {
      std::fprintf(stderr, "pkunzip: %s: %s; nothing extracted\n", shown_name(out_name).c_str(),
                   why.c_str());
      status = kExitMemberFailed;
    }
  }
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
