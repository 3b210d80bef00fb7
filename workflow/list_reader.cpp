#include "workflow/list_reader.h"

#include "services/description.h"
#include "services/utf8.h"
#include "workflow/list_layout.h"
#include "workflow/text_rules.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The lines of a list one at a time: each without its line end (LF,
// CR LF or CR).
class Lines {
 public:
  explicit Lines(std::string_view bytes) : rest_(bytes) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = std::min(rest_.find_first_of("\r\n"), rest_.size());
    line = rest_.substr(0, end);
    std::size_t skip = end;
    if (skip < rest_.size()) skip += rest_.substr(skip, 2) == "\r\n" ? 2 : 1;
    rest_.remove_prefix(skip);
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// True when `name` is a rule of a list: three or more of "-=*_~#" alone.
bool is_rule(std::string_view name) {
  return name.size() >= 3 && name.find_first_not_of("-=*_~#") == std::string_view::npos;
}

// What a line is to the reader.
enum class Role { nothing, closes, continuation, entry, bad };

// The role of `text`, which split_list_line reads as `line`.
Role role_of(std::string_view text, const ListLine& line, const ReadingRules& rules) {
  switch (line.kind) {
    case ListLine::Kind::skipped: return Role::closes;
    case ListLine::Kind::comment: return Role::closes;
    case ListLine::Kind::continuation: return Role::continuation;
    case ListLine::Kind::malformed: return Role::bad;
    case ListLine::Kind::without_description:
    case ListLine::Kind::entry: break;
  }
  if (is_rule(line.name)) return Role::closes;
  const bool quoted = !text.empty() && text.front() == '"';
  if (!quoted && line.name.find('.') == std::string::npos &&
      !(rules.names_a_file && rules.names_a_file(line.name)))
    return Role::closes;  // a header
  return Role::entry;
}

// The entry being read and the lines that may still join it.
struct Open {
  bool open = false;
  bool full = false;  // a line did not fit: no more join
};

// Adds continuation `more` to `entry`'s description while it fits.
void join(ListEntry& entry, std::string_view more, bool utf8, Open& open) {
  if (more.empty() || open.full) return;
  if (entry.text.empty()) {
    entry.text = std::string(more);
    return;
  }
  std::string joined = entry.text + " " + std::string(more);
  if (shown_width(entry.text, utf8) > kMaxDescription || shown_width(joined, utf8) > kMaxDescription) {
    open.full = true;
    return;
  }
  entry.text = std::move(joined);
}

// The role in a list of size/date lines of `line`, whose role elsewhere
// is `role`, after `entry`: a description stands on the lines after its
// size/date line, and may start at the margin, a first line even with
// what looks like a header; an empty line before it ends nothing.
Role role_after_size_and_date(const ListLine& line, Role role, const ListEntry& entry) {
  const bool header = role == Role::closes && !line.name.empty() && !is_rule(line.name);
  if (role == Role::bad || (role == Role::entry && !has_columns(line.text, Dialect::dir)))
    return Role::continuation;
  if (header && entry.text.empty()) return Role::continuation;
  if (line.kind == ListLine::Kind::skipped && entry.text.empty()) return Role::nothing;
  return role;
}

// The dialect of `bytes` from its entry lines.
Dialect decide(std::string_view bytes, const ReadingRules& rules) {
  DialectVotes votes;
  Lines lines(bytes);
  for (std::string_view text; lines.next(text);) {
    const ListLine line = split_list_line(text);
    if (role_of(text, line, rules) != Role::entry) continue;
    if (!text.empty() && text.front() == '"') votes.quoted = true;
    if (!line.text.empty()) votes.vote(line.text);
  }
  return votes.decided();
}

}  // namespace

bool list_is_utf8(std::string_view bytes) {
  if (bytes.substr(0, kBom.size()) == kBom) return true;
  bool beyond_ascii = false;
  for (char c : bytes) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
  return beyond_ascii && valid_utf8(bytes);
}

ReadList read_list(std::string_view bytes, const ReadingRules& rules) {
  ReadList list;
  list.utf8 = rules.charset == ListCharset::detect ? list_is_utf8(bytes)
                                                   : rules.charset == ListCharset::utf8;
  if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
  list.dialect = rules.dialect ? *rules.dialect : decide(bytes, rules);
  const bool dir = list.dialect == Dialect::dir;
  Open open;
  Lines lines(bytes);
  for (std::string_view text; lines.next(text);) {
    const ListLine line = split_list_line(text);
    Role role = role_of(text, line, rules);
    if (dir && open.open) role = role_after_size_and_date(line, role, list.entries.back());
    switch (role) {
      case Role::nothing: break;
      case Role::closes: open = Open{}; break;
      case Role::bad:
        open = Open{};
        list.bad.push_back({lines.number(), line.why});
        break;
      case Role::continuation:
        if (open.open) {
          const std::string_view more = line.kind == ListLine::Kind::continuation
                                            ? std::string_view(line.text)
                                            : trim_blanks(text);
          join(list.entries.back(), more, list.utf8, open);
        }
        break;
      case Role::entry:
        open = Open{true, false};
        list.entries.push_back(
            {lines.number(), line.name, std::string(past_columns(line.text, list.dialect))});
        break;
    }
  }
  return list;
}
