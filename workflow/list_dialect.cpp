#include "workflow/list_dialect.h"

#include "workflow/text_rules.h"

namespace {

// A place in the text after a name, moved on by each column it reads.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// From `min` to `max` digits.
bool digits(Cursor& c, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (c.at < c.text.size() && n < max && is_digit(c.text[c.at])) ++c.at, ++n;
  return n >= min && (c.at >= c.text.size() || !is_digit(c.text[c.at]));
}

// `ch` (a choice of characters) once.
bool one_of(Cursor& c, std::string_view ch) {
  if (c.at >= c.text.size() || ch.find(c.text[c.at]) == std::string_view::npos) return false;
  ++c.at;
  return true;
}

// The end of a column: blanks (taken) or the end of the line.
bool column_end(Cursor& c) {
  if (c.at >= c.text.size()) return true;
  if (!is_blank(c.text[c.at])) return false;
  while (c.at < c.text.size() && is_blank(c.text[c.at])) ++c.at;
  return true;
}

// MM/DD/YY, MM-DD-YY, the year also in four digits, one separator throughout.
bool date(Cursor& c) {
  if (!digits(c, 1, 2)) return false;
  const std::size_t separator = c.at;
  if (!one_of(c, "/-") || !digits(c, 1, 2)) return false;
  if (!one_of(c, std::string_view(&c.text[separator], 1))) return false;
  const std::size_t year = c.at;
  return digits(c, 2, 4) && c.at - year != 3 && column_end(c);
}

// "[0]", "[00]", "[ 12]".
bool counter(Cursor& c) {
  if (!one_of(c, "[")) return false;
  while (c.at < c.text.size() && c.text[c.at] == ' ') ++c.at;
  return digits(c, 1, 6) && one_of(c, "]") && column_end(c);
}

// "27K", "1.2M", "27KB", or bytes alone ("27648"); a date after it
// ("27K  04/07/93") is one more column.
bool kilobytes(Cursor& c) {
  if (!digits(c, 1, 10)) return false;
  if (one_of(c, ".") && !digits(c, 1, 2)) return false;
  if (one_of(c, "KkMm")) one_of(c, "Bb");
  if (!column_end(c)) return false;
  Cursor after_date = c;
  if (date(after_date)) c = after_date;
  return true;
}

// A size/date line's columns: the date, the time (with AM or PM), the
// size in bytes ("11258", "11,258", then "Bytes").
bool size_and_date(Cursor& c) {
  if (!date(c) || !digits(c, 1, 2) || !one_of(c, ":") || !digits(c, 2, 2)) return false;
  if (one_of(c, ":") && !digits(c, 2, 2)) return false;
  if (one_of(c, "aApP")) one_of(c, "mM");  // "06:34PM"
  if (!column_end(c)) return false;
  if (one_of(c, "aApP")) {
    if (!one_of(c, "mM") || !column_end(c)) return false;
  }
  std::size_t n = 0;
  while (c.at < c.text.size() && (is_digit(c.text[c.at]) || c.text[c.at] == ',')) ++c.at, ++n;
  if (n == 0 || !column_end(c)) return false;
  const std::string_view word = c.text.substr(c.at, 5);
  if (word == "Bytes" || word == "bytes" || word == "BYTES") {
    c.at += 5;
    return column_end(c);
  }
  return true;
}

// Reads the columns of `dialect` at the start of `c`; false when they are
// not there.
bool columns(Cursor& c, Dialect dialect) {
  switch (dialect) {
    case Dialect::plain:
    case Dialect::descript_ion: return true;
    case Dialect::counter: return counter(c);
    case Dialect::dated: return date(c);
    case Dialect::sized: return kilobytes(c);
    case Dialect::pcboard: return digits(c, 1, 10) && column_end(c) && c.at > 0 && date(c);
    case Dialect::dir: return size_and_date(c);
  }
  return false;
}

// The dialects with columns, the most specific first.
constexpr Dialect kWithColumns[] = {Dialect::dir, Dialect::pcboard, Dialect::dated,
                                    Dialect::counter, Dialect::sized};

}  // namespace

bool parse_dialect(std::string_view name, Dialect& dialect) {
  for (Dialect d : {Dialect::plain, Dialect::counter, Dialect::dated, Dialect::sized,
                    Dialect::pcboard, Dialect::dir, Dialect::descript_ion}) {
    if (name == dialect_name(d)) {
      dialect = d;
      return true;
    }
  }
  return false;
}

const char* dialect_name(Dialect dialect) {
  switch (dialect) {
    case Dialect::plain: return "files.bbs";
    case Dialect::counter: return "counter";
    case Dialect::dated: return "dated";
    case Dialect::sized: return "sized";
    case Dialect::pcboard: return "pcboard";
    case Dialect::dir: return "dir";
    case Dialect::descript_ion: return "descript.ion";
  }
  return "";
}

bool has_columns(std::string_view rest, Dialect dialect) {
  Cursor c{rest};
  return columns(c, dialect);
}

std::string_view past_columns(std::string_view rest, Dialect dialect) {
  Cursor c{rest};
  if (!columns(c, dialect)) return rest;
  return trim_blanks(rest.substr(c.at));
}

void DialectVotes::vote(std::string_view rest) {
  ++lines;
  for (Dialect d : kWithColumns) with[static_cast<int>(d)] += has_columns(rest, d) ? 1 : 0;
}

Dialect DialectVotes::decided() const {
  Dialect best = Dialect::plain;
  std::size_t best_count = 0;
  for (Dialect d : kWithColumns) {
    if (with[static_cast<int>(d)] > best_count) best = d, best_count = with[static_cast<int>(d)];
  }
  if (best_count > 0 && best_count * 2 >= lines) return best;
  return quoted ? Dialect::descript_ion : Dialect::plain;
}

Dialect decide_dialect(const std::vector<std::string_view>& rests) {
  DialectVotes votes;
  for (std::string_view rest : rests) votes.vote(rest);
  return votes.decided();
}
