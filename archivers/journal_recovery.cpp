// The recovery of an update in place that a crash cut short
// (recover_journal): the numbered steps of journal.h, a function each,
// and journal_pending, which tells whether there is one to do.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archivers/journal.h"
#include "archivers/journal_trust.h"
#include "archivers/little_endian.h"
#include "services/shown_text.h"

namespace {

// Renames the journal at `path` out of the way, keeping it: the first free
// name of ".unmatched", ".unmatched-2" and so on.  "" when that fails.
std::string set_aside(FileOps& ops, const std::string& path) {
  for (int n = 1; n < 100; ++n) {
    std::string aside = path;
    aside += ".unmatched";
    if (n > 1) {
      aside += '-';  // appended apart: GCC 12 warns falsely of "-" + a string
      aside += std::to_string(n);
    }
    if (ops.rename(path, aside, false) == 0) {
      sync_directory(ops, aside);
      return aside;
    }
    if (errno != EEXIST) break;
  }
  return "";
}

// The stretches of the new end as a scan of the archive meets them, in
// order: each must be old bytes or zeros, or new by its hash; and one may
// be torn, where a write cut short left the frontier of what was written
// (every stretch before it new, its tail and every stretch after it old
// bytes or zeros).
struct StretchScan {
  bool all_new = true;  // every stretch so far new
  bool torn = false;    // a torn stretch met
  // Takes one stretch: whether it is old or zero, new, or may be torn
  // (new bytes then old ones, or cut by the archive's length); false
  // when no update could have left it there.
  bool take(bool old_or_zero, bool is_new, bool may_be_torn) {
    if (torn) return old_or_zero;
    if (is_new) return true;
    if (old_or_zero) {
      all_new = false;
      return true;
    }
    torn = all_new && may_be_torn;
    return torn;
  }
};

// Whether the bytes `now` of a stretch [from, to) can be the frontier of a
// write cut short: new bytes up to a point, then exactly the old ones
// (`before`, `in_old` of them from the stretch's start in the chunk), or,
// past the old end, new bytes up to the archive's length.
bool torn_at_frontier(const char* now, const char* before, std::size_t in_old, std::size_t length,
                      bool cut_by_length) {
  if (cut_by_length) return in_old == 0;
  return length > 0 && in_old >= length && now[length - 1] == before[length - 1];
}

// The scan of the archive's bytes from K on that state_of makes, a chunk
// at a time: the chunk's bytes, the old ones at the same place and the
// old ones that the moved run puts there (both from the journal), and the
// stretches of the new end taken in order (StretchScan).
class StateScan {
 public:
  StateScan(FileOps& ops, int archive, int journal, const JournalHeader& h, std::uint64_t size)
      : ops_(ops), archive_(archive), journal_(journal), h_(h), old_at_(journal_header_size(h)),
        stretches_(new_end_stretches(h)) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(kJournalChunk, size - h.rewrite_offset));
    now_.resize(chunk);
    before_.resize(chunk);
  }

  // Reads the archive's bytes [at, end) (no stretch crosses either end,
  // but one cut by the archive's length) and takes them.  False (errno
  // set) when something cannot be read.
  bool take_chunk(std::uint64_t at, std::uint64_t end);

  bool possible = true;    // the bytes so far are a state the update could have left
  bool old_bytes = false;  // and exactly the old ones (set by the caller at the start)

 private:
  // The chunk's bytes, and those of the journal that they are compared with.
  bool read_chunk(std::uint64_t at, std::size_t n);
  // Whether the `length` bytes from `i0` on are old or zeros; clears
  // old_bytes when they are not all old.
  bool old_or_zero_at(std::size_t i0, std::size_t length);
  // Takes the stretch [from, to) of the new end, `i0` into the chunk.
  bool take_stretch(std::uint64_t from, std::uint64_t to, std::size_t i0, bool old_or_zero);
  // Whether the whole stretch at `from`, `i0` into the chunk, holds the new
  // bytes: inside the moved run, the old end's that the run puts there;
  // else by its hash.
  bool new_bytes(std::uint64_t from, std::size_t i0, std::size_t length, bool& is_new);

  FileOps& ops_;
  const int archive_;
  const int journal_;
  const JournalHeader& h_;
  const std::uint64_t old_at_;     // where the journal's old end starts
  const std::uint64_t stretches_;  // of the new end
  std::string hashes_;             // of the stretches, read once when needed
  std::vector<char> now_, before_, moved_;
  std::size_t in_old_ = 0;  // how many of the chunk's bytes lie before the old end
  StretchScan scan_;
  std::uint64_t stretch_ = 0;  // the next stretch's number
};

bool StateScan::read_chunk(std::uint64_t at, std::size_t n) {
  const std::uint64_t k = h_.rewrite_offset;
  if (read_at(ops_, archive_, now_.data(), n, at) != static_cast<ssize_t>(n)) return false;
  in_old_ = at < h_.old_size
                ? static_cast<std::size_t>(std::min<std::uint64_t>(n, h_.old_size - at))
                : 0;
  if (in_old_ > 0 && read_at(ops_, journal_, before_.data(), in_old_, old_at_ + (at - k)) !=
                         static_cast<ssize_t>(in_old_))
    return false;
  const std::uint64_t from = std::max(at, h_.run_to);
  const std::uint64_t to = std::min(at + n, h_.run_to + h_.run_length);
  if (h_.run_length == 0 || from >= to) return true;
  // The moved run's share of the chunk, as the journal saved it.
  moved_.resize(now_.size());
  const std::size_t length = static_cast<std::size_t>(to - from);
  return read_at(ops_, journal_, moved_.data() + (from - at), length,
                 old_at_ + (from - h_.run_to + h_.run_from - k)) == static_cast<ssize_t>(length);
}

bool StateScan::old_or_zero_at(std::size_t i0, std::size_t length) {
  bool old_or_zero = true;
  for (std::size_t i = i0; i < i0 + length; ++i) {
    const bool is_old = i < in_old_ && now_[i] == before_[i];
    if (!is_old) old_bytes = false;
    if (!is_old && now_[i] != '\0') old_or_zero = false;
  }
  return old_or_zero;
}

bool StateScan::new_bytes(std::uint64_t from, std::size_t i0, std::size_t length, bool& is_new) {
  const char* now = now_.data() + i0;
  if (in_moved_run(h_, from, from + length)) {
    is_new = std::memcmp(now, moved_.data() + i0, length) == 0;
    return true;
  }
  if (hashes_.empty()) {
    hashes_.resize(static_cast<std::size_t>(stretches_ * kJournalHashSize));
    const std::uint64_t hashes_at = old_at_ + (h_.old_size - h_.rewrite_offset);
    if (read_at(ops_, journal_, hashes_.data(), hashes_.size(), hashes_at) !=
        static_cast<ssize_t>(hashes_.size()))
      return false;
  }
  is_new = xxh64(now, length) ==
           get_le(hashes_.data() + stretch_ * kJournalHashSize, kJournalHashSize);
  return true;
}

bool StateScan::take_stretch(std::uint64_t from, std::uint64_t to, std::size_t i0,
                             bool old_or_zero) {
  const std::size_t length = static_cast<std::size_t>(to - from);
  const bool whole = to == stretch_end(h_, from);
  // Whether it is new matters unless it is old, after one that was not new.
  bool is_new = false;
  if (whole && stretch_ < stretches_ && (!old_or_zero || (scan_.all_new && !scan_.torn)) &&
      !new_bytes(from, i0, length, is_new))
    return false;
  const bool may_be_torn = torn_at_frontier(now_.data() + i0, before_.data() + i0,
                                            in_old_ > i0 ? in_old_ - i0 : 0, length, !whole);
  possible = scan_.take(old_or_zero, is_new, may_be_torn);
  ++stretch_;
  return true;
}

bool StateScan::take_chunk(std::uint64_t at, std::uint64_t end) {
  if (!read_chunk(at, static_cast<std::size_t>(end - at))) return false;
  for (std::uint64_t from = at; from < end && possible;) {
    const bool in_new_end = from < h_.new_size;
    const std::uint64_t to = in_new_end ? std::min(stretch_end(h_, from), end) : end;
    const std::size_t i0 = static_cast<std::size_t>(from - at);
    const bool old_or_zero = old_or_zero_at(i0, static_cast<std::size_t>(to - from));
    if (!in_new_end)
      possible = old_or_zero;
    else if (!take_stretch(from, to, i0, old_or_zero))
      return false;
    from = to;
  }
  return true;
}

// Whether the archive's bytes from K on could have been left by the
// journal's update: each stretch of the new end (stretch_end) old bytes
// or zeros, or the new bytes (inside the moved run, as the journal's old
// end holds them; else by its hash), or the one torn at the frontier
// (StretchScan); past the new end, old bytes or zeros.  `old_bytes` is
// set when they are exactly the old ones.  False (errno set) when
// something cannot be read.
bool state_of(FileOps& ops, int archive, std::uint64_t size, int journal, const JournalHeader& h,
              bool& possible, bool& old_bytes) {
  const std::uint64_t k = h.rewrite_offset;
  possible = size >= k && size <= std::max(h.old_size, h.new_size);
  old_bytes = size == h.old_size;
  if (!possible) return true;
  StateScan scan(ops, archive, journal, h, size);
  scan.old_bytes = old_bytes;
  for (std::uint64_t at = k; at < size && (scan.possible || scan.old_bytes);) {
    // Chunks end on sector boundaries, so that no stretch spans two.
    const std::uint64_t end =
        std::min(size, (at + kJournalChunk) / kJournalSector * kJournalSector);
    if (!scan.take_chunk(at, end)) return false;
    at = end;
  }
  possible = scan.possible;
  old_bytes = scan.old_bytes;
  return true;
}

// A recovery under way: what its steps have found so far.
struct Recovering {
  Recovering(FileOps& o, const std::string& a, int opened)
      : ops(o), archive_path(a), archive(opened) {}
  FileOps& ops;
  const std::string& archive_path;
  int archive;
  RecoveryReport report;
  bool has_mark = false;
  std::uint64_t mark_id = 0;
  bool never_wrote = false;  // the journal removed was of an update that never wrote
  struct stat target {};  // the archive
  std::string path;       // the journal
  OpsFd fd;
  std::uint64_t journal_size = 0;
  JournalHeader header;
  bool decoded = false;   // `header` read as one
  // Made for another inode (a copy of the area, a backup restored): acted
  // on only where the archive's bytes prove it belongs.
  bool other_inode = false;

  // Why a journal made for another inode, or for this one, is set aside.
  std::string not_made_for_it(const std::string& why) const {
    return other_inode ? "it was made for another file, and " + why : why;
  }

  // Ends the recovery: a step failed, and the journal stays.
  bool fail(const StepFailure& f) {
    report.result = Recovery::kFailed;
    report.reason = f.what;
    report.error = f.error;
    return false;
  }
  // Ends the recovery: the journal is renamed out of the way, kept.
  bool put_aside(const std::string& why) {
    fd.reset();
    report.set_aside = set_aside(ops, path);
    if (report.set_aside.empty())
      return fail(step_failed("cannot set aside the journal " + path + " (" + why + ")"));
    report.result = Recovery::kSetAside;
    report.reason = why;
    return false;
  }
  // Ends the recovery: the journal goes, nothing else written.
  bool remove_journal() {
    fd.reset();
    StepFailure failure;
    bool removed = false;
    if (!remove_journal_file(ops, path, failure, removed)) return fail(failure);
    report.result = Recovery::kRemoved;
    return false;
  }
  // Removes the archive's mark, if it has one, and syncs the archive.
  void clear_mark() {
    if (has_mark && ops.fremovexattr(archive, kJournalMark) == 0) ops.fsync(archive);
  }
};

// 1. The journal beside the archive, else the one its mark leads to.
bool find_journal(Recovering& r) {
  const Mark mark = read_mark(r.ops, r.archive);
  if (mark.kind == Mark::kUnreadable) {
    errno = mark.error;
    return r.fail(step_failed("cannot read the archive's mark " + std::string(kJournalMark)));
  }
  r.has_mark = mark.kind == Mark::kOurs;
  r.mark_id = mark.id;
  if (r.ops.fstat(r.archive, &r.target) != 0) return r.fail(step_failed("cannot read the archive"));
  if (mark.kind == Mark::kForeign)
    r.report.ignored_mark = drop_mark(r.ops, r.archive, foreign_mark(mark));
  r.path = journal_path(r.archive_path);
  r.report.journal = r.path;
  JournalFile beside = open_journal_file(r.ops, r.path, r.target);
  switch (beside.kind) {
    case JournalFile::kOpened:
      r.fd = std::move(beside.fd);
      r.journal_size = static_cast<std::uint64_t>(beside.st.st_size);
      return true;
    case JournalFile::kUnreadable:
      errno = beside.error;
      return r.fail(step_failed("cannot open the journal " + r.path));
    case JournalFile::kUntrusted:
      r.report.ignored_file = {r.path, beside.why};
      break;
    case JournalFile::kAbsent:
      break;
  }
  if (!r.has_mark) return false;  // kNone
  MarkTarget led = follow_mark(r.ops, r.archive_path, r.target, r.mark_id, mark.path);
  switch (led.kind) {
    case MarkTarget::kNothing:
      return false;  // kNone
    case MarkTarget::kIgnored:
      r.report.ignored_mark = drop_mark(r.ops, r.archive, led);
      return false;  // kNone
    case MarkTarget::kUnreadable:
      errno = led.error;
      return r.fail(step_failed("cannot open the journal " + led.path));
    case MarkTarget::kJournal:
      break;
  }
  r.path = led.path;
  r.report.journal = led.path;
  r.fd = std::move(led.fd);
  struct stat journal;
  if (r.ops.fstat(r.fd.get(), &journal) != 0)
    return r.fail(step_failed("cannot read the journal " + r.path));
  r.journal_size = static_cast<std::uint64_t>(journal.st_size);
  return true;
}

// 2. Trusted (step 1 opened only such a file); one whose header a crash
// lost is set aside.
bool read_header(Recovering& r) {
  if (!read_journal_header(r.ops, r.fd.get(), r.journal_size, r.header, r.decoded))
    return r.fail(step_failed("cannot read the journal " + r.path));
  // A header that does not read as one, in a journal long enough to have
  // been whole: lost in a crash before the journal was synced (then the
  // archive was never touched), or damaged since.  Kept, unless it is all
  // zeros; the caller goes on only when the archive reads as sound.
  if (r.decoded || r.journal_size < kJournalOlderHeaderSize + kJournalCheckSize) return true;
  char head[kJournalHeaderSize];
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, r.journal_size));
  if (read_at(r.ops, r.fd.get(), head, want, 0) != static_cast<ssize_t>(want))
    return r.fail(step_failed("cannot read the journal " + r.path));
  // All zeros where the header goes: it never reached the disk, so the
  // journal was never synced, and the archive was never touched (pkzip
  // writes the header first, into a new file, at the start of its first
  // write, inside one sector).  Either format's header fills the shorter
  // one's length.
  if (std::all_of(head, head + kJournalOlderHeaderSize, [](char c) { return c == '\0'; }))
    return r.remove_journal();
  const std::size_t last = sizeof kJournalMagic - 1;
  const bool ours = std::memcmp(head, kJournalMagic, last) == 0;
  // One in the format written, shorter than a whole journal of it: the
  // header's write was cut short, and step 4 removes it.
  if (ours && head[last] == kJournalVersion &&
      r.journal_size < kJournalHeaderSize + kJournalCheckSize)
    return true;
  r.report.header_damaged = true;
  // Or it is whole, in the format of another version of pkzip, which
  // only that version can apply.
  if (ours && head[last] != kJournalVersion && head[last] != kJournalOlderVersion) {
    r.report.other_version = true;
    return r.put_aside(std::string("it was made by another version of pkzip (its format is ") +
                       head[last] + ", this one reads " + kJournalOlderVersion + " and " +
                       kJournalVersion + ")");
  }
  return r.put_aside("its header is damaged");
}

// 3. Made for this archive?  Told from the header alone, before the
// journal is read whole, so that a journal of another file costs little,
// whole or not.
bool made_for_archive(Recovering& r) {
  // A journal cut short was made for this archive too, or it is not ours
  // to remove.
  if (!r.decoded) return true;  // too short for a header: step 4
  const JournalHeader& h = r.header;
  const std::uint64_t size = static_cast<std::uint64_t>(r.target.st_size);
  std::uint32_t fingerprint = 0;
  r.other_inode = h.inode != static_cast<std::uint64_t>(r.target.st_ino);
  // Its update was to mark the archive before it wrote (update.h, step 3):
  // without the mark, it never wrote.  (A copy may have lost the mark, so
  // that proves nothing of one made for another inode.)
  if (!r.other_inode && h.marked && !(r.has_mark && r.mark_id == h.id)) {
    r.never_wrote = true;
    return r.remove_journal();
  }
  if (size < h.rewrite_offset || size > std::max(h.old_size, h.new_size))
    return r.put_aside(
        r.not_made_for_it("the archive's length is not one its update could have left"));
  // An unmarked update went in place only with an old end of at most half
  // the archive, so at most its K; a longer one is read only for a journal
  // whose mark the archive carries.
  const bool its_mark = h.marked && r.has_mark && r.mark_id == h.id;
  if (h.old_size - h.rewrite_offset > size && !its_mark)
    return r.put_aside(
        r.not_made_for_it("its old end is longer than its update can have saved of the archive"));
  if (!fingerprint_of(r.ops, r.archive, h.fingerprint_offset, h.fingerprint_length, fingerprint))
    return r.fail(step_failed("cannot read the archive"));
  if (fingerprint != h.fingerprint)
    return r.put_aside(r.not_made_for_it(
        "the archive's bytes before the update's rewrite point are not the ones it kept"));
  return true;
}

// 4. Whole, by its length and its own hashes (XXH64)?  One that is not
// was never completed, so the archive was never touched, and it goes:
// unless the old end it holds is whole and the archive does not hold it
// (damaged since), which is kept.
bool whole_journal(Recovering& r) {
  bool whole = false;
  if (r.decoded && !journal_whole(r.ops, r.fd.get(), r.journal_size, r.header, whole))
    return r.fail(step_failed("cannot read the journal " + r.path));
  if (whole) return true;
  const JournalHeader& h = r.header;
  bool old_whole = false;
  if (r.decoded && !old_end_whole(r.ops, r.fd.get(), r.journal_size, h, old_whole))
    return r.fail(step_failed("cannot read the journal " + r.path));
  if (old_whole) {
    bool possible = false, old_bytes = false;
    JournalHeader old_only = h;
    old_only.new_size = h.rewrite_offset;  // its new end cannot be trusted
    old_only.run_length = 0;
    if (!state_of(r.ops, r.archive, static_cast<std::uint64_t>(r.target.st_size), r.fd.get(),
                  old_only, possible, old_bytes))
      return r.fail(step_failed("cannot read the archive or the journal"));
    if (!old_bytes)
      return r.put_aside("it fails its checksum, but holds the archive's old end whole, and the "
                         "archive has changed");
  }
  return r.remove_journal();
}

// 5. The archive in a state the journal's update could have left?
bool state_left_by_update(Recovering& r) {
  const JournalHeader& h = r.header;
  bool possible = false, old_bytes = false;
  if (!state_of(r.ops, r.archive, static_cast<std::uint64_t>(r.target.st_size), r.fd.get(), h,
                possible, old_bytes))
    return r.fail(step_failed("cannot read the archive or the journal"));
  if (old_bytes) {
    // Nothing to put back (a backup restored, or an update that stopped
    // before it wrote): synced, then the journal goes.
    if (r.ops.fsync(r.archive) != 0) return r.fail(step_failed("cannot sync the archive"));
    r.remove_journal();
    if (r.report.result == Recovery::kRemoved && h.marked && r.has_mark && r.mark_id == h.id)
      r.clear_mark();
    return false;
  }
  if (!possible)
    return r.put_aside(
        r.not_made_for_it("the archive holds bytes that its update cannot have left"));
  if (h.marked && (!r.has_mark || r.mark_id != h.id))
    return r.put_aside(r.not_made_for_it(
        "the archive's mark is not this journal's, and the archive has changed since"));
  return true;
}

// 6. and 7. The old end put back and synced; only then the journal goes,
// then its mark.
void put_back(Recovering& r) {
  Journal journal(r.ops);
  journal.adopt(r.path, std::move(r.fd), r.header);
  StepFailure failure;
  if (!journal.put_back(r.archive, failure)) {
    r.fail(failure);
    return;
  }
  bool removed = false;
  if (!journal.remove(failure, removed)) {
    r.fail(failure);
    return;
  }
  if (r.header.marked) r.clear_mark();
  r.report.result = Recovery::kRestored;
}

}  // namespace

RecoveryReport recover_journal(FileOps& ops, const std::string& archive_path, int archive) {
  Recovering r{ops, archive_path, archive};
  if (find_journal(r) && read_header(r) && made_for_archive(r) && whole_journal(r) &&
      state_left_by_update(r))
    put_back(r);
  // The journal beside it is gone: the one the mark leads to, if any, is next.
  if (r.never_wrote && r.has_mark && r.report.result == Recovery::kRemoved)
    return recover_journal(ops, archive_path, archive);
  return r.report;
}

bool journal_pending(FileOps& ops, const std::string& archive_path, int archive,
                     Ignored* ignored, bool only_read, const struct stat* known) {
  struct stat target;
  if (known)
    target = *known;
  else if (ops.fstat(archive, &target) != 0)
    return true;  // the recovery says why
  const std::string beside = journal_path(archive_path);
  const JournalFile file = open_journal_file(ops, beside, target);
  if (file.kind == JournalFile::kOpened || file.kind == JournalFile::kUnreadable) return true;
  if (file.kind == JournalFile::kUntrusted && ignored) ignored->file = {beside, file.why};
  // A mark counts only while it leads to its journal.
  const Mark mark = read_mark(ops, archive);
  if (mark.kind == Mark::kUnreadable) return true;  // the recovery says why
  if (mark.kind == Mark::kNone) return false;
  const MarkTarget led = mark.kind == Mark::kOurs
                             ? follow_mark(ops, archive_path, target, mark.id, mark.path)
                             : foreign_mark(mark);
  if (led.kind == MarkTarget::kIgnored && !only_read) {
    const IgnoredMark dropped = drop_mark(ops, archive, led);
    if (ignored) ignored->mark = dropped;
  }
  return led.kind == MarkTarget::kJournal || led.kind == MarkTarget::kUnreadable;
}

std::string ignored_file_note(const IgnoredFile& file) {
  return shown_name(file.path) + " stands where its journal would, but pkzip cannot have made it (" +
         file.why + "), so it is no sign of an interrupted update and was left alone";
}
