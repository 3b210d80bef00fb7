/*
 * Checks the console's output and keyboard rules without needing a real terminal. Most tests walk
 * a table of cases, and where a row has a label it is printed on a mismatch. Output is checked
 * through strings, a temporary file and the null device, and the code page 437 table is compared
 * with the C library's converter. For the keyboard, a list of byte values feeds a scripted
 * ByteSource, a KeyDecoder reads from that until the end of the input, and the collected key codes
 * are compared with the expected ones.
 */
#include "services/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "services/cp437.h"
#include "services/description.h"
#include "tests/harness.h"

namespace {

TEST(ExpandTemplate, ReplacesEachPlaceholderWithItsArgumentLiterally) {
  struct Case {
    std::string templ;
    std::vector<std::string> args;
    std::string expected;
  };
  // The row with "%s" as an argument shows that inserted text is not scanned again: the second
  // placeholder still takes "100%".
  const Case cases[] = {
      {"no placeholder %d 100%", {}, "no placeholder %d 100%"},
      {"\nError: cannot open %s.", {"FOO.ZIP"}, "\nError: cannot open FOO.ZIP."},
      {"[%s]", {""}, "[]"},
      {"%s and %s", {"%s", "100%"}, "%s and 100%"},
      {"%s", {std::string("\xDA\xC4\xBF")}, "\xDA\xC4\xBF"},
  };
  for (const Case& c : cases) {
    std::string out;
    // An initializer list cannot be built from a vector at run time, so each argument count has
    // its own call. A row with three arguments would lose its third here.
    if (c.args.empty()) out = expand_template(c.templ, {});
    else if (c.args.size() == 1) out = expand_template(c.templ, {c.args[0]});
    else out = expand_template(c.templ, {c.args[0], c.args[1]});
    EXPECT_EQ(out, c.expected) << c.templ;
  }
}

TEST(DosLineEnds, EveryLineFeedBecomesCrLfAndNothingElseChanges) {
  EXPECT_EQ(dos_line_ends("a\nb"), "a\r\nb");
  // The byte before a line feed is not looked at, so text that already has CR LF gets a second CR.
  EXPECT_EQ(dos_line_ends("a\r\nb"), "a\r\r\nb");
  EXPECT_EQ(dos_line_ends("\n\n"), "\r\n\r\n");
  EXPECT_EQ(dos_line_ends("\r"), "\r");
}

TEST(OutputChannel, ADiskFileGetsTheTextIn512ByteBlocks) {
  harness::TempDir dir;
  const std::string path = dir / "out";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    OutputChannel out(fd, Screen::utf8);  // translation never applies to a file
    // Exactly 512 bytes fill the buffer without writing it out; the 513th byte, put next, forces
    // the write and is itself held until the flush.
    out.put(std::string(512, 'x'));
    EXPECT_EQ(harness::read_file(path).size(), 0u) << "a full buffer waits for the next byte";
    out.put("\xC4");
    EXPECT_EQ(harness::read_file(path), std::string(512, 'x'));
    out.flush();
    EXPECT_EQ(harness::read_file(path), std::string(512, 'x') + "\xC4");
  }
  close(fd);
}

TEST(OutputChannel, ACharacterDeviceGetsEveryByteAtOnce) {
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  OutputChannel out(fd, Screen::none);
  out.put("abc\r\n de");
  // The line feed sets the column back to 0, then the space, "d" and "e" bring it to 3; the
  // backspace below takes it back to 2.
  EXPECT_EQ(out.column(), 3);
  out.put("\b");
  EXPECT_EQ(out.column(), 2);
  close(fd);
}

TEST(ScreenForm, TextFromOutsideNeverReachesATerminalAsControlCodes) {
  struct Case {
    const char* what;
    std::string text;
    Origin origin;
    Screen screen;
    std::string shown;
  };
  // Some literals are split, as in "\x9B" "B", because a hex escape takes in every hex digit that
  // follows it. The bytes C2 9B are U+009B, a control with no code page 437 glyph, hence the "?".
  const Case cases[] = {
      {"a file or pipe keeps every byte", "\x1b]2;x\x07\n", Origin::cp437_text, Screen::none,
       "\x1b]2;x\x07\r\n"},
      {"UTF-8: control bytes as their glyphs", "\x1b\x01\x7f\x84\n", Origin::cp437_text,
       Screen::utf8, "\xE2\x86\x90\xE2\x98\xBA\xE2\x8C\x82\xC3\xA4\r\n"},
      {"plain: control bytes as ?", "\x1b[2J\x07ok\x84\n", Origin::cp437_text, Screen::plain,
       "?[2J?ok\x84\r\n"},
      {"a UTF-8 name as it is", "CAF\xC3\xA9.ZIP", Origin::system_name, Screen::utf8,
       "CAF\xC3\xA9.ZIP"},
      {"its controls as glyphs, C1 as ?", "A\x1b\xC2\x9B" "B", Origin::system_name, Screen::utf8,
       "A\xE2\x86\x90?B"},
      {"a name that is no UTF-8 as code page 437", "\x84\x1b", Origin::system_name,
       Screen::utf8, "\xC3\xA4\xE2\x86\x90"},
      {"the program's own text as it is", "\x1b[H", Origin::program, Screen::utf8, "\x1b[H"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_on_screen(c.text, c.origin, c.screen), c.shown) << c.what;
}

TEST(Cp437, EveryUpperHalfByteMatchesTheSystemsCodePage437) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library's CP437 converter";
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* in_p = &in;
    char* out_p = out;
    // iconv advances both pointers and lowers both counts, so they are set up afresh for each
    // byte; how far out_p has moved gives the length of the result, which has no closing zero.
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1));
    std::string expected(out, static_cast<std::size_t>(out_p - out));
    std::string ours;
    append_cp437_as_utf8(static_cast<unsigned char>(b), ours);
    EXPECT_EQ(ours, expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(Cp437, UnicodeMapsBackToItsByteAndControlsAreRefused) {
  EXPECT_EQ(cp437_from_unicode(0xE4), 0x84);    // ä
  EXPECT_EQ(cp437_from_unicode(0x2500), 0xC4);  // ─
  EXPECT_EQ(cp437_from_unicode(0xA0), 0xFF);
  EXPECT_EQ(cp437_from_unicode('A'), 'A');
  EXPECT_FALSE(cp437_from_unicode(0x20AC));  // € is not in the code page
  EXPECT_FALSE(cp437_from_unicode(0x07));
  EXPECT_FALSE(cp437_from_unicode(0x7F));
}

// Keyboard bytes from a script; kGap stands for a pause longer than any
// wait for the rest of an escape sequence.
constexpr int kGap = -100;
// A gap is used up by the read that meets it: a timed read gets kTimeout, while a read that waits
// for ever passes over it to the next byte. Once the script is empty, every read gives kEnd.
class ScriptedBytes : public ByteSource {
 public:
  explicit ScriptedBytes(std::vector<int> script) : script_(script.begin(), script.end()) {}
  int next_byte(int timeout_ms) override {
    while (!script_.empty()) {
      int b = script_.front();
      script_.pop_front();
      if (b != kGap) return b;
      if (timeout_ms >= 0) return kTimeout;
    }
    return kEnd;
  }

 private:
  std::deque<int> script_;
};

std::vector<int> bytes_of(const std::string& s) {
  std::vector<int> out;
  // Without the cast, a signed char would turn 0xFF into -1 and 0xFE into -2, the values of
  // kTimeout and kEnd.
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Every key code in `script`, read as from a terminal or, `plain`, as
// redirected input.
std::vector<int> decode_all(const std::vector<int>& script, bool plain = false) {
  ScriptedBytes bytes(script);
  // One decoder serves the whole script, since bytes read ahead and the scan code due after a 0
  // are kept in it between calls.
  KeyDecoder keys(bytes);
  std::vector<int> codes;
  for (int k; (k = plain ? keys.next_plain_key() : keys.next_key()) != ByteSource::kEnd;)
    codes.push_back(k);
  return codes;
}

TEST(KeyDecoder, TurnsTerminalSequencesIntoPcKeyCodes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
  };
  // Ctrl+Right gives the same 77 as the plain cursor key, so the modifier is dropped. The NUL row
  // passes its length, as the string would otherwise end at the zero byte.
  const Case cases[] = {
      {"plain keys", "a\r\x03", {'a', 13, 3}},
      {"F1 (xterm)", "\x1bOP", {0, 59}},
      {"F1 (vt220)", "\x1b[11~", {0, 59}},
      {"F1 (Linux console)", "\x1b[[A", {0, 59}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F12", "\x1b[24~", {0, 134}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"application cursor keys", "\x1bOA\x1bOD", {0, 72, 0, 75}},
      {"Home End", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
      {"Ctrl+Right", "\x1b[1;5C", {0, 77}},
      {"Alt+X", "\x1bx", {0, 45}},
      {"Alt+A", "\x1b" "A", {0, 30}},
      {"Alt+1", "\x1b" "1", {0, 120}},
      {"a sequence of no PC key is dropped", "\x1b[99~z", {'z'}},
      {"NUL is Ctrl-@ and swallows nothing", std::string("a\0Xb", 4), {'a', 0, 3, 'X', 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(bytes_of(c.bytes)), c.codes) << c.what;
}

TEST(KeyDecoder, EscAloneIsEscAndNoKeyTypedAfterItIsLost) {
  EXPECT_EQ(decode_all({27}), (std::vector<int>{27}));
  EXPECT_EQ(decode_all({27, kGap, 'x'}), (std::vector<int>{27, 'x'}));
  EXPECT_EQ(decode_all({27, 13}), (std::vector<int>{27, 13}));
  EXPECT_EQ(decode_all({27, 27, kGap}), (std::vector<int>{27, 27}));
  // The sequence breaks off at the gap, so the "[" already read ahead comes back as a key of its
  // own after the Esc.
  EXPECT_EQ(decode_all({27, '[', kGap, 'x'}), (std::vector<int>{27, '[', 'x'}));
}

TEST(KeyDecoder, RedirectedBytesAreKeysWithEachLineEndOneEnter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
  };
  // Only a LF directly after a CR joins it: in CR CR LF the first CR is one Enter and the CR LF
  // pair the second, while in LF CR each byte counts.
  const Case cases[] = {
      {"CR, LF and CR LF", "a\rb\nc\r\nd", {'a', 13, 'b', 13, 'c', 13, 'd'}},
      {"LF CR is two", "\n\r", {13, 13}},
      {"CR CR LF is two", "\r\r\n", {13, 13}},
      {"Esc, Backspace and Ctrl-C as they are", "\x1b[A\b\x03", {27, '[', 'A', 8, 3}},
      {"NUL is Ctrl-@", std::string("\0x", 2), {0, 3, 'x'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(bytes_of(c.bytes), true), c.codes) << c.what;
}

}  // namespace
