// pkzip: puts files into an existing ZIP archive, each in place of every
// member of the same name in any letter case.
//
//   pkzip [-a] [-k] zipfile file...
//
// -a adds (the default), -k keeps the archive's modification time.  The
// update is planned from our own reading of the archive (update_plan.h):
// only what follows the first member that goes is written again, after a
// check of every byte of it, and every other byte stays as it is.  How it
// is written so that a failure or a crash leaves the old archive or the new
// one is in update.h and journal.h.  One pkzip at a time works on an
// archive: a second waits for the first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <ctime>
#include <string>
#include <vector>

#include "archivers/dos_time.h"
#include "archivers/failure.h"
#include "archivers/open_archive.h"
#include "archivers/program.h"
#include "archivers/archive_names.h"
#include "archivers/update.h"
#include "services/dos_names.h"
#include "services/paths.h"
#include "services/shown_text.h"

namespace {

constexpr std::string_view kProgram = "pkzip";
constexpr std::string_view kUsage = "pkzip [-a] [-k] [-n] zipfile file...";

struct Options {
  bool keep_time = false;
  bool follow_links = true;  // -n: an archive that is a symbolic link is refused
  std::string archive;
  std::vector<std::string> files;
};

std::optional<Failure> parse_arguments(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    for (const char* letter = argv[i] + 1; *letter; ++letter) {
      if (*letter == 'a' || *letter == 'A') continue;
      if (*letter == 'k' || *letter == 'K') {
        options.keep_time = true;
        continue;
      }
      if (*letter == 'n' || *letter == 'N') {
        options.follow_links = false;
        continue;
      }
      return Failure{std::string("unknown option -") + *letter + "; usage: " + std::string(kUsage),
                     kExitUsage};
    }
  }
  if (argc - i < 2) return Failure{"usage: " + std::string(kUsage), kExitUsage};
  options.archive = argv[i++];
  for (; i < argc; ++i) options.files.push_back(argv[i]);
  return std::nullopt;
}

// The file `file` as a new member: its name without its directory, its
// contents and its time.
std::optional<Failure> read_new_member(const std::string& file, NewMember& member) {
  const std::string found = find_as_dos(file);
  UniqueFd fd(open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{"cannot find file " + shown_name(file) + "; nothing changed"};
  member.name = std::string(base_name(file));
  member.mtime = clamp_to_dos_range(st.st_mtime);
  member.data.resize(static_cast<std::size_t>(st.st_size));
  const ssize_t n = pread_full(fd.get(), member.data.data(), member.data.size(), 0);
  if (n != static_cast<ssize_t>(member.data.size()))
    return Failure{"cannot read " + shown_name(file) + ": " + std::strerror(n < 0 ? errno : EIO) +
                   "; nothing changed"};
  return std::nullopt;
}

std::string reason(const StepFailure& f) { return f.what + ": " + std::strerror(f.error); }

// What an update that did not end kUpdated did, as a failure.
Failure update_failure(const std::string& shown, const UpdateResult& result) {
  switch (result.outcome) {
    case Outcome::kUpdatedNotSynced:
      return {shown + " was updated, but the update may not be on disk yet: " + reason(result.failure),
              kExitNotSynced};
    case Outcome::kLeftForRecovery:
      return {"cannot update " + shown + ": " + reason(result.failure) +
                  "; putting its old end back failed too (" + reason(result.rollback) +
                  "): its journal " + shown_name(result.journal) +
                  " keeps it, and the next pkzip or pkunzip on it puts it back",
              kExitLeftForRecovery};
    case Outcome::kUpdated:
    case Outcome::kUnchanged:
      break;
  }
  return {"cannot update " + shown + ": " + reason(result.failure) + "; the archive is unchanged"};
}

// The update that the command line asks for.
std::optional<Failure> run(int argc, char** argv) {
  Options options;
  if (auto failure = parse_arguments(argc, argv, options)) return failure;
  const std::string path = archive_path(options.archive);
  // As a message shows it, only when one does.
  const auto shown = [&path] { return shown_name(path); };

  std::vector<NewMember> members(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i)
    if (auto failure = read_new_member(options.files[i], members[i])) return failure;

  std::vector<std::string_view> names;
  for (const NewMember& m : members) names.push_back(m.name);
  OpenArchive opened;
  if (auto failure = open_archive(kProgram, path, Access::kUpdate, opened, options.follow_links, &names))
    return failure;
  UpdatePlan plan;
  if (std::string why = plan_update(opened.bytes, opened.layout, members, plan); !why.empty())
    return Failure{"cannot update " + shown() + ": " + why};

  UpdateOptions update_options;
  update_options.keep_modification_time = options.keep_time;
  const UpdateResult result =
      apply_update(system_file_ops(), opened.path, opened.file.get(), plan, update_options);
  if (result.outcome != Outcome::kUpdated) return update_failure(shown(), result);
  if (!result.warning.empty())
    std::fprintf(stderr, "pkzip: %s was updated, but %s\n", shown().c_str(), result.warning.c_str());
  return std::nullopt;
}

// pkzip's work, after --help and --version.
int work(int argc, char** argv) {
  signal(SIGXFSZ, SIG_IGN);  // a file size limit is then a write error, cleaned up
  // Past the update's commit point the fatal signals are held: the status
  // is then the outcome's, and the program ends with it.
  if (auto failure = run(argc, argv)) return report(kProgram, *failure);
  return kExitDone;
}

constexpr Archiver kPkzip = {
    kProgram, kUsage,
    "Puts each file into the existing ZIP archive zipfile, under its name\n"
    "without its directory, in place of every member of that name in any\n"
    "letter case.  \".ZIP\" is added to zipfile unless it has it.\n"
    "  -a  add the files (the default)\n"
    "  -k  keep the archive's modification time\n"
    "  -n  refuse an archive that is a symbolic link, and follow none\n"
    "See pkzip(1).\n",
    work};

}  // namespace

int main(int argc, char** argv) { return run_archiver(kPkzip, argc, argv); }
