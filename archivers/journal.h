// The rollback journal of an update made in place, and the recovery of an
// update that a crash cut short.
//
// The steps of an update that the journal serves, and its commit point,
// are listed in update.h.
//
// A recovery (recover_journal), step by step:
//   1. The journal is found beside the archive, or where the mark says.
//      Whatever stands at either name is looked at with lstat first, and
//      opened (without following links or waiting) only when it is a
//      regular file that passes the trust rules of step 2, then checked
//      with fstat to be the file looked at: no FIFO or device is ever
//      opened.  A file beside the archive that fails them is no journal
//      of pkzip's, and no evidence of an update: it is left alone, said,
//      and the mark, if any, is followed.  A mark is followed only to a
//      journal that carries the mark's id and was made for this inode
//      (the mark may have come with a copy of the file), or whose header
//      does not read as one yet but that has the name of its own that
//      only the mark's update gives (update.h).  A mark that
//      leads to anything else, or that pkzip cannot have set (too long,
//      or without an id), is ignored and removed where the user may; one
//      that leads to no file at all is harmless and stays.
//   2. It is trusted only if it is a regular file with one link and mode
//      0600, owned by the caller or by a user who may write the archive.
//      One that cannot be read stays.
//      One whose header is all zeros (its first 112 bytes, which a header
//      of either format that pkzip reads fills), although the journal is
//      long enough to have been whole, lost it in a crash before it was
//      synced (pkzip writes it first, into a new file; a synced header
//      does not turn to zeros): the archive was never touched, and it is
//      removed.  One in the format written but too short to hold its
//      header and check had its first write cut short: step 4 removes it.
//      One whose header does not read as one otherwise is set aside: it
//      was damaged since, or it is a journal of another version of pkzip,
//      in a format this one does not read.  The caller goes on when the
//      archive reads as sound, and stops otherwise.
//   3. From its header alone: it must have been made for this archive.
//      One made for this inode whose update was to mark the archive,
//      beside an archive that does not carry its mark, belongs to an
//      update that never wrote (step 3 of update.h comes before its step
//      4): it is removed, and the recovery starts again, for a journal the
//      mark leads to.  Then: a length from K up to the larger of the old
//      and the new; the local header before K unchanged, its fingerprint;
//      an old end no longer than the archive, unless the archive carries
//      the journal's mark: an update without a mark went in place only
//      with an old end of at most half the archive, so no longer than its
//      K.  A changed device number alone does not matter.  Every length
//      is checked against the journal's real size, so no more is read
//      than it holds.
//      One that fails is set aside.  One made for another inode (the area
//      copied with its journal, or restored from a backup) goes on as one
//      made for it: the fingerprint, and steps 4 and 5, tell whether the
//      archive's bytes prove that it belongs; else it is set aside.
//   4. One that fails its checks (its length, the hash of its old end,
//      the hash of it all) was never complete: the archive was never
//      touched (update.h: its step 2 syncs the journal before its step 4
//      writes), and it is removed; unless its old end is whole and the
//      archive no longer holds it (a journal damaged since): that one is
//      set aside.
//   5. It must find the archive in a state its update could have left.
//      The new end is told apart by stretches: [K, new length) cut at
//      every multiple of 512 bytes of the file and at the old length, each
//      written by one call (new_end.h; an update a file size limit would
//      cut short is refused), so that a crash leaves it whole, as before,
//      or zero.  Each stretch must hold old bytes or zeros, or its new
//      bytes: for one wholly inside the journal's moved run (old bytes,
//      kept records of the directory, that the new end writes elsewhere as
//      they stood), the journal's own copy of those old bytes, which step
//      4 proved whole; for any other, bytes with the journal's hash for
//      it.  Past the new end, old bytes or zeros.  A file system may cut a write short at any byte, and the
//      rest is written by a second call: a kill between them leaves one
//      stretch torn, at the frontier of what was written.  One such
//      stretch is taken when every stretch before it is new and every one
//      after it old or zero, and it ends in old bytes or, past the old
//      end, at the archive's length.
//      For an update that was to mark the archive, the mark must still be
//      its.
//      If the archive holds exactly its old bytes, the journal is simply
//      removed (an update that stopped before its mark wrote nothing).
//      Any other journal is set aside under a new name, never applied or
//      removed.
//   6. The old end is written back, the archive cut to its old length and
//      synced.
//   7. The journal is removed and its directory synced; then the mark.
// A crash during a recovery leaves the journal, so the next run does it
// again from step 1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archivers/file_ops.h"
#include "archivers/journal_format.h"
#include "archivers/journal_mark.h"
#include "archivers/new_end.h"
#include "services/paths.h"  // journal_path

// What went wrong in a step: what was being done, and errno.
struct StepFailure {
  std::string what;  // "cannot write the journal .T.ZIP.pkzip-journal"
  int error = 0;
};
// The failure of a step just now: `what`, with errno (EIO when none).
StepFailure step_failed(std::string what);

// Removes the journal at `path` and syncs its directory.  False, with
// `failure`, when either fails; `removed` tells whether the name is gone.
bool remove_journal_file(FileOps& ops, const std::string& path, StepFailure& failure,
                         bool& removed);

// A journal made for one update in place (update.h: its steps 2 and 6,
// and the rollback), or found by a recovery (steps 6 and 7 above).
class Journal {
 public:
  explicit Journal(FileOps& ops) : ops_(&ops) {}
  Journal(Journal&&) = default;
  Journal& operator=(Journal&&) = default;

  // Gives the new end's bytes to `sink` in batches, in order, as they will
  // be written (new_end.h); false when they cannot all be given.
  using NewEnd = std::function<bool(const BatchSink& sink)>;
  // Bytes of the old archive that the caller holds already (the central
  // directory): `bytes`, which stand at `at` in the archive.
  struct Held {
    std::uint64_t at = 0;
    std::string_view bytes;
  };

  // Update step 2 (journal_write.cpp): saves the bytes of `archive` from
  // header.rewrite_offset to its end (those in `held` from memory, the
  // rest read), and a hash of each stretch of the new end that `new_end`
  // gives (header.new_size - K bytes), in a new journal at `path`, synced
  // with its directory.  False, with nothing left, when that cannot be
  // done.
  bool create(const std::string& path, int archive, const JournalHeader& header, const Held& held,
              const NewEnd& new_end, StepFailure& failure);
  // Takes over a journal that a recovery found, open as `fd`, with the
  // header it read: for its put_back and remove.
  void adopt(const std::string& path, OpsFd fd, const JournalHeader& header);
  bool active() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  const JournalHeader& header() const { return header_; }
  // Reads the original bytes at archive position `at` (>= K); the count
  // read, or -1.
  ssize_t read_original(std::uint64_t at, char* data, std::size_t length);
  // The rollback: writes the whole old end back into `archive`, cuts it to
  // its old length and syncs it.  False when that fails (the journal must
  // then stay).
  bool put_back(int archive, StepFailure& failure);
  // Update step 6, or the end of a rollback or a recovery: removes the journal and syncs its
  // directory.  False when the removal or the sync fails; `removed` tells
  // whether the name is gone.
  bool remove(StepFailure& failure, bool& removed);

 private:
  FileOps* ops_;
  std::string path_;
  OpsFd fd_;
  JournalHeader header_;
};

// A file at the journal's name beside the archive that pkzip cannot have
// made (journal_trust.h): no evidence of an update, left alone.
struct IgnoredFile {
  std::string path;  // "" when there was none
  std::string why;   // "it is a FIFO"
};
// One line's words on it: "... was left alone".
std::string ignored_file_note(const IgnoredFile& file);

// What recover_journal found and did.
enum class Recovery {
  kNone,       // no journal
  kRestored,   // a whole journal: the archive's old end put back
  kRemoved,    // the archive held its old bytes, or the journal was never
               // complete: the journal removed, nothing else written
  kSetAside,   // a journal made for another file or state: renamed
  kFailed,     // a step failed: the journal stays
};

// What a recovery found and did.
struct RecoveryReport {
  Recovery result = Recovery::kNone;
  std::string journal;    // its path
  std::string set_aside;  // the new name of a journal set aside
  std::string reason;     // why it was not trusted, or set aside, or what failed
  int error = 0;          // errno of a failed step
  // kSetAside: the journal's header could not be read (step 2), or it is
  // the header of another version's journal (`other_version`).
  bool header_damaged = false;
  bool other_version = false;
  IgnoredMark ignored_mark;  // a mark ignored in step 1 (then kNone)
  IgnoredFile ignored_file;  // a file at the journal's name, ignored in step 1
};

// Deals with a journal left for the archive at `archive_path` (open for
// reading and writing as `archive`, under its exclusive lock) by an update
// that did not finish.
RecoveryReport recover_journal(FileOps& ops, const std::string& archive_path, int archive);

// What journal_pending went past.
struct Ignored {
  IgnoredMark mark;  // a mark that leads to no journal of this file's
  IgnoredFile file;  // a file at the journal's name that pkzip cannot have made
};

// True when a journal may stand for the archive open as `archive` at
// `archive_path`: one beside it that passes the trust rules, or one that
// the mark on the file leads to.  What it went past is said in `ignored`:
// a mark that leads to something else is removed where the user may unless
// `only_read` (a reader that writes nothing).  `known`, if given, is the
// archive's fstat, which the caller has already.
bool journal_pending(FileOps& ops, const std::string& archive_path, int archive,
                     Ignored* ignored = nullptr, bool only_read = false,
                     const struct stat* known = nullptr);
