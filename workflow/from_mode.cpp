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
#include <thread>
#include <vector>

#include "archivers/archive_layout.h"  // with_separators
#include "services/cp437.h"
#include "services/fatal_signals.h"
#include "services/unique_fd.h"
#include "services/update_checks.h"
#include "services/shown_text.h"
#include "workflow/area_names.h"
#include "workflow/area_options.h"
#include "workflow/archiver_calls.h"
#include "workflow/code_pages.h"
#include "workflow/file_area.h"
#include "workflow/list_layout.h"

namespace {

// One line of the list that names an archive and its new description.
struct Wanted {
  std::size_t line_number;
  std::string name;  // as the line gives it
  std::string path;  // the file it stands for
  std::string text;  // the new description, code page 437
};

// What became of the lines that name an archive and a description.
struct Counts {
  int described = 0;
  int unchanged = 0;
  int without = 0;  // a name alone: nothing to store
  int failed = 0;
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
// not be written: only a plain name of a file in this directory, and not a
// symbolic link, so that a list from elsewhere cannot reach outside it.
std::string why_not_ours_to_write(std::string_view name, const std::string& path) {
  if (name.find('/') != std::string_view::npos)
    return "a file list names files of this directory only, and this name holds \"/\"";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "it is a symbolic link, which is not followed";
  return "";
}

// The longest list read: far beyond any file area's, and a bound on what
// a list that never ends (/dev/zero) can cost.
constexpr std::size_t kMaxList = 256 << 20;

// The whole of file `name` ("-": standard input), or nothing, with errno.
std::optional<std::string> read_list(const std::string& name) {
  UniqueFd opened;
  int fd = STDIN_FILENO;
  if (name != "-") {
    opened = UniqueFd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return std::nullopt;
    fd = opened.get();
  }
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxList) {
      errno = EFBIG;
      return std::nullopt;
    }
  }
}

// Reading the list: the whole of file `name`; when it cannot be read the
// program ends, with the reason, before anything is changed.
std::string whole_list(const std::string& name) {
  std::optional<std::string> list = read_list(name);
  if (!list) {
    std::fprintf(stderr, "blurber: cannot read %s: %s; nothing was changed\n",
                 shown_in_message(name).c_str(), std::strerror(errno));
    std::exit(1);
  }
  return std::move(*list);
}

// An entry of the list, with the continuation lines that follow it
// (PCBoard's "|" lines, Maximus's "+", indented ones) joined to it.
struct Entry {
  std::size_t line_number;
  ListLine line;
};

// The entries of `list`, in order.  A malformed line is reported and
// counted as failed.  With `skip_bom` (a list in UTF-8), a byte order mark,
// as some editors write one, is not part of a name.
std::vector<Entry> list_entries(std::string_view list, bool skip_bom, Counts& counts) {
  std::vector<Entry> entries;
  bool continues = false;  // a continuation line now belongs to the last entry
  std::size_t line_number = 0;
  std::string_view rest = list;
  if (skip_bom && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    ListLine line = parse_list_line(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++line_number;
    switch (line.kind) {
      case ListLine::Kind::skipped:
      case ListLine::Kind::comment:
        continues = false;
        break;
      case ListLine::Kind::continuation:
        if (continues && !line.text.empty()) {
          ListLine& last = entries.back().line;
          last.text += last.text.empty() ? line.text : " " + line.text;
          last.kind = ListLine::Kind::entry;
        }
        break;
      case ListLine::Kind::malformed:
        continues = false;
        std::fprintf(stderr, "blurber: line %zu: %s; nothing was changed for it\n", line_number,
                     line.why.c_str());
        ++counts.failed;
        break;
      case ListLine::Kind::without_description:
      case ListLine::Kind::entry:
        continues = true;
        entries.push_back({line_number, std::move(line)});
        break;
    }
  }
  return entries;
}

// The file that a line of the list names as `name`.  A board's list
// (`cp437`) names a file in code page 437; where there is no such file, one
// here with the name in UTF-8 is taken.
std::string archive_named(std::string_view name, bool cp437) {
  std::string path = find_archive(name);
  struct stat st;
  if (cp437 && lstat(path.c_str(), &st) != 0) {
    std::string utf8_name;
    for (char c : name) append_cp437_as_utf8(static_cast<unsigned char>(c), utf8_name);
    if (const std::string other = find_archive(utf8_name); lstat(other.c_str(), &st) == 0)
      path = other;
  }
  return path;
}

// The archive at `path` whatever name or link reaches it: its device and
// inode, or the path itself when there is no such file.
std::string identity_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                                      : path;
}

// Resolving the lines: each entry as the archive it names and the
// description to store there.  Every problem of a line is reported at once,
// so that one run shows them all, and the line counted as failed; a name
// alone counts as without a description.
std::vector<Wanted> resolve_lines(const std::vector<Entry>& entries, const AreaOptions& options,
                                  bool utf8, Counts& counts) {
  std::vector<Wanted> wanted;
  std::map<std::string, std::size_t> first_line_of;  // each archive's (identity_of) first line
  for (const Entry& entry : entries) {
    const ListLine& line = entry.line;
    if (line.kind == ListLine::Kind::without_description) {
      ++counts.without;
      continue;
    }
    std::vector<std::string> problems;
    const std::string path = archive_named(line.name, options.cp437);
    if (std::string why = why_not_ours_to_write(line.name, path); !why.empty())
      problems.push_back(why);
    // The same archive, under its name or another link's.
    if (const auto [first, added] = first_line_of.emplace(identity_of(path), entry.line_number);
        !added)
      problems.push_back("it names the same archive as line " + std::to_string(first->second) +
                         ", which alone is taken");
    std::string why;
    const std::optional<std::string> text = options.cp437
                                                ? description_from_cp437(line.text, why)
                                                : description_from_locale(line.text, utf8, why);
    if (!text) problems.push_back("the description cannot be stored: " + why);
    CommandField add_command;
    if (!build_add_command(add_command, path))
      problems.push_back("its name is too long for the pkzip command line");
    if (!problems.empty()) {
      std::string all;
      for (const std::string& problem : problems) all += (all.empty() ? "" : "; ") + problem;
      report(entry.line_number, line.name, all);
      ++counts.failed;
      continue;
    }
    wanted.push_back({entry.line_number, line.name, path, *text});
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
                 Counts& counts) {
  std::vector<std::string> paths;
  for (const Wanted& w : wanted) paths.push_back(w.path);
  std::vector<ArchiveContents> contents;
  read_archives(paths, false, contents);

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
    const bool same = !torn && current &&
                      (options.cp437 ? *current == w.text
                                     : same_description(*current, w.text, utf8));
    if (same) {
      ++counts.unchanged;
      continue;
    }
    // Foreseen for a dry run and a real one alike, by the one check that
    // the interactive run makes before anything is typed.
    if (const std::string why = archive_update_problem(w.path); !why.empty()) {
      report(w.line_number, w.name, shown_in_message(why));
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

// Running the jobs: the stores, side by side (one a core, up to eight),
// each line's outcome reported and counted as its store ends, with the
// progress line between.  Ends the program when the stores had no place to
// run, and on a fatal signal, saying how far the run got.
void run_jobs(const std::vector<Wanted>& wanted, const Jobs& jobs, Counts& counts) {
  const std::size_t width = std::max(1u, std::thread::hardware_concurrency());
  Progress progress(wanted.size());
  std::size_t dealt_with = wanted.size() - jobs.jobs.size();
  std::string no_place;
  const int signal = store_descriptions(
      jobs.jobs, width,
      [&](std::size_t n, const Stored& done) {
        const Wanted& w = wanted[jobs.line[n]];
        progress.clear();
        if (done.failure)
          report(w.line_number, w.name, shown_in_message(done.failure->reason), done.after.words);
        else if (!done.words.empty())
          std::fwrite(done.words.data(), 1, done.words.size(), stderr);  // pkzip's own word
        if (done.after.outcome == StoreOutcome::stored) ++counts.described;
        else ++counts.failed;
        progress.done(++dealt_with);
      },
      no_place);
  progress.clear();
  if (!no_place.empty()) {
    std::fprintf(stderr, "blurber: %s; nothing was changed\n", no_place.c_str());
    std::exit(1);
  }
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
  std::fprintf(stderr, "blurber: %s%d %s, %d unchanged, %d without a description, %d failed\n",
               dry_run ? "dry run: " : "", counts.described,
               dry_run ? "would be described" : "described", counts.unchanged, counts.without,
               counts.failed);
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
  const std::vector<Entry> entries = list_entries(list, utf8 && !options.cp437, counts);
  const std::vector<Wanted> wanted = resolve_lines(entries, options, utf8, counts);
  const Jobs jobs = choose_jobs(wanted, options, utf8, counts);
  if (!options.dry_run) run_jobs(wanted, jobs, counts);
  end_with_summary(counts, options.dry_run);
}
