// The workflow's one door to the archivers.  Here and nowhere else: the
// command lines (the interpreter's conventions: the name quoted as one
// word, ">nul", the fixed fields they fit), taking a description out of an
// archive with pkunzip, storing one with pkzip, what their statuses and
// words say, and the description file desc.sdi that carries the text
// between them; and, for the file-area modes, the reading of many archives
// in place, by the archivers' own rules, that writes nothing.  Each call
// gives its result as a value; the interactive stages and both file-area
// modes use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/exit_status.h"  // what pkzip and pkunzip say by their status
#include "services/description.h"
#include "services/description_file.h"
#include "services/files.h"
#include "services/unique_fd.h"
#include "workflow/failure.h"
#include "workflow/text_field.h"

// --- Command lines ---

// The width of a command line field, wide enough for the worst quoting of
// a 53-character name (every byte a quote, each one written '\'' inside
// the quotes): 12 + 2 + 4 x 53 + 14 = 240 for the add command, the same
// for the extract command with its ".ZIP".
using CommandField = TextField<256>;

// "pkzip -a -k NAME desc.sdi >nul" into `field`, NAME as typed; false, with
// nothing past the field's width, when it does not fit.
bool build_add_command(CommandField& field, std::string_view typed_name);
// "pkunzip NAME desc.sdi >nul" into `field`, NAME the archive name.
bool build_extract_command(CommandField& field, std::string_view archive_name);

// The exit statuses of the POSIX shell for a program it did not find, or
// found and could not execute.
constexpr int kNotFound = 127;
constexpr int kNotExecutable = 126;

// The reason behind an archiver's failure, from its status as run_command
// gives it and what it wrote on standard error: when nothing ran, the
// interpreter that could not be run (with `start_error`, errno of the
// run, when known); when the interpreter could not run the archiver, the
// archiver, in the interpreter's words; when a signal ended it, the
// signal; else the archiver's last line, without its name in front, or its
// exit status.
std::string archiver_reason(std::string_view program, std::string_view errors, int status,
                            int start_error = 0);

// --- The directory a run works in ---

// Takes the current directory for this run: one run at a time here (the
// lock is held while `lock` is open; a wait is said on standard error).
void lock_directory(UniqueFd& lock);

// Takes the current directory for this run (one run at a time here: runs in
// one directory share its desc.sdi; `lock` holds it, and the wait is said
// on standard error) and removes a desc.sdi left in it, so that from then
// on a desc.sdi can only have come from the extract command.
std::optional<CallFailure> claim_directory(UniqueFd& lock);

// --- Taking the description out, in this directory ---

// What the extract command left.
struct Taken {
  std::optional<CallFailure> failure;
  std::optional<std::string> line;  // the first line of its desc.sdi, line feed kept
  std::string words;                // pkunzip's own, when it did not fail, to pass on
  std::string damaged;              // the archive's desc.sdi fails its checks: why
  FileId file;                      // the desc.sdi, while it is there
  int slot = -1;                    // its removal on a fatal signal
};

// Runs `extract_command` on archive `path` and judges the archive by the
// file it leaves: only a desc.sdi of ours, which did not exist before it
// ran, is what it extracted.  pkunzip's statuses say whether the archive
// holds the member: when it is absent there is no description; when
// pkunzip failed on it, the archive is read again in place (member_start.h)
// to tell a member that fails its checks, which no reader takes out
// (`damaged` says why; no description), from one that could not be
// written here (a full disk): a failure, as is one that pkunzip says it
// took out and that is not there.  Any other end leaves nothing to judge
// the archive by: a failure.  pkunzip's words on a failure are in its
// reason only.
Taken take_description(std::string_view extract_command, const std::string& path);

// Removes the desc.sdi that take_description left; a failure when another
// file took its name meanwhile (left as it is).
std::optional<CallFailure> drop_taken(Taken& taken);

// --- Storing a description ---

// What became of an archive that pkzip was to store a description in.
enum class StoreOutcome {
  stored,     // the description asked for
  unchanged,  // the description it held before, or still none
  not_known,  // something else, or it cannot be read
};

struct AfterStore {
  StoreOutcome outcome = StoreOutcome::not_known;
  std::string words;  // what became of the archive, to follow the reason
  bool read = false;  // the archive was read again: `now` is what it holds
  std::optional<std::string> now;
};

struct Stored {
  std::optional<CallFailure> failure;
  AfterStore after;   // also with a failure: it may be stored all the same
  std::string words;  // pkzip's own, when it succeeded, to pass on
};

// Stores `text` in archive `path` as the add command `add_command` does:
// desc.sdi made afresh, the command run, desc.sdi removed while it is still
// the file written.  `before` is the description the archive holds
// (nothing: none), against which a failed store is judged.  A signal
// meanwhile ends the run (run_command) without the desc.sdi.
Stored store_description(std::string_view add_command, const std::string& path,
                         std::string_view text, const std::optional<std::string>& before);

// One store of many (store_descriptions).
struct StoreJob {
  std::string path;                   // the archive, a plain name of this directory
  std::string text;                   // the description, code page 437
  std::optional<std::string> before;  // what it holds now (nothing: none)
};

// Stores each job's text as pkzip -a -k -n stores a desc.sdi, with the
// same checks, journal and outcomes, but in this process: no command, so
// no other pkzip can stand in for ours.  Up to `width` at once, each under
// its archive's lock; a description counts as stored only once it has been
// read back from the archive.  `done(index, stored)` for each, in the
// jobs' order, on the calling thread; the notes an update has are in
// `stored.words`.  A fatal signal starts no store after it and lets those
// running reach their end (the old archive or the new); it is given back
// (0: none), for the caller to end by once it has said what was done.
int store_descriptions(const std::vector<StoreJob>& jobs, std::size_t width,
                       const std::function<void(std::size_t index, const Stored& stored)>& done);

// Says what became of archive `path` after the add command that was to
// store `wanted` ended with run_command's `status`, not 0.  pkzip's own
// statuses say it (exit_status.h), and so does an interpreter that could
// not run it; after any other end, a signal's above all, the archive is
// read again, as read_archives reads it, and its description now is
// compared with `wanted` and with `before`.  A `wanted` that it held
// already counts as stored.
AfterStore after_failed_store(const std::string& path, int status, std::string_view wanted,
                              const std::optional<std::string>& before);

// --- Reading many archives, for the file-area modes ---

// How much of desc.sdi or FILE_ID.DIZ is read at the most: enough for any
// first line, and a member that inflates to gigabytes costs no more.
constexpr std::size_t kMemberStartLimit = 64 * 1024;

// What an archive holds, as read for a file list.
struct ArchiveContents {
  bool read = false;  // false: `why` says what went wrong
  std::string why;
  std::optional<std::string> description;  // the first line, kMaxDescription at most, no LF
  // With FILE_ID.DIZ asked for: its lines with text (diz_lines), the first
  // to stand for a missing description.
  std::vector<std::string> diz_lines;
  std::string note;  // read, but desc.sdi failed its checks: why
  std::string passed;  // something beside the archive, gone past: what (member_start.h)
  bool left_for_recovery = false;  // not read: pkzip or pkunzip puts it back first
  std::uint64_t size = 0;          // read: the file's size and last change
  std::time_t mtime = 0;
};

// Reads the description (and, with `with_diz`, the first line of
// FILE_ID.DIZ) of each of `paths` in place, as pkunzip would find and
// check them (member_start.h), without writing a byte anywhere: the one
// read of the file-area modes that runs no archiver.  With `cp437_names`,
// names may hold code page 437 bytes (why_not_readable).
void read_archives(const std::vector<std::string>& paths, bool with_diz,
                   std::vector<ArchiveContents>& contents, bool cp437_names = false);
