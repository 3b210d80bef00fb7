#include "workflow/archiver_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "archivers/dos_time.h"
#include "archivers/member_start.h"
#include "archivers/shared_syncs.h"
#include "archivers/update_archive.h"
#include "services/command.h"
#include "services/console.h"
#include "services/dos_names.h"
#include "services/job_pool.h"
#include "services/paths.h"
#include "services/scratch_dirs.h"
#include "services/fatal_signals.h"
#include "services/directory_lock.h"
#include "services/shown_text.h"
#include "workflow/area_names.h"
#include "workflow/file_id_diz.h"

extern char** environ;

namespace {

// "<program> <name> desc.sdi >nul" into `field`, the name quoted for the
// shell where it needs it.
bool build_command(CommandField& field, std::string_view program, std::string_view name) {
  return field.assign(program) && field.append(shell_word(name)) &&
         field.append(" desc.sdi >nul");
}

}  // namespace

bool build_add_command(CommandField& field, std::string_view typed_name) {
  return build_command(field, "pkzip -a -k ", typed_name);
}

bool build_extract_command(CommandField& field, std::string_view archive_name) {
  return build_command(field, "pkunzip ", archive_name);
}

std::string archiver_reason(std::string_view program, std::string_view errors, int status,
                            int start_error) {
  if (status < 0) {
    std::string reason = command_interpreter(environ) + ": cannot be run";
    if (start_error != 0) reason += std::string(": ") + std::strerror(start_error);
    return reason;
  }
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
    errors.remove_suffix(1);
  std::string_view last = errors.substr(errors.rfind('\n') + 1);  // npos + 1 is 0
  const std::string prefix = std::string(program) + ": ";
  if (status == kNotFound || status == kNotExecutable) {
    // The interpreter's words for the program, after its name ("sh: 1:
    // pkzip: not found"), or those of the loader that could not start it.
    const std::size_t named = last.find(prefix);
    std::string why(named == std::string_view::npos ? std::string_view{}
                                                    : last.substr(named + prefix.size()));
    if (why.empty()) why = status == kNotFound ? "not found" : "it cannot be executed";
    return prefix + "cannot be run: " + why;
  }
  if (status > 128 && status < 128 + NSIG) {
    // Whatever it said before, a signal ended it (or its interpreter).
    const int sig = status - 128;
    return std::string(program) + " was ended by signal " + std::to_string(sig) + " (" +
           strsignal(sig) + ")";
  }
  if (last.empty()) return std::string(program) + " ended with status " + std::to_string(status);
  if (last.substr(0, prefix.size()) == prefix) last.remove_prefix(prefix.size());
  return std::string(last);
}

void lock_directory(UniqueFd& lock) {
  lock = lock_current_directory([] {
    std::fputs("blurber: another blurber is running in this directory; waiting\n", stderr);
  });
}

std::optional<CallFailure> claim_directory(UniqueFd& lock) {
  lock_directory(lock);
  if (remove_file("desc.sdi")) return std::nullopt;
  const int why = errno;
  if (!file_present("desc.sdi")) return std::nullopt;
  return CallFailure{Trouble::cannot_open_description,
                     std::string("one left in this directory cannot be removed: ") +
                         std::strerror(why)};
}

namespace {

// Runs an archiver's `command` (run_command), the archiver in the
// interpreter's place, with the terminal as the user had it; `start_error`
// gets errno as the run left it.
int run_archiver(std::string_view command, std::string* errors, int& start_error) {
  KeyboardAsFound terminal;
  const int status = run_command(command, errors, Runs::in_interpreters_place);
  start_error = errno;
  return status;
}

// pkunzip's reason for leaving the member desc.sdi where it is, from what
// it wrote and its status, without the member's name in front: the reason
// line names desc.sdi itself.
std::string member_reason(std::string_view errors, int status) {
  std::string why = archiver_reason("pkunzip", errors, status);
  static constexpr std::string_view kNamed = "desc.sdi: ";
  if (std::string_view(why).substr(0, kNamed.size()) == kNamed) why.erase(0, kNamed.size());
  return why;
}

// Whether the desc.sdi of archive `path`, read in place as pkunzip reads
// it, fails its checks: then no reader can take it out, and the archive
// counts as without a description, as the file-area modes count it.
bool description_fails_checks(const std::string& path) {
  const ArchiveStarts starts = read_archive_starts(path, {"desc.sdi"}, kMemberStartLimit);
  return starts.why.empty() && starts.members[0].present && !starts.members[0].why.empty();
}

}  // namespace

Taken take_description(std::string_view extract_command, const std::string& path) {
  Taken taken;
  // A desc.sdi of ours that the extract command leaves goes when a signal
  // ends the run; one of another user never does.
  taken.slot = remove_on_fatal_signal("desc.sdi", RemoveIf::ours);
  std::string errors;
  int start_error = 0;
  const int status = run_archiver(extract_command, &errors, start_error);
  if (status != 0 && status != kExitMissing && status != kExitMemberFailed) {
    forget_on_fatal_signal(taken.slot);
    taken.slot = -1;
    taken.failure = CallFailure{Trouble::cannot_open_archive,
                                archiver_reason("pkunzip", errors, status, start_error)};
    return taken;
  }
  const OwnFileLine found = read_own_first_line("desc.sdi", kMaxDescription);
  if (found.kind != OwnFile::ours) {
    forget_on_fatal_signal(taken.slot);
    taken.slot = -1;
  }
  if (found.kind == OwnFile::foreign) {
    taken.failure = CallFailure{Trouble::cannot_open_description,
                                "one that blurber did not make is there (its owner's uid is " +
                                    std::to_string(found.owner) +
                                    "); it was left as it is and nothing was changed"};
    return taken;
  }
  if (found.kind == OwnFile::ours) {
    taken.line = found.line;
    taken.file = found.id;
  } else if (status == kExitMemberFailed) {
    // The archive holds a desc.sdi that pkunzip did not take out: one
    // that no reader takes out is none, one that this directory could not
    // take (a full disk) is a description the user would replace unseen.
    if (!description_fails_checks(path)) {
      taken.failure = CallFailure{Trouble::cannot_open_description,
                                  "the archive holds one that pkunzip could not take out: " +
                                      member_reason(errors, status)};
      return taken;
    }
    taken.damaged = member_reason(errors, status);
    return taken;
  } else if (status == kExitDone) {
    taken.failure = CallFailure{Trouble::cannot_open_description,
                                "pkunzip took the archive's out, but it is not here; nothing "
                                "was changed"};
    return taken;
  }
  taken.words = errors;
  return taken;
}

std::optional<CallFailure> drop_taken(Taken& taken) {
  if (!taken.line) return std::nullopt;
  const bool removed = remove_own_file("desc.sdi", taken.file);
  const int why = errno;
  forget_on_fatal_signal(taken.slot);
  taken.slot = -1;
  taken.line.reset();
  if (removed || why != EEXIST) return std::nullopt;
  return CallFailure{Trouble::cannot_open_description,
                     "another file took the name of the one blurber extracted; it was left as "
                     "it is and nothing was changed"};
}

namespace {

// A store that failed before pkzip ran: desc.sdi could not be made, for
// the reason write_description's `result` and `error` give.
Stored not_stored(WriteResult result, int error) {
  Stored stored;
  std::string why = result == WriteResult::not_written
                        ? std::string("writing desc.sdi failed: ") + std::strerror(error)
                    : error == EEXIST
                        ? "a desc.sdi that blurber did not make is in this directory; it was left "
                          "as it is"
                        : std::string("cannot create desc.sdi: ") + std::strerror(error);
  stored.failure = CallFailure{Trouble::cannot_open_description, std::move(why)};
  stored.after.outcome = StoreOutcome::unchanged;
  stored.after.words = "the archive was not changed";
  return stored;
}

// What became of a store whose add command ended with `status`, having
// written `errors` (errno `start_error` when nothing ran).
Stored judged(int status, const std::string& errors, int start_error, const std::string& path,
              std::string_view text, const std::optional<std::string>& before) {
  Stored stored;
  if (status == 0) {
    stored.after.outcome = StoreOutcome::stored;
    stored.words = errors;
    return stored;
  }
  stored.failure = CallFailure{Trouble::cannot_add,
                               archiver_reason("pkzip", errors, status, start_error)};
  stored.after = after_failed_store(path, status, text, before);
  return stored;
}

}  // namespace

Stored store_description(std::string_view add_command, const std::string& path,
                         std::string_view text, const std::optional<std::string>& before) {
  // Registered before the file exists, so no signal falls between; a
  // desc.sdi of another user is never removed.
  const int slot = remove_on_fatal_signal("desc.sdi", RemoveIf::ours);
  FileId written;
  if (const WriteResult result = write_description("desc.sdi", text, &written);
      result != WriteResult::written) {
    const int error = errno;
    forget_on_fatal_signal(slot);
    return not_stored(result, error);
  }
  std::string errors;
  int start_error = 0;
  const int status = run_archiver(add_command, &errors, start_error);
  remove_own_file("desc.sdi", written);
  forget_on_fatal_signal(slot);
  return judged(status, errors, start_error, path, text, before);
}

namespace {

// The desc.sdi member that holds `text`, as pkzip makes it from the file
// that write_description writes: MS-DOS text mode, dated `mtime`.
NewMember description_member(std::string_view text, time_t mtime) {
  NewMember member;
  member.name = "desc.sdi";
  member.data = dos_line_ends(text);
  member.mtime = mtime;
  return member;
}

// Reads archive `path` again after an update that says it stored `text`,
// so that only a description found there counts: else the failure, and
// what the archive holds now.
void read_back(const std::string& path, std::string_view text,
               const std::optional<std::string>& before, Stored& stored) {
  std::vector<ArchiveContents> contents;
  read_archives({path}, false, contents, true);  // a name from the list, checked
  if (contents[0].read && contents[0].description && *contents[0].description == text) return;
  stored.after.outcome = StoreOutcome::not_known;
  stored.after.read = contents[0].read;
  stored.after.now = contents[0].description;
  std::string why = "the description read back from the archive is not the one stored";
  if (!contents[0].read) {
    why = "the archive cannot be read back: " + contents[0].why;
    stored.after.words = "what became of the archive is not known";
  } else if (contents[0].description == before) {
    stored.after.outcome = StoreOutcome::unchanged;
    stored.after.words = "the archive was not changed";
  } else {
    stored.after.words = "it holds neither its old description nor the new one";
  }
  stored.failure = CallFailure{Trouble::cannot_add, std::move(why)};
}

// One job of store_descriptions: the update in this thread, as pkzip -a -k
// -n would make it with a desc.sdi dated `mtime`, its syncs shared through
// `syncs` (none: its own), and the description read back.
Stored store_in_process(const StoreJob& job, time_t mtime, SharedSyncs* syncs) {
  Stored stored;
  std::optional<SharedSyncOps> shared;
  ArchiveUpdateOptions options;
  if (syncs) options.ops = &shared.emplace(*syncs);
  options.keep_time = true;
  options.follow_links = false;  // a name checked as no link is never followed
  std::string notes;
  options.notes = &notes;
  const std::optional<Failure> failure =
      update_archive("blurber", job.path, {description_member(job.text, mtime)}, options);
  stored.words = std::move(notes);
  if (failure) {
    stored.failure = CallFailure{Trouble::cannot_add, failure->message};
    stored.after = after_failed_store(job.path, failure->status, job.text, job.before);
  } else {
    stored.after.outcome = StoreOutcome::stored;
  }
  if (stored.after.outcome == StoreOutcome::stored) read_back(job.path, job.text, job.before, stored);
  return stored;
}

}  // namespace

int store_descriptions(const std::vector<StoreJob>& jobs, std::size_t width,
                       const std::function<void(std::size_t, const Stored&)>& done) {
  // The places for description files that a killed run of an earlier
  // version left, under the directory's lock.
  if (!jobs.empty()) remove_stale_scratch_dirs();
  // shown_name takes the locale on its first call: here, before any thread.
  (void)shown_name("");
  // Every desc.sdi dated the run's start, as one written then would be:
  // the time zone is read once, here.
  const time_t mtime = clamp_to_dos_range(std::time(nullptr));
  // The updates' syncs are shared: opened before any of them writes, the
  // area's directory is told of every write of theirs that fails.  One
  // update at a time has no one to share with, and makes its own, which
  // wait for no other program's writes as a sync of the file system does;
  // so does each update on a file system whose sync may not stand for its
  // files' own, or under a kernel whose syncfs tells of no lost write.
  UniqueFd area(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  SharedSyncs syncs(system_file_ops(), area.get());
  const bool side_by_side = std::min(width, jobs.size()) > 1;
  SharedSyncs* shared = side_by_side && syncs_may_be_shared(area.get()) ? &syncs : nullptr;
  std::vector<Stored> stored(jobs.size());
  return run_jobs_in_order(
      jobs.size(), width,
      [&](std::size_t n) { stored[n] = store_in_process(jobs[n], mtime, shared); },
      [&](std::size_t n) { done(n, stored[n]); });
}

AfterStore after_failed_store(const std::string& path, int status, std::string_view wanted,
                              const std::optional<std::string>& before) {
  AfterStore after;
  // pkzip's own statuses say what became of the archive; only an end by a
  // signal, or a status of another's, leaves it to be read again.
  if (status < 0 || status == kNotFound || status == kNotExecutable || status == kExitFailed ||
      status == kExitLeftForRecovery || status == kExitUsage) {
    after.outcome = StoreOutcome::unchanged;
    after.words = status == kExitLeftForRecovery
                      ? "the archive is as it was once the next pkzip or pkunzip puts it back"
                      : "the archive was not changed";
    return after;
  }
  if (status == kExitNotSynced) {
    after.outcome = StoreOutcome::stored;
    after.words = "the archive holds the new description, but it may not be on disk yet";
    return after;
  }
  std::vector<ArchiveContents> contents;
  read_archives({path}, false, contents, true);  // a name from the list, checked
  static constexpr std::string_view kNotKnown = "what became of the archive is not known: ";
  if (!contents[0].read) {
    after.words = std::string(kNotKnown) + "reading it again failed: " + contents[0].why;
    return after;
  }
  after.read = true;
  after.now = contents[0].description;
  if (after.now && *after.now == wanted) {
    after.outcome = StoreOutcome::stored;
    after.words = "the archive holds the new description all the same";
  } else if (after.now == before) {
    after.outcome = StoreOutcome::unchanged;
    after.words = "the archive was not changed";
  } else {
    after.words = std::string(kNotKnown) + "it holds neither its old description nor the new one";
  }
  return after;
}

void read_archives(const std::vector<std::string>& paths, bool with_diz,
                   std::vector<ArchiveContents>& contents, bool cp437_names) {
  contents.assign(paths.size(), {});
  std::vector<std::string> members = {"desc.sdi"};
  if (with_diz) members.push_back("file_id.diz");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ArchiveContents& found = contents[i];
    found.why = why_not_readable(paths[i], cp437_names);
    if (!found.why.empty()) continue;
    const ArchiveStarts starts = read_archive_starts(paths[i], members, kMemberStartLimit);
    found.passed = shown_in_message(starts.note);
    if (!starts.why.empty()) {
      found.why = shown_in_message(starts.why);
      if (!found.passed.empty()) found.why += "; " + found.passed;
      found.left_for_recovery = starts.left_for_recovery;
      continue;
    }
    // A member that is not there, or fails its checks, is no description.
    found.read = true;
    found.size = starts.size;
    found.mtime = starts.mtime;
    const MemberStart& description = starts.members[0];
    if (description.present && !description.why.empty())
      found.note = shown_in_message("desc.sdi: " + description.why);
    if (description.present && description.why.empty()) {
      std::string line = first_text_line(description.bytes, kMaxDescription);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      found.description = std::move(line);
    }
    if (with_diz && starts.members[1].present && starts.members[1].why.empty())
      found.diz_lines = diz_lines(starts.members[1].bytes);
  }
}
