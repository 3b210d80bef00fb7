// "blurber --from": descriptions for a whole file area from a file list,
// each stored as the interactive run stores one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archivers/archive_layout.h"  // with_separators
#include "services/cp437.h"
#include "services/fatal_signals.h"
#include "services/job_pool.h"
#include "services/unique_fd.h"
#include "services/update_checks.h"
#include "services/shown_text.h"
#include "workflow/area_names.h"
#include "workflow/area_options.h"
#include "workflow/archiver_calls.h"
#include "workflow/code_pages.h"
#include "workflow/file_area.h"
#include "workflow/list_layout.h"
#include "workflow/list_reader.h"
#include "services/description.h"
#include "services/dos_names.h"
#include "services/utf8.h"

namespace {

// One line of the list that names an archive and its new description.
struct Wanted {
  std::size_t line_number;
  std::string name;  // as the line gives it
  std::string path;  // the file it stands for
  std::string text;  // the new description, code page 437
  // Why it may not be written (a link, an archive an earlier line names),
  // which fails the line only when the description is not already there.
  std::string refused;
};

// What became of the lines that name an archive and a description.
struct Counts {
  int described = 0;
  int unchanged = 0;
  int without = 0;  // a name alone: nothing to store
  int failed = 0;
  int not_zip = 0;  // lines naming another kind of file, skipped
  int cut = 0;      // descriptions cut to fit (--cut)
};

// The message for a line: what went wrong, and what became of the archive
// (which may hold the new description all the same).
void report(std::size_t line_number, std::string_view name, const std::string& why,
            std::string_view outcome = "the archive was not changed") {
  std::fprintf(stderr, "blurber: line %zu: %s: %s; %.*s\n", line_number,
               shown_in_message(name).c_str(), why.c_str(), static_cast<int>(outcome.size()),
               outcome.data());
}

// "blurber: 1,234 of 2,000 archives" on standard error while a long run
// goes on, rewritten in place: only on a terminal, and only once the run
// has taken a second; cleared at the end.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { clear(); }
  void done(std::size_t count) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::fprintf(stderr, "\rblurber: %s of %s archives", with_separators(count).c_str(),
                 with_separators(total_).c_str());
    std::fflush(stderr);
    on_screen_ = true;
  }
  // Takes the line away, before anything else is written on standard error.
  void clear() {
    if (!on_screen_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    on_screen_ = false;
  }

 private:
  std::size_t total_;
  bool shown_;
  bool on_screen_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// Why the archive a file list names as `name` (standing for `path`) may
// not be written: only a plain name of a file in this directory, so that
// a list from elsewhere cannot reach outside it.
std::string why_not_ours_to_write(std::string_view name) {
  if (name.find('/') != std::string_view::npos)
    return "a file list names files of this directory only, and this name holds \"/\"";
  return "";
}

// Why the archive at `path` may be read, to see whether it already holds
// the description, but not written: a symbolic link, which is not
// followed.  `outside` is set when the link leads out of this directory,
// where nothing is read either.
std::string why_only_read(const std::string& path, bool& outside) {
  struct stat st;
  outside = false;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  char* target = realpath(path.c_str(), nullptr);
  char* here = realpath(".", nullptr);
  const std::string to = target ? target : "";
  const std::string dir = here ? here : "";
  std::free(target);
  std::free(here);
  outside = to.empty() || dir.empty() || to.rfind(dir + "/", 0) != 0 ||
            to.find('/', dir.size() + 1) != std::string::npos;
  return "it is a symbolic link, which is not followed";
}

// The longest list read: far beyond any file area's, and a bound on what
// a list that never ends (/dev/zero, a FIFO) can cost.
constexpr std::size_t kMaxList = 64 << 20;

// The whole of file `name` ("-": standard input), or nothing, with errno
// (EFBIG: longer than kMaxList, of which no more is read).
std::optional<std::string> read_list_file(const std::string& name) {
  UniqueFd opened;
  int fd = STDIN_FILENO;
  if (name != "-") {
    opened = UniqueFd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return std::nullopt;
    fd = opened.get();
  }
  // Room for the longest list at once, so that growing never holds two
  // copies; only the pages read into are ever touched.
  std::string bytes;
  bytes.reserve(kMaxList);
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxList) {
      errno = EFBIG;
      return std::nullopt;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

// Reading the list: the whole of file `name`; when it cannot be read the
// program ends, with the reason, before anything is changed.
std::string whole_list(const std::string& name) {
  std::optional<std::string> list = read_list_file(name);
  if (!list) {
    const std::string why = errno == EFBIG ? "it is longer than 64 MiB, more than any file "
                                             "area's list, and was read no further"
                                           : std::strerror(errno);
    std::fprintf(stderr, "blurber: cannot read %s: %s; nothing was changed\n",
                 shown_in_message(name).c_str(), why.c_str());
    std::exit(1);
  }
  return std::move(*list);
}

// True when a word alone in the list names a file here: itself, or the
// archive the interactive run would take it for.
bool names_a_file(std::string_view word) {
  struct stat st;
  return lstat(std::string(word).c_str(), &st) == 0 || lstat(find_archive(word).c_str(), &st) == 0;
}

// The entries of `list` as `options` read it.  A line that cannot be read
// is reported and counted as failed.
ReadList list_entries(std::string_view list, const AreaOptions& options, Counts& counts) {
  ReadingRules rules;
  rules.dialect = options.dialect;
  rules.charset = options.cp437 ? ListCharset::cp437
                  : options.utf8 ? ListCharset::utf8
                                 : ListCharset::detect;
  rules.names_a_file = names_a_file;
  ReadList read = read_list(list, rules);
  for (const BadLine& bad : read.bad) {
    std::fprintf(stderr, "blurber: line %zu: %s; nothing was changed for it\n", bad.line_number,
                 bad.why.c_str());
    ++counts.failed;
  }
  return read;
}

// The file that a line of the list names as `name`.  Where there is no
// file of that name, one with the name in the other character set: a
// board's list (code page 437) names a file in UTF-8, a UTF-8 list one
// whose name holds code page 437 bytes, as DOS uploads do.
std::string archive_named(std::string_view name, bool utf8_list) {
  std::string path = find_archive(name);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return path;
  std::string other_name;
  if (!utf8_list) {
    for (char c : name) append_cp437_as_utf8(static_cast<unsigned char>(c), other_name);
  } else {
    const std::optional<std::string> in_cp437 = name_in_cp437(name);
    if (!in_cp437) return path;
    other_name = *in_cp437;
  }
  if (const std::string other = find_archive(other_name); lstat(other.c_str(), &st) == 0)
    return other;
  return path;
}

// True when `name` is of a file other than a ZIP archive: it has an
// extension other than ".zip" and names no archive here.
bool names_other_than_zip(std::string_view name, const std::string& path) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  if (equal_ignoring_case(name.substr(dot), ".zip")) return false;
  struct stat st;
  return lstat(path.c_str(), &st) != 0 || !holds_zip_suffix(name);
}

// The archive at `path` whatever name or link reaches it: its device and
// inode, or the path itself when there is no such file.
std::string identity_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                                      : path;
}

// The description that `entry` gives, in code page 437, as `options` and
// the list's character set (`utf8`) take it; nothing, and its problems
// added to `problems`, when it cannot be stored.  `cut` is set when it was
// cut to fit (--cut).
std::optional<std::string> wanted_text(const ListEntry& entry, const AreaOptions& options,
                                       bool utf8, bool& cut, std::vector<std::string>& problems) {
  const TooLong too_long = options.cut ? TooLong::cut : TooLong::fails;
  std::string why;
  const std::optional<std::string> text =
      options.cp437 ? description_from_cp437(entry.text, why, too_long)
                    : description_from_locale(entry.text, utf8, why, too_long);
  if (!text) {
    problems.push_back("the description cannot be stored: " + why);
    return std::nullopt;
  }
  cut = shown_width(entry.text, utf8 && !options.cp437) > kMaxDescription;
  return text;
}

// Resolving the lines: each entry as the archive it names and the
// description to store there.  Every problem of a line is reported at once,
// so that one run shows them all, and the line counted as failed; a name
// alone counts as without a description, one of another kind of file as
// skipped.
std::vector<Wanted> resolve_lines(const ReadList& list, const AreaOptions& options,
                                  Counts& counts) {
  std::vector<Wanted> wanted;
  std::map<std::string, std::size_t> first_line_of;  // each archive's (identity_of) first line
  for (const ListEntry& entry : list.entries) {
    const std::string path = archive_named(entry.name, list.utf8 && !options.cp437);
    if (names_other_than_zip(entry.name, path)) {
      ++counts.not_zip;
      continue;
    }
    if (entry.text.empty()) {
      ++counts.without;
      continue;
    }
    std::vector<std::string> problems;
    if (std::string why = why_not_ours_to_write(entry.name); !why.empty()) problems.push_back(why);
    bool outside = false;
    std::string refused = why_only_read(path, outside);
    if (outside) problems.push_back(refused + ", and leads out of this directory");
    // The same archive, under its name or another link's.
    if (const auto [first, added] = first_line_of.emplace(identity_of(path), entry.line_number);
        !added) {
      const std::string twice = "it names the same archive as line " +
                                std::to_string(first->second) + ", which alone is taken";
      if (outside) problems.push_back(twice);
      else refused += (refused.empty() ? "" : "; ") + twice;
    }
    bool cut = false;
    const std::optional<std::string> text = wanted_text(entry, options, list.utf8, cut, problems);
    CommandField add_command;
    if (!build_add_command(add_command, path))
      problems.push_back("its name is too long for the pkzip command line");
    if (!problems.empty()) {
      std::string all;
      for (const std::string& problem : problems) all += (all.empty() ? "" : "; ") + problem;
      report(entry.line_number, entry.name, all);
      ++counts.failed;
      continue;
    }
    counts.cut += cut ? 1 : 0;
    wanted.push_back({entry.line_number, entry.name, path, *text, refused});
  }
  return wanted;
}

// The stores to run, and for each the index in the wanted lines of its own.
struct Jobs {
  std::vector<StoreJob> jobs;
  std::vector<std::size_t> line;
};

// In a dry run, the change that `w` would make, on standard output in the
// list's own character set: the old text (`unknown` when there is none to
// show) and the new.
void show_change(const Wanted& w, const std::optional<std::string>& current,
                 const AreaOptions& options, bool utf8, std::string_view unknown = "(none)") {
  auto shown = [&](const std::optional<std::string>& text) -> std::string {
    if (!text) return std::string(unknown);
    return options.cp437 ? *text : shown_description(*text, utf8);
  };
  std::string line = listed_name(w.name) + ": " + shown(current) + " -> " + shown(w.text);
  if (isatty(STDOUT_FILENO) == 1) line = shown_list_line(line, utf8 && !options.cp437);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Choosing the jobs: reads every wanted archive and keeps those whose
// description differs; one that cannot be read, or that pkzip could not
// write, is reported and counted as failed.  A dry run shows each change
// instead, and counts it described.
Jobs choose_jobs(const std::vector<Wanted>& wanted, const AreaOptions& options, bool utf8,
                 bool list_utf8, Counts& counts) {
  std::vector<std::string> paths;
  for (const Wanted& w : wanted) paths.push_back(w.path);
  std::vector<ArchiveContents> contents;
  read_archives(paths, false, contents, true);

  Jobs jobs;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& w = wanted[i];
    // An archive an interrupted update left is put back by the pkzip that
    // stores its description; what it held is not known before.
    const bool torn = !contents[i].read && contents[i].left_for_recovery;
    if (!contents[i].read && !torn) {
      report(w.line_number, w.name, contents[i].why);
      ++counts.failed;
      continue;
    }
    if (!contents[i].note.empty())
      std::fprintf(stderr, "blurber: line %zu: %s: %s; taken as without a description\n",
                   w.line_number, shown_in_message(w.name).c_str(), contents[i].note.c_str());
    const std::optional<std::string>& current = contents[i].description;
    // The comparison of a list in code page 437 knows no "?" for a control.
    const bool same = !torn && current &&
                      same_description(*current, w.text, list_utf8 || options.cp437);
    // Foreseen for a dry run and a real one alike, by the one check that
    // the interactive run makes before anything is typed.
    const std::string problem =
        same || !w.refused.empty() ? "" : archive_update_problem(w.path);
    // What the read went past is said once: by pkzip, where it stores.
    if (!contents[i].passed.empty() &&
        (same || !w.refused.empty() || !problem.empty() || options.dry_run))
      std::fprintf(stderr, "blurber: line %zu: %s: %s\n", w.line_number,
                   shown_in_message(w.name).c_str(), contents[i].passed.c_str());
    if (same) {
      ++counts.unchanged;
      continue;
    }
    if (!w.refused.empty()) {
      report(w.line_number, w.name, w.refused);
      ++counts.failed;
      continue;
    }
    if (!problem.empty()) {
      report(w.line_number, w.name, shown_in_message(problem));
      ++counts.failed;
      continue;
    }
    if (options.dry_run) {
      show_change(w, current, options, utf8, torn ? "(half-updated: put back first)" : "(none)");
      ++counts.described;
      continue;
    }
    jobs.jobs.push_back({w.path, w.text, current});
    jobs.line.push_back(i);
  }
  return jobs;
}

// Running the jobs: the stores, `width` side by side, each line's
// outcome reported and counted in the list's order, with the progress line
// between.  Ends the program on a fatal signal, saying how far the run got.
void run_jobs(const std::vector<Wanted>& wanted, const Jobs& jobs, std::size_t width,
              Counts& counts) {
  Progress progress(wanted.size());
  std::size_t dealt_with = wanted.size() - jobs.jobs.size();
  const int signal = store_descriptions(jobs.jobs, width, [&](std::size_t n, const Stored& done) {
    const Wanted& w = wanted[jobs.line[n]];
    progress.clear();
    std::fwrite(done.words.data(), 1, done.words.size(), stderr);  // the update's notes
    if (done.failure)
      report(w.line_number, w.name, shown_in_message(done.failure->reason), done.after.words);
    if (done.after.outcome == StoreOutcome::stored) ++counts.described;
    else ++counts.failed;
    progress.done(++dealt_with);
  });
  progress.clear();
  if (signal != 0) {
    std::fprintf(stderr,
                 "blurber: interrupted after %s of %s archives: %d described, %d unchanged, "
                 "%d failed\n",
                 with_separators(dealt_with).c_str(), with_separators(wanted.size()).c_str(),
                 counts.described, counts.unchanged, counts.failed);
    end_by_signal(signal);
  }
}

// The summary: the closing line, what became of the lines; then the end of
// the program, status 0 when none failed.  A dry run first makes sure that
// what would change was all written.
[[noreturn]] void end_with_summary(Counts counts, bool dry_run) {
  if (dry_run && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::fprintf(stderr, "blurber: cannot write what would change: %s\n", std::strerror(errno));
    ++counts.failed;
  }
  std::string more;
  if (counts.not_zip > 0) more += ", " + std::to_string(counts.not_zip) + " skipped (not ZIP archives)";
  if (counts.cut > 0)
    more += ", " + std::to_string(counts.cut) + " cut at the last blank before character 61 (--cut)";
  std::fprintf(stderr, "blurber: %s%d %s, %d unchanged, %d without a description, %d failed%s\n",
               dry_run ? "dry run: " : "", counts.described,
               dry_run ? "would be described" : "described", counts.unchanged, counts.without,
               counts.failed, more.c_str());
  std::exit(counts.failed == 0 ? 0 : 1);
}

}  // namespace

void from_mode(int argc, char** argv) {
  const bool utf8 = take_locale_charset();
  const AreaOptions options = area_options(AreaMode::from, argc, argv);
  // The list is named from where blurber started, the archives from the area.
  const std::string list = whole_list(options.operands.front());
  enter_area_directory(options);

  // One run at a time here, as the interactive run.
  UniqueFd directory_lock;
  lock_directory(directory_lock);

  Counts counts;
  const ReadList entries = list_entries(list, options, counts);
  const std::vector<Wanted> wanted = resolve_lines(entries, options, counts);
  const Jobs jobs = choose_jobs(wanted, options, utf8, entries.utf8, counts);
  if (!options.dry_run)
    run_jobs(wanted, jobs, options.jobs, counts);
  end_with_summary(counts, options.dry_run);
}
