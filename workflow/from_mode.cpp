// "blurber --from": descriptions for a whole file area from a file list,
// each stored as the interactive run stores one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/command.h"
#include "services/fatal_signals.h"
#include "services/files.h"
#include "services/unique_fd.h"
#include "services/shown_text.h"
#include "workflow/file_area.h"
#include "workflow/stages.h"
#include "workflow/text_field.h"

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
  int failed = 0;
};

// The message for a line: what went wrong, and what became of the archive
// (which may hold the new description all the same).
void report(std::size_t line_number, std::string_view name, const std::string& why,
            std::string_view outcome = "the archive was not changed") {
  std::fprintf(stderr, "blurber: line %zu: %s: %s; %.*s\n", line_number,
               shown_text(name).c_str(), why.c_str(), static_cast<int>(outcome.size()),
               outcome.data());
}

// The closing line: what became of the lines.
void summary(const Counts& counts) {
  std::fprintf(stderr, "blurber: %d described, %d unchanged, %d failed\n", counts.described,
               counts.unchanged, counts.failed);
}

// The whole of file `name` ("-": standard input), or nothing, with errno.
std::optional<std::string> read_list(const char* name) {
  UniqueFd opened;
  int fd = STDIN_FILENO;
  if (std::strcmp(name, "-") != 0) {
    opened = UniqueFd(open(name, O_RDONLY | O_CLOEXEC));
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
  }
}

// What became of one store: `why` is empty when pkzip stored the
// description as asked, else says what went wrong; `after` says what
// became of the archive then.
struct Store {
  std::string why;
  AfterStore after;
};

// A store that failed before pkzip ran.
Store not_run(std::string why) {
  Store s;
  s.why = std::move(why);
  s.after.outcome = StoreOutcome::unchanged;
  s.after.words = "the archive was not changed";
  return s;
}

// Stores `wanted.text` as the archive's description as the interactive
// run stores one: desc.sdi made afresh, the add command run, desc.sdi
// removed while it is still the file written.  `current` is the
// description the archive holds (nothing: none), against which a failed
// store is judged.  A signal meanwhile ends the run (run_command) without
// the desc.sdi.
Store store(const Wanted& wanted, const std::optional<std::string>& current) {
  TextField<256> add_command;
  if (!add_command.assign("pkzip -a -k ") || !add_command.append(shell_word(wanted.path)) ||
      !add_command.append(" desc.sdi >nul"))
    return not_run("its name is too long for the pkzip command line");
  // Registered before the file exists, so no signal falls between; a
  // desc.sdi of another user is never removed.
  const int slot = remove_on_fatal_signal("desc.sdi", RemoveIf::ours);
  FileId written;
  switch (write_description("desc.sdi", wanted.text, &written)) {
    case WriteResult::written:
      break;
    case WriteResult::not_opened: {
      const int why = errno;
      forget_on_fatal_signal(slot);
      if (why == EEXIST)
        return not_run(
            "a desc.sdi that blurber did not make is in this directory; it was left as it is");
      return not_run(std::string("cannot create desc.sdi: ") + std::strerror(why));
    }
    case WriteResult::not_written: {
      const int why = errno;
      forget_on_fatal_signal(slot);
      return not_run(std::string("cannot write desc.sdi: ") + std::strerror(why));
    }
  }
  std::string errors;
  const int status = run_command(add_command.view(), &errors);
  const int start_error = errno;
  remove_own_file("desc.sdi", written);
  forget_on_fatal_signal(slot);
  Store s;
  if (status != 0) {
    s.why = shown_text(archiver_reason("pkzip", errors, status, start_error));
    s.after = after_failed_store(wanted.path, status, wanted.text, current);
    return s;
  }
  if (!errors.empty()) std::fwrite(errors.data(), 1, errors.size(), stderr);  // pkzip's own word
  s.after.outcome = StoreOutcome::stored;
  return s;
}

}  // namespace

void from_mode(int argc, char** argv) {
  const bool utf8 = take_locale_charset();
  if (argc != 3) {
    std::fputs("blurber: usage: blurber --from FILE (\"-\" for standard input)\n", stderr);
    std::exit(1);
  }
  const std::optional<std::string> list = read_list(argv[2]);
  if (!list) {
    std::fprintf(stderr, "blurber: cannot read %s: %s; nothing was changed\n",
                 shown_text(argv[2]).c_str(), std::strerror(errno));
    std::exit(1);
  }

  // As the interactive run: one run at a time here, and no desc.sdi but
  // the one each store makes.
  const UniqueFd directory_lock = lock_current_directory([] {
    std::fputs("blurber: another blurber is running in this directory; waiting\n", stderr);
  });
  if (!remove_file("desc.sdi")) {
    const int why = errno;
    if (file_present("desc.sdi")) {
      std::fprintf(stderr,
                   "blurber: desc.sdi: one left in this directory cannot be removed: %s; "
                   "nothing was changed\n",
                   std::strerror(why));
      std::exit(1);
    }
  }

  Counts counts;
  std::vector<Wanted> wanted;
  std::size_t line_number = 0;
  std::string_view rest = *list;
  // A byte order mark, as some editors write one, is not part of a name.
  if (utf8 && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const ListLine line = parse_list_line(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++line_number;
    if (line.kind == ListLine::Kind::skipped) continue;
    if (line.kind == ListLine::Kind::malformed) {
      std::fprintf(stderr, "blurber: line %zu: %s; nothing was changed for it\n", line_number,
                   line.why.c_str());
      ++counts.failed;
      continue;
    }
    std::string why;
    const std::optional<std::string> text = description_from_locale(line.text, utf8, why);
    if (!text) {
      report(line_number, line.name, "the description cannot be stored: " + why);
      ++counts.failed;
      continue;
    }
    wanted.push_back({line_number, line.name, find_archive(line.name), *text});
  }

  std::vector<std::string> paths;
  for (const Wanted& w : wanted) paths.push_back(w.path);
  std::vector<ArchiveContents> contents;
  std::string no_place;
  read_archives(paths, false, contents, no_place);
  if (!no_place.empty()) {
    std::fprintf(stderr, "blurber: %s; nothing was changed\n", no_place.c_str());
    std::exit(1);
  }

  // What an archive holds after this run stored in it, for an archive
  // named on more than one line.
  std::map<std::string, std::optional<std::string>> stored_now;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& w = wanted[i];
    if (!contents[i].read) {
      report(w.line_number, w.name, contents[i].why);
      ++counts.failed;
      continue;
    }
    if (!contents[i].note.empty())
      std::fprintf(stderr, "blurber: line %zu: %s: %s; taken as without a description\n",
                   w.line_number, shown_text(w.name).c_str(), contents[i].note.c_str());
    std::optional<std::string> current = contents[i].description;
    if (auto earlier = stored_now.find(w.path); earlier != stored_now.end())
      current = earlier->second;
    if (current && same_description(*current, w.text, utf8)) {
      ++counts.unchanged;
      continue;
    }
    const Store done = store(w, current);
    if (done.after.outcome == StoreOutcome::stored) stored_now[w.path] = w.text;
    else if (done.after.read) stored_now[w.path] = done.after.now;
    if (!done.why.empty()) report(w.line_number, w.name, done.why, done.after.words);
    if (done.after.outcome == StoreOutcome::stored) ++counts.described;
    else ++counts.failed;
  }
  summary(counts);
  std::exit(counts.failed == 0 ? 0 : 1);
}
