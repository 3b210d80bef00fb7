// All terminal handling of the program stands in this file.
//
// Escape sequences written:
//   ESC [ H     cursor to the top left (CUP)
//   ESC [ 2 J   erase the whole display (ED)
// Bytes written by the line editor:
//   BS SP BS    erase the last character typed
//   HT          a Tab typed, to the next multiple of 8 columns
//   BS ...      erase a Tab: back over the columns it took
//   BEL         a character refused
//   CR          Enter, echoed without a line feed
// Escape sequences read and turned into PC scan codes:
//   ESC [ A/B/C/D/H/F, ESC O A/B/C/D/H/F   cursor keys, Home, End
//   ESC [ n ~   Home 1/7, Ins 2, Del 3, End 4/8, PgUp 5, PgDn 6,
//               F1-F5 11-15, F6-F10 17-21, F11 23, F12 24
//   ESC O P/Q/R/S, ESC [ [ A-E   F1 to F4, F1 to F5 (Linux console)
//   ESC [ 1 ; m X               the same keys with a modifier
//   ESC letter, ESC digit       Alt with that key
#include "services/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "services/cp437.h"
#include "services/description.h"
#include "services/fatal_signals.h"
#include "services/shown_text.h"
#include "services/unique_fd.h"
#include "services/utf8.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kCtrlC = 3;
constexpr int kCtrlAtScanCode = 3;  // Ctrl-@, which a terminal sends as NUL

// --- Raw mode, and the way back from it on every exit. ---

// For the stop handlers: the settings raw mode replaced, the raw ones, and
// the terminal in raw mode (-1: none).  The fatal signals restore the
// terminal through the fatal-signal service.
struct termios g_saved_termios;
struct termios g_raw_termios;
volatile sig_atomic_t g_raw_fd = -1;

// Ctrl-Z from the shell's point of view (SIGTSTP): the terminal's own
// settings back, the stop, and raw mode again when the program goes on.
extern "C" void restore_and_stop(int sig) {
  const int saved_errno = errno;
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
  struct sigaction ours {}, stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);  // stops here until SIGCONT
  sigaction(sig, &ours, nullptr);
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSANOW, &g_raw_termios);
  errno = saved_errno;
}

// SIGCONT however the program was stopped: the shell has put the terminal
// back into line mode meanwhile, so raw mode is taken again.
extern "C" void take_raw_again(int) {
  const int saved_errno = errno;
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSANOW, &g_raw_termios);
  errno = saved_errno;
}

// Raw mode on terminal `fd` for the life of the object: one byte at a time,
// no echo, no signal keys, CR kept as CR.  The old settings come back in the
// destructor, from the signal handlers when the program is ended early, and
// while it is stopped.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &g_saved_termios) != 0) {
      fd_ = -1;
      return;
    }
    g_raw_termios = g_saved_termios;
    g_raw_termios.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    g_raw_termios.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    g_raw_termios.c_cc[VMIN] = 1;
    g_raw_termios.c_cc[VTIME] = 0;

    restore_terminal_on_fatal_signal(fd_, g_saved_termios);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = restore_and_stop;
    sigaction(SIGTSTP, &action, &old_tstp_);
    action.sa_handler = take_raw_again;
    sigaction(SIGCONT, &action, &old_cont_);
    g_raw_fd = fd_;
    tcsetattr(fd_, TCSANOW, &g_raw_termios);  // TCSANOW: keys typed ahead are kept
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &g_saved_termios);
    g_raw_fd = -1;
    forget_terminal_on_fatal_signal();
    sigaction(SIGTSTP, &old_tstp_, nullptr);
    sigaction(SIGCONT, &old_cont_, nullptr);
  }

 private:
  int fd_;
  struct sigaction old_tstp_;
  struct sigaction old_cont_;
};

// The keyboard bytes of standard input.
class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  // Notes that the bytes waiting now were typed in the terminal's line
  // mode, where Enter arrives as a line feed (ICRNL): called right after
  // raw mode is taken, when they are all readable.
  void count_line_mode_bytes() {
    int waiting = 0;
    line_mode_bytes_ = ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
  }
  int next_byte(int timeout_ms) override {
    const int byte = next_raw_byte(timeout_ms);
    if (byte < 0 || line_mode_bytes_ == 0) return byte;
    --line_mode_bytes_;
    return byte == '\n' ? '\r' : byte;  // the Enter that line mode made a line feed
  }

 private:
  int next_raw_byte(int timeout_ms) {
    if (ended_) return kEnd;
    if (timeout_ms >= 0) {
      struct pollfd p = {fd_, POLLIN, 0};
      int ready;
      do ready = poll(&p, 1, timeout_ms);
      while (ready < 0 && errno == EINTR);
      if (ready == 0) return kTimeout;
    }
    unsigned char byte;
    for (;;) {
      ssize_t n = read(fd_, &byte, 1);
      if (n == 1) return byte;
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
      return kEnd;
    }
  }

  int fd_;
  bool ended_ = false;
  int line_mode_bytes_ = 0;  // bytes still to come that line mode took
};

// What the console holds for the whole run.
struct Console {
  bool stdin_is_terminal = false;
  bool utf8_keyboard = false;  // typed characters arrive as UTF-8
  OutputChannel out{STDOUT_FILENO, Screen::none};
  FdByteSource keyboard{STDIN_FILENO};
  KeyDecoder keys{keyboard};
  std::optional<RawMode> raw;  // held by a KeyWait, or for the run
  bool held = false;           // hold_keyboard was called

  // Raw mode taken, the bytes typed before it noted.
  void take_raw() {
    raw.emplace(STDIN_FILENO);
    keyboard.count_line_mode_bytes();
  }
};

Console& console() {
  static Console instance;
  return instance;
}

// Scan codes of Alt with a letter or digit, as the PC BIOS gives them.
int alt_scan_code(int c) {
  static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const int kRowStart[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int row = 0; row < 3; ++row)
    if (const char* at = std::strchr(kRows[row], c); at && c != 0)
      return kRowStart[row] + static_cast<int>(at - kRows[row]);
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  return -1;
}

// Scan code for the final byte of ESC [ … or ESC O … (cursor keys, F1-F4).
int final_byte_scan_code(int c) {
  switch (c) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    case 'Z': return 15;  // Shift+Tab
    default: return -1;
  }
}

// Scan code for ESC [ n ~.
int tilde_scan_code(int n) {
  switch (n) {
    case 1: case 7: return 71;
    case 2: return 82;
    case 3: return 83;
    case 4: case 8: return 79;
    case 5: return 73;
    case 6: return 81;
    case 11: case 12: case 13: case 14: case 15: return 59 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return 64 + (n - 17);
    case 23: return 133;
    case 24: return 134;
    default: return -1;
  }
}

}  // namespace

// --- Keys ---

int KeyDecoder::next_byte(int timeout_ms) {
  if (kept_count_ > 0) return kept_[--kept_count_];
  return source_.next_byte(timeout_ms);
}

void KeyDecoder::unread(int byte) {
  if (byte >= 0 && kept_count_ < 8) kept_[kept_count_++] = byte;
}

int KeyDecoder::next_key() {
  if (pending_key_ >= 0) return std::exchange(pending_key_, -1);
  for (;;) {
    int byte = next_byte(-1);
    if (byte < 0) return ByteSource::kEnd;
    if (byte == 0) {
      pending_key_ = kCtrlAtScanCode;
      return 0;
    }
    if (byte != kEsc) return byte;
    int scan = decode_escape();
    if (scan == kEsc) return kEsc;
    if (scan >= 0) {
      pending_key_ = scan;
      return 0;
    }
    // An escape sequence of no key the PC has: nothing to give, read on.
  }
}

int KeyDecoder::next_plain_key() {
  if (pending_key_ >= 0) return std::exchange(pending_key_, -1);
  for (;;) {
    const int byte = next_byte(-1);
    if (byte < 0) return ByteSource::kEnd;
    const bool lf_of_crlf = after_cr_ && byte == '\n';
    after_cr_ = byte == '\r';
    if (lf_of_crlf) continue;
    if (byte == '\r' || byte == '\n') return kEnter;
    if (byte == 0) {
      pending_key_ = kCtrlAtScanCode;
      return 0;
    }
    return byte;
  }
}

// After an ESC: the scan code of the key whose sequence follows, kEsc for a
// lone Esc, or -1 for a sequence that stands for no PC key.
int KeyDecoder::decode_escape() {
  int b = next_byte(kEscWaitMs);
  if (b < 0) return kEsc;
  if (b == '[') {
    int c = next_byte(kEscWaitMs);
    if (c < 0) {  // Alt+[ : Esc, then the bracket as typed
      unread('[');
      return kEsc;
    }
    if (c == '[') {  // Linux console F1 to F5
      int f = next_byte(kEscWaitMs);
      return (f >= 'A' && f <= 'E') ? 59 + (f - 'A') : -1;
    }
    int first_number = 0;
    bool in_first = true;
    while (c >= 0x20 && c <= 0x3F) {  // parameters and intermediates
      if (c >= '0' && c <= '9' && in_first) first_number = first_number * 10 + (c - '0');
      else in_first = false;
      c = next_byte(kEscWaitMs);
    }
    if (c < 0) return -1;
    if (c == '~') return tilde_scan_code(first_number);
    return final_byte_scan_code(c);
  }
  if (b == 'O') {
    int f = next_byte(kEscWaitMs);
    if (f < 0) return alt_scan_code('o');
    return final_byte_scan_code(f);
  }
  if (int scan = alt_scan_code(b); scan >= 0) return scan;
  unread(b);  // Esc typed just before another key: both count
  return kEsc;
}

// --- Output ---

namespace {

// Walks `templ`: `literal` for each run of its own text, `argument` for the
// next of `args` at each "%s" (nothing where the arguments have run out).
template <class Literal, class Argument>
void walk_template(std::string_view templ, std::initializer_list<TextArg> args,
                   Literal literal, Argument argument) {
  auto next = args.begin();
  std::size_t piece = 0;
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    if (templ[i] != '%' || templ[i + 1] != 's') continue;
    literal(templ.substr(piece, i - piece));
    if (next != args.end()) argument(*next++);
    piece = ++i + 1;
  }
  literal(templ.substr(piece));
}

}  // namespace

std::string expand_template(std::string_view templ, std::initializer_list<TextArg> args) {
  std::string out;
  walk_template(templ, args, [&](std::string_view piece) { out += piece; },
                [&](const TextArg& arg) { out += arg.text; });
  return out;
}

void OutputChannel::put_outside(std::string_view text, Origin origin) {
  if (screen_ == Screen::none || origin == Origin::program) {
    put(dos_line_ends(text));
    return;
  }
  put_bytes(shown_on_screen(text, origin, screen_), true);
}

void OutputChannel::put_bytes(std::string_view bytes, bool in_screen_form) {
  if (bytes.empty()) return;
  if (mode_ == Mode::undecided) {
    struct stat st;
    mode_ = (fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode)) ? Mode::unbuffered : Mode::buffered;
  }
  for (char c : bytes) {
    if (c == '\r' || c == '\n') column_ = 0;
    else if (c == '\b') column_ = column_ > 0 ? column_ - 1 : 0;
    else if (c == '\t') column_ = (column_ / 8 + 1) * 8;
    else if (c != '\a' && !(in_screen_form && (c & 0xC0) == 0x80)) ++column_;
  }
  if (mode_ == Mode::unbuffered) {
    emit(bytes, in_screen_form);
    return;
  }
  for (char c : bytes) {
    if (held_ == kBufferSize) flush();
    buffer_[held_++] = c;
  }
}

void OutputChannel::put_glyph(unsigned char byte) {
  const char c = static_cast<char>(byte);
  if (screen_ == Screen::none) return put_bytes({&c, 1}, false);
  std::string shown;
  if (screen_ == Screen::utf8) append_cp437_glyph_as_utf8(byte, shown);
  else shown = byte < 0x20 || byte == 0x7F ? std::string("?") : std::string(1, c);
  put_bytes(shown, true);
}

void OutputChannel::flush() {
  if (held_ == 0) return;
  emit({buffer_, held_}, false);
  held_ = 0;
}

void OutputChannel::emit(std::string_view bytes, bool in_screen_form) {
  // Only a UTF-8 terminal is shown code page 437 through a conversion.
  if (in_screen_form || screen_ != Screen::utf8 || mode_ != Mode::unbuffered) {
    write_all(fd_, bytes.data(), bytes.size());  // failures are not reported
    return;
  }
  std::string shown;
  for (char c : bytes) append_cp437_as_utf8(static_cast<unsigned char>(c), shown);
  write_all(fd_, shown.data(), shown.size());
}

void console_setup() {
  Console& c = console();
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  c.stdin_is_terminal = isatty(STDIN_FILENO) == 1;
  c.utf8_keyboard = utf8 && c.stdin_is_terminal;
  c.out = OutputChannel(STDOUT_FILENO, isatty(STDOUT_FILENO) != 1 ? Screen::none
                                       : utf8                       ? Screen::utf8
                                                                    : Screen::plain);
}

void clear_screen() {
  UniqueFd tty(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!tty) return;
  static const char kClear[] = "\x1b[H\x1b[2J";
  write_all(tty.get(), kClear, sizeof kClear - 1);
  console().out.home();
}

void write_text(std::string_view templ, std::initializer_list<TextArg> args) {
  OutputChannel& out = console().out;
  walk_template(templ, args, [&](std::string_view piece) { out.put(dos_line_ends(piece)); },
                [&](const TextArg& arg) { out.put_outside(arg.text, arg.origin); });
}

void flush_output() { console().out.flush(); }

void end_screen_line() {
  OutputChannel& out = console().out;
  out.flush();
  if (out.on_terminal() && out.column() != 0) out.put("\r\n");
}

void write_reason(std::string_view name, std::string_view reason) {
  end_screen_line();
  // One line, and no control code of a name or an archiver's words reaches
  // a terminal.
  std::string line = "blurber: " + shown_in_message(name) + ": " + shown_in_message(reason);
  line += '\n';
  write_all(STDERR_FILENO, line.data(), line.size());
}

void hold_keyboard() {
  Console& c = console();
  c.held = true;
  if (c.stdin_is_terminal && !c.raw) c.take_raw();
}

KeyboardAsFound::KeyboardAsFound() {
  Console& c = console();
  if (!c.held || !c.raw) return;
  c.raw.reset();
  gave_ = true;
}

KeyboardAsFound::~KeyboardAsFound() {
  if (gave_) console().take_raw();
}

KeyWait::KeyWait() {
  Console& c = console();
  if (!c.stdin_is_terminal || c.raw) return;
  c.take_raw();
  took_ = true;
}

KeyWait::~KeyWait() {
  if (took_) console().raw.reset();
}

int read_key() {
  Console& c = console();
  if (!c.stdin_is_terminal) {
    const int key = c.keys.next_plain_key();
    return key < 0 ? kEsc : key;
  }
  KeyWait wait;  // raw mode for this key, unless the caller's wait holds it
  int key = c.keys.next_key();
  return key < 0 ? kEsc : key;
}

namespace {

// Reads the rest of a UTF-8 character that began with `lead`; its code
// point, or -1 when the bytes are no valid character.
long read_utf8_rest(KeyDecoder& keys, int lead) {
  const std::size_t length = utf8_length(static_cast<unsigned char>(lead));
  if (length < 2) return -1;
  std::string bytes(1, static_cast<char>(lead));
  while (bytes.size() < length) {
    const int b = keys.next_byte(KeyDecoder::kEscWaitMs);
    if (b < 0 || (b & 0xC0) != 0x80) {
      keys.unread(b);
      return -1;
    }
    bytes += static_cast<char>(b);
  }
  std::size_t used = 0;
  return utf8_at(bytes, 0, used);
}

// The line editor, on a terminal and on redirected input alike: echo,
// Backspace, Esc to start again, the bell past the maximum, Enter to end,
// Ctrl-C to end the program.  Every other character is stored as typed,
// a control character echoed as its glyph and Tab as the columns it takes.
std::size_t edit_line(Console& c, unsigned char* text, std::size_t room) {
  KeyWait wait;
  auto next_key = [&] { return c.stdin_is_terminal ? c.keys.next_key() : c.keys.next_plain_key(); };
  const int start_column = c.out.column();
  // The column where each character stored was echoed: a Tab's echo takes
  // the columns up to the next tab stop, which Backspace goes back over.
  // Those columns are blank, as is everything right of the cursor.
  std::vector<int> echoed_at(room + 1, 0);
  std::size_t count = 0;
  for (;;) {
    int key = next_key();
    if (key < 0 || key == kEnter) break;
    if (key == 0) {  // a key without a character: drop its scan code
      next_key();
      continue;
    }
    if (key == kEsc) {
      count = 0;
      c.out.put("\\\r\n" + std::string(static_cast<std::size_t>(start_column), ' '));
      continue;
    }
    if (key == '\b' || key == 0x7F) {
      if (count > 0) {
        --count;
        if (text[count] == '\t')
          c.out.put(std::string(static_cast<std::size_t>(c.out.column() - echoed_at[count]), '\b'));
        else
          c.out.put("\b \b");
      }
      continue;
    }
    if (key == kCtrlC) {
      c.out.put("^C");
      raise(SIGINT);  // the handler puts the terminal back and ends the program
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(key);
    if (c.utf8_keyboard && key >= 0x80) {
      long cp = read_utf8_rest(c.keys, key);
      auto cp437 = cp < 0 ? std::nullopt : cp437_from_unicode(static_cast<std::uint32_t>(cp));
      if (!cp437) {
        c.out.put("\a");
        continue;
      }
      byte = *cp437;
    }
    if (count >= room) {
      c.out.put("\a");
      continue;
    }
    echoed_at[count] = c.out.column();
    text[count++] = byte;
    if (byte == '\t') c.out.put("\t");
    else if (byte < 0x20 || byte == 0x7F) c.out.put_glyph(byte);
    else c.out.put(std::string_view(reinterpret_cast<char*>(&byte), 1));
  }
  return count;
}

}  // namespace

std::string_view read_line(std::span<unsigned char> field) {
  if (field.size() < 3) return {};
  Console& c = console();
  std::size_t max = field[0];
  if (max > field.size() - 2) max = field.size() - 2;
  const std::size_t room = max > 0 ? max - 1 : 0;  // the CR takes the last place
  unsigned char* text = field.data() + 2;
  const std::size_t count = edit_line(c, text, room);
  c.out.put("\r");
  field[1] = static_cast<unsigned char>(count);
  text[count] = 0;  // where the carriage return was stored
  return {reinterpret_cast<char*>(text), count};
}
