#include "archivers/update.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "archivers/temp_file.h"
#include "services/fatal_signals.h"
#include "services/paths.h"
#include "services/random_id.h"

namespace {

// The name of user `uid`, or its number; safe beside other threads.
std::string user_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
  return found ? found->pw_name : std::to_string(uid);
}

// The name of group `gid`, or its number; safe beside other threads.
std::string group_name(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  getgrgid_r(gid, &entry, buffer, sizeof buffer, &found);
  return found ? found->gr_name : std::to_string(gid);
}

// How a write target's begin() ended.
enum class Begin {
  kReady,         // it may write
  kFailed,        // it may not, and nothing changed
  kCopyForLinks,  // in place cannot mark an archive with other links: a copy instead
  kCopyForTime,   // in place cannot keep the time of another's archive: a copy instead
  kCopyForName,   // a journal of its own name needs a mark, which cannot be kept: a copy instead
};

// Where an update writes its new end, and what it works from.
class WriteTarget {
 public:
  WriteTarget(FileOps& ops, const std::string& path, int archive, const struct stat& st,
              const UpdatePlan& plan, const UpdateOptions& options)
      : ops_(ops), path_(path), archive_(archive), st_(st), plan_(plan), options_(options) {}
  virtual ~WriteTarget() = default;
  // Gets ready to write from K on; anything but kReady leaves nothing
  // changed.
  virtual Begin begin(StepFailure& failure) = 0;
  // The old archive's bytes at `at`, whatever was written since.
  virtual ssize_t read_original(char* data, std::size_t size, std::uint64_t at) = 0;
  virtual bool write(EndBatch& batch, StepFailure& failure) = 0;
  // Makes what was written the archive.  On failure `result` says whether
  // that happened all the same (kUpdatedNotSynced) or was rolled back.
  virtual void commit(UpdateResult& result) = 0;
  // Gives up: the archive as it was, as far as that can be done.
  virtual void roll_back(UpdateResult& result) = 0;
  // Something not kept, to say after the update.
  std::string warning;

 protected:
  void note(const std::string& what) { warning += (warning.empty() ? "" : "; ") + what; }

  FileOps& ops_;
  const std::string& path_;
  int archive_;                // the archive, open for reading and writing
  const struct stat& st_;      // as it was before the update
  const UpdatePlan& plan_;
  const UpdateOptions& options_;
};

// In place, under the journal: the steps of update.h's "In place" list
// (a "Step N" below is one of them).
class InPlace final : public WriteTarget {
 public:
  InPlace(FileOps& ops, const std::string& path, int archive, const struct stat& st,
          const UpdatePlan& plan, const UpdateOptions& options)
      : WriteTarget(ops, path, archive, st, plan, options), journal_(ops) {}

  Begin begin(StepFailure& failure) override {
    held_.emplace();
    // Step 1, with -k: only the owner may set a file's times, found out
    // before anything changes.
    const struct timespec times[2] = {st_.st_atim, st_.st_mtim};
    if (options_.keep_modification_time && ops_.futimens(archive_, times) != 0) {
      failure = step_failed("cannot keep its modification time in place (only its owner may)");
      // A new copy would leave other links behind.
      return errno == EPERM && st_.st_nlink == 1 ? Begin::kCopyForTime : Begin::kFailed;
    }
    JournalHeader header;
    header.device = static_cast<std::uint64_t>(st_.st_dev);
    header.inode = static_cast<std::uint64_t>(st_.st_ino);
    header.old_size = plan_.old_size;
    header.rewrite_offset = plan_.rewrite_offset;
    header.new_size = plan_.new_size;
    header.marked = st_.st_nlink > 1;
    header.id = random_id();
    header.fingerprint_offset = plan_.fingerprint_offset;
    header.fingerprint_length = plan_.fingerprint_length;
    header.run_from = plan_.kept_run_from;
    header.run_to = plan_.kept_run_to;
    header.run_length = plan_.kept_run_length;
    if (!fingerprint_of(ops_, archive_, header.fingerprint_offset, header.fingerprint_length,
                        header.fingerprint)) {
      failure = step_failed("cannot read the archive");
      return Begin::kFailed;
    }
    return journal_and_mark(header, failure);
  }

  ssize_t read_original(char* data, std::size_t size, std::uint64_t at) override {
    return journal_.read_original(at, data, size);
  }

  // Step 4: one batch of the new end written from K on.
  bool write(EndBatch& batch, StepFailure& failure) override {
    // A cleanup signal held back while the archive is rewritten ends the
    // update here, so that it is put back.
    if (fatal_signal_pending()) {
      errno = EINTR;
      failure = step_failed("interrupted");
      return false;
    }
    if (!write_all_at(ops_, archive_, batch.iov, batch.count, batch.at)) {
      failure = step_failed("cannot write the archive");
      return false;
    }
    return true;
  }

  // Steps 5 to 7, or the rollback when one before the commit point fails.
  void commit(UpdateResult& result) override {
    const struct timespec times[2] = {st_.st_atim, st_.st_mtim};
    // Step 5: the new length, the time (-k) and the sync, with a signal
    // held meanwhile looked for before and after.
    if (fatal_signal_pending()) {
      errno = EINTR;
      result.failure = step_failed("interrupted");
    } else if (ops_.ftruncate(archive_, plan_.new_size) != 0) {
      result.failure = step_failed("cannot set the archive's new length");
    } else if (options_.keep_modification_time && ops_.futimens(archive_, times) != 0) {
      result.failure = step_failed("cannot keep its modification time");
    } else if (ops_.fsync(archive_) != 0) {
      result.failure = step_failed("cannot sync the archive");
    } else if (fatal_signal_pending()) {
      // A signal held while the archive was cut and synced: still before
      // the commit point, so the update is rolled back.
      errno = EINTR;
      result.failure = step_failed("interrupted");
    } else {
      // Step 6, the commit point: the journal's removal.  Past it a signal
      // no longer ends the program: pkzip ends with the update's status.
      StepFailure failure;
      bool removed = false;
      const bool synced = journal_.remove(failure, removed);
      if (removed) hold_fatal_signals_until_exit();
      if (!synced && !removed) {
        result.failure = failure;
      } else {
        const bool durable = failure.what.empty();
        result.outcome = durable ? Outcome::kUpdated : Outcome::kUpdatedNotSynced;
        result.failure = failure;
        // Step 7: the mark goes, only once the journal's removal is on
        // disk: a journal that comes back must still find its mark.
        if (durable) clear_mark();
        held_.reset();
        return;
      }
    }
    roll_back(result);
  }

  // The rollback of a failure in steps 4 and 5: the old end put back from
  // the journal, and only then the journal removed.
  void roll_back(UpdateResult& result) override {
    if (journal_.active()) {
      StepFailure failure;
      const struct timespec times[2] = {st_.st_atim, st_.st_mtim};
      // The old time too, where this user may set it (-k made sure of that).
      const bool put_back = journal_.put_back(archive_, failure);
      if (put_back) ops_.futimens(archive_, times);
      if (!put_back) {
        result.outcome = Outcome::kLeftForRecovery;
        result.rollback = failure;
        result.journal = journal_.path();
        held_.reset();
        return;
      }
      bool removed = false;
      // A journal that cannot be removed now only says what the archive
      // already holds: the next run removes it.
      if (journal_.remove(failure, removed)) clear_mark();
    }
    result.outcome = Outcome::kUnchanged;
    held_.reset();
  }

 private:
  // Steps 2 and 3: the journal, and the mark where the archive needs one.
  // A file at the journal's name that the recovery left alone (pkzip
  // cannot have made it) gives the journal a name of its own, which only
  // the mark leads to: then the mark comes first, so that a crash leaves
  // no journal that nothing leads to (a mark that leads to no file is
  // harmless).
  Begin journal_and_mark(JournalHeader& header, StepFailure& failure) {
    std::string where = journal_path(path_);
    struct stat taken;
    const bool own_name = ops_.lstat(where, &taken) == 0;
    if (own_name) {
      where += '-';  // appended apart: GCC 12 warns falsely of "-" + a string
      where += journal_mark(header.id, "");
      header.marked = true;
      if (const Begin marked = mark(header.id, where, failure); marked != Begin::kReady)
        return marked;
    }
    // The new end as the update will write it, for the journal; and the
    // directory, already read.
    const Journal::NewEnd new_end = [this](const BatchSink& sink) {
      bool read_failed = false;
      return produce_new_end(
          plan_,
          [this](char* data, std::size_t size, std::uint64_t at) {
            return read_at(ops_, archive_, data, size, at);
          },
          sink, read_failed);
    };
    const Journal::Held held{plan_.old_directory_offset, plan_.old_directory};
    if (!journal_.create(where, archive_, header, held, new_end, failure)) {
      clear_mark();
      return Begin::kFailed;
    }
    if (!header.marked || own_name) return Begin::kReady;
    const Begin marked = mark(header.id, where, failure);
    if (marked != Begin::kReady) {
      StepFailure ignored;
      bool removed;
      journal_.remove(ignored, removed);
    }
    return marked;
  }

  // Step 3: the mark, synced, so that any of the archive's names leads to
  // its journal at `where`.  Where the file system keeps no marks, a new
  // copy instead.
  Begin mark(std::uint64_t id, const std::string& where, StepFailure& failure) {
    const std::string value = journal_mark(id, where);
    if (ops_.fsetxattr(archive_, kJournalMark, value.data(), value.size()) != 0 ||
        ops_.fsync(archive_) != 0) {
      failure = step_failed("cannot mark the archive with its journal");
      const bool no_marks = errno == ENOTSUP;
      ops_.fremovexattr(archive_, kJournalMark);
      if (!no_marks) return Begin::kFailed;
      return st_.st_nlink > 1 ? Begin::kCopyForLinks : Begin::kCopyForName;
    }
    marked_ = true;
    return Begin::kReady;
  }

  void clear_mark() {
    if (marked_ && ops_.fremovexattr(archive_, kJournalMark) == 0) marked_ = false;
  }

  Journal journal_;
  bool marked_ = false;
  std::optional<FatalSignalsHeld> held_;
};

// A new file beside the archive, renamed over it: the steps of update.h's
// "As a copy" list (a "Step N" below is one of them).
class Copy final : public WriteTarget {
 public:
  Copy(FileOps& ops, const std::string& path, int archive, const struct stat& st,
       const UpdatePlan& plan, const UpdateOptions& options)
      : WriteTarget(ops, path, archive, st, plan, options) {}
  ~Copy() override { discard(); }

  Begin begin(StepFailure& failure) override {
    // Step 1: in a sticky directory only the archive's owner (or the
    // directory's) may rename a file over it, found out before anything is
    // written.
    if (ops_.user() != 0 && st_.st_uid != ops_.user()) {
      OpsFd dir(ops_, ops_.open(directory_of(path_), O_RDONLY | O_DIRECTORY));
      struct stat ds {};
      if (dir && ops_.fstat(dir.get(), &ds) == 0 && (ds.st_mode & S_ISVTX) && ds.st_uid != ops_.user()) {
        errno = EPERM;
        failure = step_failed("cannot replace it in this sticky directory (only its owner may)");
        return Begin::kFailed;
      }
    }
    // Step 2: the new file, with the archive's owner, group, mode and
    // attributes, and its bytes before K.
    fd_ = make_locked_temp_file(ops_, path_, "pkzip-new", name_, slot_);
    if (!fd_) {
      failure = step_failed("cannot create a new copy beside it");
      return Begin::kFailed;
    }
    // The owner can be given only by root; the group by any member of it.
    ops_.fchown(fd_.get(), ops_.user() == 0 ? st_.st_uid : static_cast<uid_t>(-1), st_.st_gid);
    struct stat ours {};
    if (ops_.fstat(fd_.get(), &ours) == 0) {
      if (ours.st_uid != st_.st_uid && ops_.user() == 0)
        note("its owner " + user_name(st_.st_uid) + " could not be kept (it is now " +
             user_name(ours.st_uid) + ")");
      else if (ours.st_uid != st_.st_uid)
        note("it is now yours: only root may give a new copy to its owner " + user_name(st_.st_uid));
      if (ours.st_gid != st_.st_gid)
        note("its group " + group_name(st_.st_gid) + " could not be kept (it is now " +
             group_name(ours.st_gid) + ")");
    }
    if (ops_.fchmod(fd_.get(), st_.st_mode & 07777) != 0) {
      failure = step_failed("cannot give the new copy the archive's permissions");
      return Begin::kFailed;
    }
    if (!ops_.copy_xattrs(archive_, fd_.get(), kJournalMark))
      note("its extended attributes or ACLs could not all be kept");
    if (plan_.rewrite_offset > 0 &&
        ops_.copy_range(archive_, fd_.get(), 0, plan_.rewrite_offset) != 0) {
      failure = step_failed("cannot write the new copy " + name_);
      return Begin::kFailed;
    }
    return Begin::kReady;
  }

  ssize_t read_original(char* data, std::size_t size, std::uint64_t at) override {
    return read_at(ops_, archive_, data, size, at);
  }

  // Step 2: one batch of the new end written after the bytes before K.
  bool write(EndBatch& batch, StepFailure& failure) override {
    if (!write_all_at(ops_, fd_.get(), batch.iov, batch.count, batch.at)) {
      failure = step_failed("cannot write the new copy " + name_);
      return false;
    }
    return true;
  }

  // Steps 3 and 4, or the new file removed when one before the commit
  // point fails.
  void commit(UpdateResult& result) override {
    const struct timespec times[2] = {st_.st_atim, st_.st_mtim};
    // Step 3: the archive's time (-k), the sync.
    if (options_.keep_modification_time && ops_.futimens(fd_.get(), times) != 0) {
      result.failure = step_failed("cannot set the new copy's modification time");
    } else if (ops_.fsync(fd_.get()) != 0) {
      result.failure = step_failed("cannot sync the new copy " + name_);
    } else if (fd_.reset() != 0) {
      result.failure = step_failed("cannot write the new copy " + name_);
    } else {
      bool renamed = false;
      {
        FatalSignalsHeld held;
        if (fatal_signal_pending()) {
          // A signal before the commit point: the new copy goes, and the
          // signal ends the program once the hold does.
          errno = EINTR;
          result.failure = step_failed("interrupted");
          roll_back(result);
          return;
        }
        // Step 4, the commit point: the new file takes the archive's name.
        // Past it a signal no longer ends the program.
        renamed = ops_.rename(name_, path_, true) == 0;
        if (renamed) {
          hold_fatal_signals_until_exit();
          name_.clear();
          forget_on_fatal_signal(slot_);
          slot_ = -1;
        }
      }
      if (!renamed) {
        result.failure = step_failed("cannot rename the new copy over the archive");
      } else if (!sync_directory(ops_, path_)) {
        result.outcome = Outcome::kUpdatedNotSynced;
        result.failure = step_failed("cannot sync the archive's directory");
        return;
      } else {
        result.outcome = Outcome::kUpdated;
        return;
      }
    }
    roll_back(result);
  }

  void roll_back(UpdateResult& result) override {
    discard();
    result.outcome = Outcome::kUnchanged;
  }

 private:
  void discard() {
    fd_.reset();
    if (name_.empty()) return;
    FatalSignalsHeld held;
    ops_.unlink(name_);
    name_.clear();
    forget_on_fatal_signal(slot_);
    slot_ = -1;
  }

  OpsFd fd_;
  std::string name_;
  int slot_ = -1;  // its removal on a fatal signal
};

// Writes the new end into `target`: step 4 in place, the end of step 2 as
// a copy.
bool write_pieces(WriteTarget& target, const UpdatePlan& plan, StepFailure& failure) {
  bool read_failed = false;
  const bool written = produce_new_end(
      plan,
      [&target](char* data, std::size_t size, std::uint64_t from) {
        return target.read_original(data, size, from);
      },
      [&](EndBatch& batch) { return target.write(batch, failure); }, read_failed);
  if (read_failed) failure = step_failed("cannot read the archive");
  return written;
}

// How far into a file an update of `plan` may write, whichever way it goes:
// the archive's new length, its old one (a rollback), its journal's.
std::uint64_t bytes_written(const UpdatePlan& plan) {
  JournalHeader header;
  header.old_size = plan.old_size;
  header.rewrite_offset = plan.rewrite_offset;
  header.new_size = plan.new_size;
  return std::max({plan.old_size, plan.new_size, whole_journal_length(header)});
}

}  // namespace

bool update_in_place(std::uint64_t old_size, std::uint64_t rewrite_offset, nlink_t links) {
  return old_size - rewrite_offset <= old_size / kInPlaceShare || links > 1;
}

UpdateResult apply_update(FileOps& ops, const std::string& path, int archive,
                          const UpdatePlan& plan, const UpdateOptions& options) {
  UpdateResult result;
  struct stat st;
  if (ops.fstat(archive, &st) != 0) {
    result.failure = step_failed("cannot read the archive");
    return result;
  }
  // Step 1 (either way): a file size limit cuts a write short wherever it
  // falls, inside a stretch of the new end, where no crash may leave one
  // half written: an update that would pass it (the archive's new or old
  // length, which a rollback writes up to, or its journal's) is refused
  // before anything is written.
  if (const std::uint64_t limit = file_size_limit(); limit < bytes_written(plan)) {
    errno = EFBIG;
    result.failure =
        step_failed("it would pass the file size limit of " + std::to_string(limit) + " bytes");
    return result;
  }
  std::unique_ptr<WriteTarget> target;
  if (update_in_place(plan.old_size, plan.rewrite_offset, st.st_nlink))
    target = std::make_unique<InPlace>(ops, path, archive, st, plan, options);
  else
    target = std::make_unique<Copy>(ops, path, archive, st, plan, options);
  Begin begun = target->begin(result.failure);
  if (begun == Begin::kCopyForLinks || begun == Begin::kCopyForTime ||
      begun == Begin::kCopyForName) {
    // The in-place update changed nothing: a new copy instead (update.h).
    target->roll_back(result);
    target = std::make_unique<Copy>(ops, path, archive, st, plan, options);
    // (A copy says itself that it is now this user's.)
    if (begun == Begin::kCopyForLinks)
      target->warning = "its other links keep the old archive (this file system cannot mark it)";
    result = UpdateResult{};
    begun = target->begin(result.failure);
  }
  if (begun != Begin::kReady) {
    target->roll_back(result);
    return result;
  }
  if (!write_pieces(*target, plan, result.failure)) {
    target->roll_back(result);
    return result;
  }
  target->commit(result);
  result.warning = target->warning;
  return result;
}
