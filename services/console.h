// The console: everything the program shows goes to standard output and
// every key it reads comes from standard input, through the operations
// below.  On a terminal the keyboard is read in raw mode: for the whole run
// once hold_keyboard has been called (but while an archiver runs), else
// for each wait; the terminal is always left as it was found.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "services/shown_text.h"  // Origin, Screen

// Once, before anything is shown: reads the locale's character set and
// notes whether standard input and output are terminals.
void console_setup();

// Blanks the terminal and puts the cursor at its top left, through the
// controlling terminal; does nothing when the program has none.
void clear_screen();

// An argument of write_text: its bytes and where they come from.
struct TextArg {
  TextArg(std::string_view t, Origin o = Origin::program) : text(t), origin(o) {}
  TextArg(const std::string& t) : text(t) {}
  TextArg(const char* t) : text(t) {}
  std::string_view text;
  Origin origin = Origin::program;
};

// Writes `templ` to standard output with each "%s" replaced by the next of
// `args`, every line feed going out as CR LF.  To a character device the
// text goes out at once; otherwise it collects in a 512-byte buffer, every
// byte as it is.
void write_text(std::string_view templ, std::initializer_list<TextArg> args = {});

// Writes out whatever standard output still holds.
void flush_output();

// On a terminal, ends the line the cursor is on unless it stands at the
// start of one, so that what comes next (a shell prompt) starts a line.
// Redirected output gets nothing.
void end_screen_line();

// The reason behind a failure, as one line "blurber: NAME: REASON" on
// standard error, after end_screen_line.  In NAME and REASON every byte
// that is not part of a printable character in the locale, a line feed
// among them, is written as an octal escape ("\033", shown_in_message).
void write_reason(std::string_view name, std::string_view reason);

// From now to the end of the run, holds a terminal keyboard in raw mode, so
// that keys typed ahead (at the start, between two waits) wait unechoed for
// the read that takes them, none lost.  Keys typed while the terminal was
// in its own line mode (before this, or under KeyboardAsFound) are read as
// typed, their Enter too although the terminal made it a line feed.
void hold_keyboard();

// The terminal's own settings back for the life of the object, for an
// archiver that runs meanwhile, and raw mode again afterwards.  Nothing
// when the keyboard is not held.
class KeyboardAsFound {
 public:
  KeyboardAsFound();
  ~KeyboardAsFound();
  KeyboardAsFound(const KeyboardAsFound&) = delete;
  KeyboardAsFound& operator=(const KeyboardAsFound&) = delete;

 private:
  bool gave_ = false;
};

// Holds the keyboard in raw mode for a whole wait for keys, so the
// terminal's settings change when the wait starts and when it ends, not at
// every key.  Without one, read_key and read_line take raw mode for their
// own call.  Nothing on redirected input.
class KeyWait {
 public:
  KeyWait();
  ~KeyWait();
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;

 private:
  bool took_ = false;
};

// Waits for one key and gives its code (0 to 255) without echo: 13 Enter,
// 27 Esc, 3 Ctrl-C; a cursor, function or Alt key gives 0 and then its PC
// scan code on the next call.  The end of the input gives 27, so that a wait
// for Enter or Esc ends as an abort instead of waiting forever.
int read_key();

// Lets the user type and edit one line with echo, on the line input field
// `field`: byte 0 (set by the caller) is the most bytes to store counting
// the closing carriage return, byte 1 gets the count typed, the text starts
// at byte 2 and ends in a zero byte.  Gives the text typed.  Tab is stored
// and echoed, reaching the next multiple of 8 columns; the other control
// characters (Ctrl-A, Ctrl-Z, Ctrl-J ...) are stored as typed and echoed as
// their code page 437 glyphs; keys without a character are dropped.
std::string_view read_line(std::span<unsigned char> field);

// --- The pieces below are the console's exact rules, open to tests. ---

// The template with each "%s" replaced by the next argument, byte for byte
// (as a file or pipe gets it).
std::string expand_template(std::string_view templ, std::initializer_list<TextArg> args);

// Delivery of bytes to one descriptor, as standard output gets them: the
// mode (at once, or through a 512-byte buffer) is decided by the kind of
// file at the first byte; on a UTF-8 terminal the bytes 0x80 to 0xFF go out
// as the code page 437 characters they stand for.
class OutputChannel {
 public:
  static constexpr std::size_t kBufferSize = 512;

  OutputChannel(int fd, Screen screen) : fd_(fd), screen_(screen) {}
  // The program's own bytes.
  void put(std::string_view bytes) { put_bytes(bytes, false); }
  // Text from outside, its line feeds not yet CR LF; see shown_on_screen.
  void put_outside(std::string_view text, Origin origin);
  // One typed character as the glyph it stands for: on a UTF-8 terminal its
  // code page 437 character (a control byte's glyph, such as ☺ for 0x01),
  // on another terminal "?" for a control byte; otherwise the byte as it is.
  void put_glyph(unsigned char byte);
  void flush();
  // The column the next byte lands in, counted from the last CR or LF.
  int column() const { return column_; }
  void home() { column_ = 0; }
  // True when the bytes go to a terminal.
  bool on_terminal() const { return screen_ != Screen::none; }

 private:
  void put_bytes(std::string_view bytes, bool in_screen_form);
  void emit(std::string_view bytes, bool in_screen_form);
  enum class Mode { undecided, unbuffered, buffered };
  int fd_;
  Screen screen_;
  Mode mode_ = Mode::undecided;
  char buffer_[kBufferSize] = {};
  std::size_t held_ = 0;
  int column_ = 0;
};

// A stream of raw keyboard bytes.
class ByteSource {
 public:
  static constexpr int kTimeout = -1;  // nothing arrived in time
  static constexpr int kEnd = -2;      // the input has ended
  virtual ~ByteSource() = default;
  // The next byte, waiting at most `timeout_ms` (negative: for ever).
  virtual int next_byte(int timeout_ms) = 0;
};

// Turns terminal bytes into PC key codes: escape sequences of cursor and
// function keys and Alt+letter become 0 and a scan code; a lone Esc (nothing
// behind it within kEscWaitMs) is 27.  Bytes read ahead and not used are
// kept for the next call, so no key is lost.
class KeyDecoder {
 public:
  static constexpr int kEscWaitMs = 50;
  explicit KeyDecoder(ByteSource& source) : source_(source) {}
  // One key code, or ByteSource::kEnd when the input has ended.  A NUL
  // byte is the PC's Ctrl-@: 0, then scan code 3.
  int next_key();
  // One key code from redirected input, where no byte is part of an escape
  // sequence: CR, LF and CR LF each give one Enter (13), a NUL gives 0 and
  // then 3, every other byte its own code.
  int next_plain_key();
  // The next raw byte (a byte kept back first), for input taken unchanged.
  int next_byte(int timeout_ms);
  // Keeps `byte` for the next read.
  void unread(int byte);

 private:
  int decode_escape();
  ByteSource& source_;
  int kept_[8] = {};     // raw bytes read ahead, the next one last
  int kept_count_ = 0;
  int pending_key_ = -1;  // the scan code that follows a 0
  bool after_cr_ = false;  // a LF right after this CR is part of it
};
