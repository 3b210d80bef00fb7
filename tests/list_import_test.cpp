// blurber --from on lists of the dialects that boards, CD-ROMs and sysops
// wrote from 1992 to 2010, made for these tests: each list stands with
// what its sysop meant each entry's description to be, and every archive
// is read back with Info-ZIP unzip.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// An archive a list names, and the description its sysop meant for it.
struct Meant {
  std::string archive;  // its name on disk
  std::string description;  // code page 437
};

// A list, how it is read, and what it means.
struct Fixture {
  // Shown by SCOPED_TRACE, so a failed check inside a loop over the lists says which list it came
  // from.
  const char* what;
  // The list is written under this name beside its archives, and the program gets the bare name
  // because it runs with the area as its working directory.
  std::string file;  // the list's name in the area
  std::string list;
  // Passed to harness::test_env for the run. The expected bytes do not depend on it: dir_2010 is
  // UTF-8 read in the C locale and still has to come out as code page 437.
  std::string lang;  // the locale it is read in
  // One element for each ZIP entry of the list, in the list's order. The tests create exactly
  // these archives, so an entry added to the list text needs its element here too.
  std::vector<Meant> meant;
  // Zero means that no skipped count is looked for, since the summary leaves that part out when
  // nothing was skipped, as the one expected for pcboard_1996 shows.
  int not_zip;  // lines naming other kinds of files
};

// FILES.BBS of a DOS utilities area, 1993: code page 437, a header of
// block glyphs, a rule, continuation lines at the description's column.
Fixture plain_1993() {
  // The expected texts follow from the limit of 60 characters. BACKEM's two lines join to 37 + 1 +
  // 21 = 59 and are kept whole. DISKCAT's first two would make 45 + 1 + 40 = 86, so only its first
  // line is meant, not a text broken off in the middle. FCOPY.ARJ and READ.ME are the two lines
  // counted as not ZIP, and the closing 0x1A is the DOS end-of-file mark, which must not become
  // part of UNDEL's description.
  return {"plain FILES.BBS, code page 437", "FILES.BBS",
          " \xDC\xDC\xDC\xDC The Dungeon BBS \xDC\xDC\xDC\xDC\r\n"
          "          Area 4: DOS Utilities\r\n"
          "-------------------------------------------------------------\r\n"
          "AUTOBAT.ZIP  Builds AUTOEXEC.BAT menus from a directory tree\r\n"
          "BACKEM.ZIP   Quick backup to floppies, spans disks\r\n"
          "             and verifies each one\r\n"
          "CDX.ZIP      Change directory by a part of its name\r\n"
          "DIRSORT.ZIP  Sorts directory entries on disk: name, date, size\r\n"
          "DISKCAT.ZIP  Disk catalogue with a search of every file on\r\n"
          "             each floppy you own. Keeps a database of\r\n"
          "             labels and serial numbers.\r\n"
          "DOSKEY2.ZIP  Command line editor and history\r\n"
          "ENVED.ZIP    Environment editor for MS-DOS 3.3 to 6.22\r\n"
          "FCOPY.ARJ    Fast copy, in an ARJ archive\r\n"
          "FREEMEM.ZIP  Shows free conventional, EMS and XMS memory\r\n"
          "HEXVU.ZIP    Hex viewer \xB1 Caf\x82 edition\r\n"
          "KEYB2.ZIP    Keyboard speed-up TSR, 2K resident\r\n"
          "LISTER.ZIP   Text file lister, like LIST.COM\r\n"
          "MOUSEFIX.ZIP Fixes mouse drivers under Windows 3.1\r\n"
          "READ.ME      Read this first\r\n"
          "SETCLOCK.ZIP Sets the clock from a time server by modem\r\n"
          "TREED.ZIP    Directory tree display and editor\r\n"
          "UNDEL.ZIP    Undeletes files on FAT disks\r\n"
          "\x1A",
          "C.UTF-8",
          {{"AUTOBAT.ZIP", "Builds AUTOEXEC.BAT menus from a directory tree"},
           {"BACKEM.ZIP", "Quick backup to floppies, spans disks and verifies each one"},
           {"CDX.ZIP", "Change directory by a part of its name"},
           {"DIRSORT.ZIP", "Sorts directory entries on disk: name, date, size"},
           {"DISKCAT.ZIP", "Disk catalogue with a search of every file on"},
           {"DOSKEY2.ZIP", "Command line editor and history"},
           {"ENVED.ZIP", "Environment editor for MS-DOS 3.3 to 6.22"},
           {"FREEMEM.ZIP", "Shows free conventional, EMS and XMS memory"},
           {"HEXVU.ZIP", "Hex viewer \xB1 Caf\x82 edition"},
           {"KEYB2.ZIP", "Keyboard speed-up TSR, 2K resident"},
           {"LISTER.ZIP", "Text file lister, like LIST.COM"},
           {"MOUSEFIX.ZIP", "Fixes mouse drivers under Windows 3.1"},
           {"SETCLOCK.ZIP", "Sets the clock from a time server by modem"},
           {"TREED.ZIP", "Directory tree display and editor"},
           {"UNDEL.ZIP", "Undeletes files on FAT disks"}},
          2};
}

// A games area with download counters, 1996.
Fixture counters_1996() {
  // The counter is dropped whatever its width, [0], [00] or [12], but digits that open the
  // description itself stay, as in "18 holes of mini golf" and "3D maze with a level editor".
  // DOOMWAD's continuation fits, 29 + 1 + 28 = 58 characters, so it is joined with one blank.
  // JIGSAW.LHA is the one line skipped.
  return {"download counters", "GAMES.BBS",
          "GAMES AREA - Uploaded by our callers\n"
          "====================================\n"
          "ASTRO.ZIP     [0]  Asteroids clone with VGA graphics\n"
          "BLOCKS.ZIP   [12]  Falling blocks puzzle, 3 levels\n"
          "CHESS4.ZIP    [3]  Chess with an opening book of 2,000 lines\n"
          "DOOMWAD.ZIP  [00]  Twelve new levels for DOOM II\n"
          "                   Needs the registered version\n"
          "EMPIRE.ZIP    [7]  Empire building door game\n"
          "FROGGY.ZIP    [1]  Frog crosses the road, EGA\n"
          "GOLF18.ZIP    [0]  18 holes of mini golf\n"
          "HANGMAN.ZIP   [4]  Hangman with 5,000 words\n"
          "INVADE.ZIP   [22]  Space invaders for the PC speaker\n"
          "JIGSAW.LHA    [2]  Jigsaw puzzles, LHA archive\n"
          "KNIGHTS.ZIP   [9]  Knights tour solver and viewer\n"
          "LODE.ZIP      [0]  3D maze with a level editor\n"
          "MAHJONG.ZIP  [11]  Mah jongg solitaire\n"
          "NETHACK.ZIP  [31]  NetHack 3.1 for DOS\n"
          "                   with the spoilers and the guidebook\n"
          "OTHELLO.ZIP   [0]  Othello against the computer\n"
          "PINBALL.ZIP  [05]  Pinball tables: space, jungle, circus\n",
          "C.UTF-8",
          {{"ASTRO.ZIP", "Asteroids clone with VGA graphics"},
           {"BLOCKS.ZIP", "Falling blocks puzzle, 3 levels"},
           {"CHESS4.ZIP", "Chess with an opening book of 2,000 lines"},
           {"DOOMWAD.ZIP", "Twelve new levels for DOOM II Needs the registered version"},
           {"EMPIRE.ZIP", "Empire building door game"},
           {"FROGGY.ZIP", "Frog crosses the road, EGA"},
           {"GOLF18.ZIP", "18 holes of mini golf"},
           {"HANGMAN.ZIP", "Hangman with 5,000 words"},
           {"INVADE.ZIP", "Space invaders for the PC speaker"},
           {"KNIGHTS.ZIP", "Knights tour solver and viewer"},
           {"LODE.ZIP", "3D maze with a level editor"},
           {"MAHJONG.ZIP", "Mah jongg solitaire"},
           {"NETHACK.ZIP", "NetHack 3.1 for DOS with the spoilers and the guidebook"},
           {"OTHELLO.ZIP", "Othello against the computer"},
           {"PINBALL.ZIP", "Pinball tables: space, jungle, circus"}},
          1};
}

// A communications area with upload dates, 1993.
Fixture dated_1993() {
  // Only the date column goes: DSZ's description holds a date of its own, 05-03-93, which has to
  // survive. HSLINK writes its date with dashes where the others use slashes, and FRONTDR's
  // continuation begins with a "|" that is not part of the text. MODEMDOC.TXT is the one line
  // skipped.
  return {"dates", "COMMS.BBS",
          "ARCMAIL.ZIP  04/07/93  ARCmail 3.0 mail packer for FidoNet\n"
          "BINKLEY.ZIP  04/12/93  BinkleyTerm 2.56 front end mailer\n"
          "COMMO.ZIP    05/01/93  Commo terminal program with macros\n"
          "DSZ.ZIP      05/03/93  DSZ ZMODEM driver, 05-03-93 release\n"
          "FRONTDR.ZIP  06/11/93  FrontDoor 2.11 mailer\n"
          "                       | and its nodelist compiler\n"
          "GTPOWER.ZIP  06/14/93  GT Power 15.50 BBS and terminal\n"
          "HSLINK.ZIP   06-20-93  HS/Link bidirectional protocol\n"
          "MODEMDOC.TXT 06/21/93  Modem commands reference\n"
          "QMODEM.ZIP   07/02/93  Qmodem 4.5 test drive\n"
          "RIPTERM.ZIP  07/04/93  RIPterm graphics terminal\n"
          "SQUISH.ZIP   07/09/93  Squish message base tosser\n"
          "TELIX.ZIP    07/10/93  Telix 3.21 for DOS\n"
          "TERMINAT.ZIP 08/01/93  Terminate 1.5, many protocols\n"
          "XMODEM.ZIP   08/02/93  XMODEM-1K in 4 kilobytes\n"
          "ZMODEM.ZIP   08/03/93  ZMODEM with crash recovery\n",
          "C.UTF-8",
          {{"ARCMAIL.ZIP", "ARCmail 3.0 mail packer for FidoNet"},
           {"BINKLEY.ZIP", "BinkleyTerm 2.56 front end mailer"},
           {"COMMO.ZIP", "Commo terminal program with macros"},
           {"DSZ.ZIP", "DSZ ZMODEM driver, 05-03-93 release"},
           {"FRONTDR.ZIP", "FrontDoor 2.11 mailer and its nodelist compiler"},
           {"GTPOWER.ZIP", "GT Power 15.50 BBS and terminal"},
           {"HSLINK.ZIP", "HS/Link bidirectional protocol"},
           {"QMODEM.ZIP", "Qmodem 4.5 test drive"},
           {"RIPTERM.ZIP", "RIPterm graphics terminal"},
           {"SQUISH.ZIP", "Squish message base tosser"},
           {"TELIX.ZIP", "Telix 3.21 for DOS"},
           {"TERMINAT.ZIP", "Terminate 1.5, many protocols"},
           {"XMODEM.ZIP", "XMODEM-1K in 4 kilobytes"},
           {"ZMODEM.ZIP", "ZMODEM with crash recovery"}},
          1};
}

// A CD-ROM's programming area with sizes, 1995.
Fixture sized_1995() {
  // Sizes come in K and, for JAVAVM, as 1.2M. ASM86 has a number right after its size, and that
  // 8086 belongs to the description. MAKE's continuation is indented by only 8 columns, far left
  // of the descriptions, and is still joined to its entry.
  return {"sizes", "PROG.BBS",
          "ASM86.ZIP      27K  8086 assembler with a macro library\n"
          "BASICX.ZIP    112K  BASIC compiler, QuickBASIC compatible\n"
          "CTUTOR.ZIP     88K  C tutorial in 20 lessons\n"
          "DEBUGX.ZIP     31K  Debugger that replaces DEBUG.COM\n"
          "EDLIN2.ZIP      9K  EDLIN with a full screen mode\n"
          "FORTH83.ZIP    64K  Forth-83 with an editor\n"
          "GREP.ZIP       14K  grep, egrep and fgrep for DOS\n"
          "HEADERS.ZIP   203K  C headers for the BIOS and DOS calls\n"
          "ICONED.ZIP     45K  Icon editor for Windows 3.1\n"
          "JAVAVM.ZIP    1.2M  Java 1.0 for DOS, a port\n"
          "KERMIT.ZIP    350K  MS-Kermit 3.14 and its manual\n"
          "LEX.ZIP        40K  lex and yacc work-alikes\n"
          "MAKE.ZIP       22K  make with built-in rules\n"
          "        that GNU make reads too\n"
          "NASM.ZIP       78K  Netwide Assembler 0.91\n",
          "C.UTF-8",
          {{"ASM86.ZIP", "8086 assembler with a macro library"},
           {"BASICX.ZIP", "BASIC compiler, QuickBASIC compatible"},
           {"CTUTOR.ZIP", "C tutorial in 20 lessons"},
           {"DEBUGX.ZIP", "Debugger that replaces DEBUG.COM"},
           {"EDLIN2.ZIP", "EDLIN with a full screen mode"},
           {"FORTH83.ZIP", "Forth-83 with an editor"},
           {"GREP.ZIP", "grep, egrep and fgrep for DOS"},
           {"HEADERS.ZIP", "C headers for the BIOS and DOS calls"},
           {"ICONED.ZIP", "Icon editor for Windows 3.1"},
           {"JAVAVM.ZIP", "Java 1.0 for DOS, a port"},
           {"KERMIT.ZIP", "MS-Kermit 3.14 and its manual"},
           {"LEX.ZIP", "lex and yacc work-alikes"},
           {"MAKE.ZIP", "make with built-in rules that GNU make reads too"},
           {"NASM.ZIP", "Netwide Assembler 0.91"}},
          0};
}

// A PCBoard DIR file, 1996 to 2001: size and date columns, descriptions
// wrapped at 45 characters onto "|" lines.
Fixture pcboard_1996() {
  // Puts the "|" of a continuation line under the last digit of the date: the name and size
  // columns take 22 characters, two blanks follow, and the date fills columns 24 to 31 counted
  // from 0.
  const std::string more(31, ' ');
  // The list is built with + because `more` is a std::string, while neighbouring literals are
  // joined before any + applies. AWINZIP's two lines make 35 + 1 + 17 = 53 characters and are
  // joined. CFONTS would reach 34 + 1 + 39 = 74 with its second line, so the first stands alone
  // and the short third line is not pulled up in its place.
  return {"PCBoard", "DIR12",
          "Files in this directory: Windows utilities\n"
          "\n"
          "AWINZIP.ZIP     512345  12-24-96  WinZip 6.2, the archive manager for\n" +
              more + "| Windows 95 and NT\n" +
              "BCLOCK.ZIP       12001  01-02-97  A clock for the task bar\n"
              "CFONTS.ZIP      220480  02-14-97  TrueType fonts: 40 of them, with a\n" +
              more + "| viewer that prints samples of each one.\n" + more +
              "| Shareware, $10.\n" +
              "DRAGIT.ZIP       40960  03-01-97  Drag and drop for File Manager\n"
              "EXPLOR.ZIP       33792  04-11-98  Explorer add-ons: copy path, open here\n"
              "FTPCLI.ZIP      180224  05-05-99  FTP client with a queue\n"
              "GIFVIEW.ZIP      65536  06-30-99  GIF and JPEG viewer\n"
              "HTMLED.ZIP      300000  01-15-00  HTML editor with a preview\n"
              "IRC32.ZIP       450000  02-29-00  IRC client for Windows 95\n"
              "JUKEBOX.ZIP     710000  07-04-00  MP3 jukebox and playlist editor\n"
              "KEYMAP.ZIP       20480  11-11-00  Remaps keys, no reboot\n"
              "LOGVIEW.ZIP      51200  01-01-01  Log file viewer that follows a file\n" +
              more + "| as it grows\n" +
              "MENUPAD.ZIP      10240  03-03-01  Start menu cleaner\n"
              "NETPING.ZIP      30720  09-09-01  Ping and traceroute with a graph\n",
          "C.UTF-8",
          {{"AWINZIP.ZIP", "WinZip 6.2, the archive manager for Windows 95 and NT"},
           {"BCLOCK.ZIP", "A clock for the task bar"},
           {"CFONTS.ZIP", "TrueType fonts: 40 of them, with a"},
           {"DRAGIT.ZIP", "Drag and drop for File Manager"},
           {"EXPLOR.ZIP", "Explorer add-ons: copy path, open here"},
           {"FTPCLI.ZIP", "FTP client with a queue"},
           {"GIFVIEW.ZIP", "GIF and JPEG viewer"},
           {"HTMLED.ZIP", "HTML editor with a preview"},
           {"IRC32.ZIP", "IRC client for Windows 95"},
           {"JUKEBOX.ZIP", "MP3 jukebox and playlist editor"},
           {"KEYMAP.ZIP", "Remaps keys, no reboot"},
           {"LOGVIEW.ZIP", "Log file viewer that follows a file as it grows"},
           {"MENUPAD.ZIP", "Start menu cleaner"},
           {"NETPING.ZIP", "Ping and traceroute with a graph"}},
          0};
}

// A web mirror's listing, 2010, in UTF-8 and read in the C locale: a
// size/date line, the description on the lines after it.
Fixture dir_2010() {
  // Names on disk keep their UTF-8 bytes, while descriptions are expected in code page 437: C3 A9
  // becomes 82, C3 A7 becomes 87, C2 B7 becomes FA and C2 BD becomes AB. Literals such as
  // "fran\xC3\xA7" "ais" are split because a hex escape takes every hex digit that follows, so the
  // "a" of "ais" would be read as part of the character code. One size, 3,072, has a comma in it.
  return {"size/date lines, UTF-8 in the C locale", "index.txt",
          "2all.zip  12/15/2010 06:34 PM  11258 Bytes\n"
          "    Two for all: a card game for two players\n"
          "\n"
          "abacus.zip  12/16/2010 09:01 AM  20480 Bytes\n"
          "    Abacus trainer for children\n"
          "\n"
          "b\xC3\xA9zier.zip  12/17/2010 10:15 AM  3,072 Bytes\n"
          "    B\xC3\xA9zier curve editor - the plain one\n"
          "\n"
          "calc.zip  12/18/2010 11:00 AM  7000 Bytes\n"
          "    Calculator with a paper tape\n"
          "    and a history of 100 lines\n"
          "\n"
          "dice.zip  12/19/2010 12:30 PM  1200 Bytes\n"
          "    Dice roller for role players\n"
          "\n"
          "ephem.zip  12/20/2010 01:45 PM  99999 Bytes\n"
          "    Ephemeris for the planets, 1800 to 2100\n"
          "\n"
          "fran\xC3\xA7" "ais.zip  12/21/2010 02:00 PM  45056 Bytes\n"
          "    Le fran\xC3\xA7" "ais en 30 le\xC3\xA7" "ons\n"
          "\n"
          "gauge.zip  12/22/2010 03:10 PM  8192 Bytes\n"
          "    Disk space gauge\n"
          "\n"
          "hexed.zip  12/23/2010 04:20 PM  16384 Bytes\n"
          "    Hex editor for files over 4 GB\n"
          "\n"
          "iso.zip  12/24/2010 05:30 PM  32768 Bytes\n"
          "    ISO image maker \xC2\xB7 ISO 9660 and Joliet\n"
          "\n"
          "jump.zip  12/25/2010 06:40 PM  2048 Bytes\n"
          "    Jump and run game, 20 levels\n"
          "\n"
          "kanji.zip  12/26/2010 07:50 PM  600000 Bytes\n"
          "    Kanji flash cards\n"
          "\n"
          "lotto.zip  12/27/2010 08:00 PM  4096 Bytes\n"
          "    Lotto number picker \xC2\xBD price\n"
          "\n"
          "maze.zip  12/28/2010 09:10 PM  5120 Bytes\n"
          "    Maze generator\n",
          "C",
          {{"2all.zip", "Two for all: a card game for two players"},
           {"abacus.zip", "Abacus trainer for children"},
           {"b\xC3\xA9zier.zip", "B\x82zier curve editor - the plain one"},
           {"calc.zip", "Calculator with a paper tape and a history of 100 lines"},
           {"dice.zip", "Dice roller for role players"},
           {"ephem.zip", "Ephemeris for the planets, 1800 to 2100"},
           {"fran\xC3\xA7" "ais.zip", "Le fran\x87" "ais en 30 le\x87" "ons"},
           {"gauge.zip", "Disk space gauge"},
           {"hexed.zip", "Hex editor for files over 4 GB"},
           {"iso.zip", "ISO image maker \xFA ISO 9660 and Joliet"},
           {"jump.zip", "Jump and run game, 20 levels"},
           {"kanji.zip", "Kanji flash cards"},
           {"lotto.zip", "Lotto number picker \xAB price"},
           {"maze.zip", "Maze generator"}},
          0};
}

// A DESCRIPT.ION of 4DOS, 2004, in UTF-8 with a byte-order mark: names
// with blanks in quotes, one archive uploaded from DOS with a code page
// 437 byte in its name.
Fixture descript_ion_2004() {
  // The first caf entry is written in UTF-8 in the list, but its archive on disk has the single
  // byte 82, so the name must be matched by character. The quotes around a file name are not part
  // of it, whereas those around "Hi Score" in the description are kept. The box-drawing line E2 94
  // 80 exists in code page 437 as C4, unlike the em dash of Font Pack, whose entry therefore
  // fails.
  return {"DESCRIPT.ION, UTF-8 with a BOM", "DESCRIPT.ION",
          "\xEF\xBB\xBF"
          "\"Audio Tools.zip\" WAV and VOC converters\r\n"
          "\"Best Of 2004.zip\" The best uploads of the year\r\n"
          "caf\xC3\xA9.zip Caf\xC3\xA9 menu planner\r\n"
          "\"Dark Sun.zip\" Role playing game, first chapter\r\n"
          "emu.zip Emulators: C64, Amiga, Spectrum\r\n"
          "\"Font Pack.zip\" 50 fonts \xE2\x80\x94 serif and sans\r\n"
          "gnuish.zip GNU tools for MS-DOS\r\n"
          "\"Hi Score.zip\" \"Hi Score\" arcade collection\r\n"
          "irfan.zip Image viewer, free for home use\r\n"
          "\"Jazz Age.zip\" MOD music of the twenties\r\n"
          "k\xC3\xBC" "che.zip Rezepte f\xC3\xBCr die K\xC3\xBC" "che\r\n"
          "\"Line Art.zip\" Clip art \xE2\x94\x80 lines and boxes\r\n"
          "mtools.zip Mtools 3.9 for DOS disks\r\n"
          "\"New Year.zip\" Screen saver with fireworks\r\n",
          "C.UTF-8",
          {{"Audio Tools.zip", "WAV and VOC converters"},
           {"Best Of 2004.zip", "The best uploads of the year"},
           {"caf\x82.zip", "Caf\x82 menu planner"},
           {"Dark Sun.zip", "Role playing game, first chapter"},
           {"emu.zip", "Emulators: C64, Amiga, Spectrum"},
           // Code page 437 has no em dash: the one line of the hundred not stored.
           {"Font Pack.zip", "50 fonts - serif and sans"},
           {"gnuish.zip", "GNU tools for MS-DOS"},
           {"Hi Score.zip", "\"Hi Score\" arcade collection"},
           {"irfan.zip", "Image viewer, free for home use"},
           {"Jazz Age.zip", "MOD music of the twenties"},
           {"k\xC3\xBC" "che.zip", "Rezepte f\x81r die K\x81" "che"},
           {"Line Art.zip", "Clip art \xC4 lines and boxes"},
           {"mtools.zip", "Mtools 3.9 for DOS disks"},
           {"New Year.zip", "Screen saver with fireworks"}},
          0};
}

// Every list above.
std::vector<Fixture> fixtures() {
  // Built anew on each call and returned by value. The seven lists have 15, 15, 14, 14, 14, 14 and
  // 14 entries, which is the hundred that RealListsAreStoredAsTheirSysopsMeantThem asserts. That
  // test puts all of them into one directory, so no archive name may occur in two lists.
  return {plain_1993(), counters_1996(), dated_1993(),      sized_1995(),
          pcboard_1996(), dir_2010(),    descript_ion_2004()};
}

// Archives that no line names.
const std::vector<std::string> kUnnamed = {"UNNAMED.ZIP", "UTILS.ZIP", "zzz.zip"};

// The archives `names` made in `dir` with Python's zipfile, each holding
// a readme and the description "Old description".
void make_archives(const std::string& dir, const std::vector<std::string>& names) {
  // The names travel to Python as hex because they hold blanks and bytes that are not valid UTF-8.
  // As hex they need no shell quoting: A.ZIP goes as 412e5a4950. On the other side os.fsdecode
  // turns the bytes into a name that reaches the file system as the same bytes.
  std::string hex_names;
  for (const std::string& name : names) {
    static const char digits[] = "0123456789abcdef";
    // The unsigned char matters: byte 82 gives the indexes 8 and 2, while a signed char would be
    // negative there and index before the start of `digits`.
    for (unsigned char c : name) hex_names += {digits[c >> 4], digits[c & 15]};
    // The blank separates the arguments, so each name arrives as its own element of sys.argv.
    hex_names += ' ';
  }
  // The quoted 'PY' keeps the shell from expanding anything in the script. The doubled backslash
  // leaves \n for Python to interpret. Mode 'w' replaces an archive that is already there.
  const Result made = harness::shell(
      dir, "python3 - " + hex_names + " <<'PY'\n"
           "import os, sys, zipfile\n"
           "for h in sys.argv[1:]:\n"
           "    with zipfile.ZipFile(os.fsdecode(bytes.fromhex(h)), 'w') as z:\n"
           "        z.writestr('readme.txt', 'Read me.\\n')\n"
           "        z.writestr('desc.sdi', 'Old description')\n"
           "PY\n");
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
  // on, so later failures in it may just follow from archives that were not made.
  ASSERT_EQ(made.status, 0) << made.err;
}

// blurber --from `file` in `area`, in the locale `lang`.
Result from(const std::string& area, const std::string& file, const std::string& lang,
            const std::vector<std::string>& more = {}) {
  // Running inside the area lets the list be given by its bare name, which is also how messages
  // such as "cannot read FILES.BBS" show it.
  harness::RunOptions options;
  options.cwd = area;
  options.env = harness::test_env(lang);
  std::vector<std::string> argv = {harness::program("blurber"), "--from"};
  // Extra options go between --from and the list, since the usage puts FILE last.
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back(file);
  return harness::run(argv, options);
}

// Lists of every dialect, code page 437 and UTF-8, with headers, rules,
// continuation lines and other kinds of files: of their hundred ZIP
// entries at least 97 are stored exactly as meant, and no archive that no
// line names is changed.  A second run finds nothing to do.
TEST(ListImport, RealListsAreStoredAsTheirSysopsMeantThem) {
  // One directory serves all seven lists, so every run also has the archives of the other lists
  // and the unnamed ones around it, and must leave those alone.
  TempDir area;
  // The unnamed archives are made along with the rest, so they start with the same "Old
  // description" and any write to them would show.
  std::vector<std::string> names = kUnnamed;
  std::size_t entries = 0;
  for (const Fixture& f : fixtures()) {
    for (const Meant& m : f.meant) names.push_back(m.archive);
    entries += f.meant.size();
  }
  // Keeps the bound of 97 below a share of exactly one hundred. Adding or removing an entry in a
  // list stops the test here until both numbers are looked at again.
  ASSERT_EQ(entries, 100u);
  make_archives(area.path(), names);
  std::vector<std::string> unnamed_before;
  // The whole file is kept, not just its description, so that even a rewrite with the same
  // contents but other bytes would be noticed at the end.
  for (const std::string& name : kUnnamed) unnamed_before.push_back(read_file(area / name));

  int exact = 0;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.what);
    write_file(area / f.file, f.list);
    const Result r = from(area.path(), f.file, f.lang);
    EXPECT_EQ(r.err.find("line 0"), std::string::npos) << r.err;
    // The leading comma and blank pin the number: without them a count of 12 would also match a
    // search for "2 skipped".
    if (f.not_zip > 0) {
      EXPECT_NE(r.err.find(", " + std::to_string(f.not_zip) + " skipped (not ZIP archives)\n"),
                std::string::npos)
          << r.err;
    }
    // Counted for each list as well as in total, because the second run below reports on one list
    // at a time.
    int exact_here = 0;
    for (const Meant& m : f.meant) {
      const std::string stored = harness::unzip_p(area / m.archive, "desc.sdi");
      // A difference is printed and not failed at once, since up to three are allowed over all the
      // lists. The output then names each entry that missed, such as Font Pack.zip with its em
      // dash.
      if (stored == m.description) ++exact_here;
      else std::printf("%s: stored \"%s\", meant \"%s\"\n", m.archive.c_str(), stored.c_str(),
                       m.description.c_str());
    }
    exact += exact_here;
    // Again: each stored one is found unchanged.
    const Result again = from(area.path(), f.file, f.lang);
    // The count must equal the exact ones, which is stricter than the total below. An entry stored
    // with a wrong text would be found unchanged as well and push the number above exact_here, so
    // the tolerance covers only entries that were not stored. For DESCRIPT.ION the expected start
    // is "0 described, 13 unchanged".
    EXPECT_NE(again.err.find("blurber: 0 described, " + std::to_string(exact_here) + " unchanged"),
              std::string::npos)
        << again.err;
  }
  // 99 are expected as the lists stand, all but the em dash of Font Pack, which leaves room for
  // two more misses.
  EXPECT_GE(exact, 97);
  // Checked after all the runs, so a change made by any of the fourteen is caught.
  for (std::size_t i = 0; i < kUnnamed.size(); ++i)
    EXPECT_EQ(read_file(area / kUnnamed[i]), unnamed_before[i]) << kUnnamed[i];
}

// Each list as a whole: what the summary says of it.
TEST(ListImport, TheSummarySaysWhatBecameOfEveryLine) {
  struct Case {
    Fixture fixture;
    // Compared with the end of standard error, so messages about single lines may come before it.
    std::string summary;
    int status;
  };
  // The counts follow from the fixtures: "described" is the number of meant entries, less the one
  // that cannot be stored in descript_ion_2004, 14 - 1 = 13. That single failure is enough for
  // status 1, while lines skipped as other kinds of files leave the status at 0.
  const Case cases[] = {
      {plain_1993(),
       "blurber: 15 described, 0 unchanged, 0 without a description, 0 failed, "
       "2 skipped (not ZIP archives)\n", 0},
      {counters_1996(),
       "blurber: 15 described, 0 unchanged, 0 without a description, 0 failed, "
       "1 skipped (not ZIP archives)\n", 0},
      {pcboard_1996(), "blurber: 14 described, 0 unchanged, 0 without a description, 0 failed\n", 0},
      {descript_ion_2004(),
       "blurber: 13 described, 0 unchanged, 0 without a description, 1 failed\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.what);
    // A new directory for each case, because "0 unchanged" holds only for archives that no earlier
    // run has described.
    TempDir area;
    std::vector<std::string> names;
    for (const Meant& m : c.fixture.meant) names.push_back(m.archive);
    make_archives(area.path(), names);
    write_file(area / c.fixture.file, c.fixture.list);
    const Result r = from(area.path(), c.fixture.file, c.fixture.lang);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap round
    // and substr would throw instead of showing what was said.
    ASSERT_GE(r.err.size(), c.summary.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.summary.size()), c.summary) << r.err;
  }
}

// One archive, A.ZIP, and a list for it, read in a locale with options:
// what A.ZIP then holds and what is said.
TEST(ListImport, TheCharacterSetComesFromTheListWhateverTheLocale) {
  struct Case {
    const char* what;
    std::string lang;
    std::vector<std::string> options;
    std::string list;
    std::string stored;  // "": not changed
    // Looked for anywhere in standard error, so a case may give just a part of a message or the
    // whole summary line.
    std::string said;
  };
  // The same two characters are tried from both sides: C3 A9 and E2 94 80 in a UTF-8 list and 82
  // and C4 in a code page 437 list give the same stored bytes. Forcing overrides that decision:
  // with --cp437 the bytes C3 A9 are two characters and are stored as they stand, and with --utf8
  // a lone 82 is an error. In the last case the whole summary is given, to show that the two
  // header lines were counted neither as entries nor as failures.
  const Case cases[] = {
      {"a BOM in the C locale", "C", {}, "\xEF\xBB\xBF" "A.ZIP After a BOM\r\n", "After a BOM",
       "1 described"},
      {"UTF-8 in the C locale", "C", {}, "A.ZIP Caf\xC3\xA9 \xE2\x94\x80\n", "Caf\x82 \xC4",
       "1 described"},
      {"code page 437 in UTF-8", "C.UTF-8", {}, "A.ZIP Caf\x82 \xC4\n", "Caf\x82 \xC4",
       "1 described"},
      {"ASCII", "C.UTF-8", {}, "A.ZIP Plain\n", "Plain", "1 described"},
      {"--utf8 forced", "C.UTF-8", {"--utf8"}, "A.ZIP Caf\x82\n", "",
       "line 1: A.ZIP: the description cannot be stored: it is not valid UTF-8"},
      {"--cp437 forced", "C", {"--cp437"}, "A.ZIP Caf\xC3\xA9\n", "Caf\xC3\xA9", "1 described"},
      {"a header before it is no entry", "C.UTF-8", {}, "Utilities\n   for DOS\nA.ZIP Plain\n",
       "Plain", "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir area;
    make_archives(area.path(), {"A.ZIP"});
    write_file(area / "FILES.BBS", c.list);
    const Result r = from(area.path(), "FILES.BBS", c.lang, c.options);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // With no stored text given, the archive must still hold the description that make_archives
    // put there, so a refused line is shown to have changed nothing.
    EXPECT_EQ(harness::unzip_p(area / "A.ZIP", "desc.sdi"),
              c.stored.empty() ? "Old description" : c.stored);
  }
}

// What a line too long, or with more than one problem, comes to.
TEST(ListImport, ALongFirstLineFailsOrIsCutAndEveryProblemIsSaid) {
  // Fifty letters without a blank put the limit of 60 inside the short words added after them, so
  // each case decides by a few characters where the text is too long and where it can be cut.
  const std::string fifty(50, 'a');
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string text;
    std::string stored;  // "": not changed
    // Each part is searched for separately, so their order is not checked. Two problems that must
    // stand in one message are therefore written as one string, joined by "; ".
    std::vector<std::string> said;
  };
  // The first text has 50 + 12 = 62 characters. Stopping at 60 would break "ccccc" after three
  // letters, which the message shows, while --cut goes back to the last blank and keeps 56. Length
  // is counted in characters, not bytes: the euro sign takes three bytes, yet the third text
  // counts 2 + 50 + 15 = 67. The last text has 61, so cutting would mend its length, but the euro
  // sign still makes it fail.
  const Case cases[] = {
      {"too long", {}, fifty + " bbbbb ccccc", "",
       {"it is 62 characters long; a description holds at most 60, which would end it at "
        "\"...aaaaaaaaaa bbbbb ccc\"", "1 failed\n"}},
      {"cut", {"--cut"}, fifty + " bbbbb ccccc", fifty + " bbbbb",
       {"1 described, 0 unchanged, 0 without a description, 0 failed, 1 cut at the last blank "
        "before character 61 (--cut)\n"}},
      {"every problem at once", {}, "\xE2\x82\xAC " + fifty + " bbbbbbbbbbbbbb", "",
       {"it holds \xE2\x82\xAC (U+20AC), which code page 437 lacks; it is 67 characters long"}},
      {"cut, and a character code page 437 lacks", {"--cut"}, "\xE2\x82\xAC " + fifty + " bbbbb cc",
       "", {"U+20AC", "1 failed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir area;
    make_archives(area.path(), {"A.ZIP"});
    write_file(area / "FILES.BBS", "A.ZIP " + c.text + "\n");
    const Result r = from(area.path(), "FILES.BBS", "C.UTF-8", c.options);
    for (const std::string& said : c.said) EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(harness::unzip_p(area / "A.ZIP", "desc.sdi"),
              c.stored.empty() ? "Old description" : c.stored);
  }
}

// A description that is there already is unchanged under any name that
// reaches its archive: a second link, a symbolic link in the directory.
// Only a change through a symbolic link is refused.
TEST(ListImport, ADescriptionAlreadyThereIsUnchangedWhateverNameReachesIt) {
  TempDir area;
  make_archives(area.path(), {"A.ZIP"});
  // A hard link: B.ZIP is the same file as A.ZIP, so all three lines of the list ask for the text
  // that this one file already holds.
  ASSERT_EQ(link((area / "A.ZIP").c_str(), (area / "B.ZIP").c_str()), 0);
  // The target is relative and so resolves within the area, to A.ZIP.
  ASSERT_EQ(symlink("A.ZIP", (area / "L.ZIP").c_str()), 0);
  write_file(area / "FILES.BBS",
             "A.ZIP Old description\nB.ZIP Old description\nL.ZIP Old description\n");
  Result r = from(area.path(), "FILES.BBS", "C.UTF-8");
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so the symbolic link may not draw even a warning as long as
  // nothing has to be written.
  EXPECT_EQ(r.err, "blurber: 0 described, 3 unchanged, 0 without a description, 0 failed\n");
  // Taken before the refused change, to compare the archive's bytes through its own name
  // afterwards.
  const std::string before = read_file(area / "A.ZIP");
  // Now the text differs from the stored one, so the same symbolic link that passed above would
  // have to be written through.
  write_file(area / "FILES.BBS", "L.ZIP New\n");
  r = from(area.path(), "FILES.BBS", "C.UTF-8");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 1: L.ZIP: it is a symbolic link, which is not followed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(area / "A.ZIP"), before);
}

// --format names the dialect, for a list too short to tell.
TEST(ListImport, FormatForcesTheDialect) {
  struct Case {
    std::vector<std::string> options;
    // `line` is the whole list, and `stored` is what remains of it as the description once the
    // dialect's own columns are taken off.
    std::string line, stored;
  };
  // The first three cases share one line. Without --format its date is recognised and dropped, as
  // with dated, while files.bbs has no date column and keeps 04/07/93 as text. In the same way [3]
  // is a counter under counter but plain text under descript.ion.
  const Case cases[] = {
      {{}, "A.ZIP 04/07/93 One", "One"},
      {{"--format", "files.bbs"}, "A.ZIP 04/07/93 One", "04/07/93 One"},
      {{"--format", "dated"}, "A.ZIP 04/07/93 One", "One"},
      {{"--format", "counter"}, "A.ZIP [3] One", "One"},
      {{"--format", "sized"}, "A.ZIP 27K One", "One"},
      {{"--format", "pcboard"}, "A.ZIP 1234 01-02-03 One", "One"},
      {{"--format", "descript.ion"}, "A.ZIP [3] One", "[3] One"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir area;
    make_archives(area.path(), {"A.ZIP"});
    write_file(area / "FILES.BBS", c.line + "\n");
    const Result r = from(area.path(), "FILES.BBS", "C.UTF-8", c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::unzip_p(area / "A.ZIP", "desc.sdi"), c.stored);
  }
}

// A list that never ends, from a FIFO a child writes to forever: blurber
// reads no more than its bound, ends saying so, and stays far below the
// memory an endless read would take.
TEST(ListImport, AnEndlessListEndsTheRunAndTakesBoundedMemory) {
  TempDir area;
  make_archives(area.path(), {"A.ZIP"});
  // The FIFO takes the place of the list file, so the program opens it by name like any other
  // list.
  const std::string fifo = area / "FILES.BBS";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // The writer's open blocks until a reader opens the FIFO, so it does not matter which of the two
  // processes gets there first. Should an assertion end the test early, the Child's destructor
  // kills and reaps the writer.
  harness::Child writer([&] {
    // An ignored SIGPIPE would be inherited across the fork. With the default action restored, the
    // writer dies at its first write after the reader has closed the FIFO.
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(2);
    // Built once, as whole lines of 22 bytes: 2979 of them make 65538, the first size not below
    // 65536. Every block is valid list text, so it is the length that ends the run and not a
    // malformed line.
    const std::string block = [] {
      std::string lines;
      while (lines.size() < 65536) lines += "A.ZIP Again and again\n";
      return lines;
    }();
    for (;;) {
      // EPIPE counts as a normal end, for the case that the signal did not end the process first.
      // Any other error gives status 3, which the check on `ended` rejects.
      if (write(fd, block.data(), block.size()) < 0) _exit(errno == EPIPE ? 0 : 3);
    }
  });
  const Result r = from(area.path(), "FILES.BBS", "C.UTF-8");
  EXPECT_EQ(r.status, 1);
  // The exact text shows that the run stopped at the bound and made no change, although the part
  // already read was full of valid entries for A.ZIP.
  EXPECT_EQ(r.err,
            "blurber: cannot read FILES.BBS: it is longer than 64 MiB, more than any file area's "
            "list, and was read no further; nothing was changed\n");
  // Gives the writer a limited time to notice that its reader is gone. A writer still running
  // would be killed and reported as -2, which fails the next line.
  const int ended = writer.finish(30);
  // finish gives 128 plus the signal for a process that a signal ended, so death by SIGPIPE is 128
  // + 13 = 141.
  EXPECT_TRUE(ended == 0 || ended == 128 + SIGPIPE) << ended;
  struct rusage usage {};
  // RUSAGE_CHILDREN covers only children already waited for, so this has to come after both the
  // run and writer.finish. On Linux ru_maxrss is the peak of the largest single child in
  // kilobytes, not a sum, and it takes in children of earlier tests in the same process, so a
  // large one there would fail this check too.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // Well under 515 MiB: the bound of 64 MiB, once, with the sanitizers.
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "kilobytes at the peak";
  EXPECT_EQ(harness::unzip_p(area / "A.ZIP", "desc.sdi"), "Old description");
}

// A DOS upload whose name holds a code page 437 byte is found by its
// bytes in a code page 437 list and by its characters in a UTF-8 one.
TEST(ListImport, ANameInCodePage437BytesIsFoundFromEitherKindOfList) {
  struct Case {
    const char* what;
    std::string lang;
    std::vector<std::string> options;
    std::string list;
  };
  // Each list names the one archive CAF\x82.ZIP. In code page 437 its name matches byte for byte.
  // In UTF-8 the C3 A9 has to be taken as the character that code page 437 writes as 82. The last
  // case also differs in the case of its ASCII letters.
  const Case cases[] = {
      {"code page 437, decided", "C.UTF-8", {}, "CAF\x82.ZIP Caf\x82 menu\r\n"},
      {"code page 437, forced", "C", {"--cp437"}, "CAF\x82.ZIP Caf\x82 menu\r\n"},
      {"UTF-8", "C", {}, "CAF\xC3\xA9.ZIP Caf\xC3\xA9 menu\n"},
      {"UTF-8, another letter case", "C.UTF-8", {}, "caf\xC3\xA9.zip Caf\xC3\xA9 menu\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir area;
    make_archives(area.path(), {"CAF\x82.ZIP"});
    write_file(area / "FILES.BBS", c.list);
    const Result r = from(area.path(), "FILES.BBS", c.lang, c.options);
    EXPECT_EQ(r.err, "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n");
    EXPECT_EQ(harness::unzip_p(area / "CAF\x82.ZIP", "desc.sdi"), "Caf\x82 menu");
    // Shows that the archive kept its name with the byte 82, that no second one appeared under the
    // UTF-8 name, and that no temporary file was left behind.
    EXPECT_EQ(harness::list_dir(area.path()), (std::vector<std::string>{"CAF\x82.ZIP", "FILES.BBS"}));
  }
}

// Options that cannot go together, or a dialect that is not one, give the
// usage and read nothing.
TEST(ListImport, WrongOptionsGiveTheUsageAndChangeNothing) {
  // In order: two character sets at once, a dialect that does not exist, --format without its
  // value, an option without a list, and two lists.
  const std::vector<std::string> cases[] = {
      {"--cp437", "--utf8", "FILES.BBS"},
      {"--format", "wildcat", "FILES.BBS"},
      {"--format"},
      {"--cut"},
      {"--utf8", "FILES.BBS", "MORE.BBS"},
  };
  for (const std::vector<std::string>& options : cases) {
    // front() needs a first element, so an empty set of options cannot be added to these cases.
    SCOPED_TRACE(options.front());
    TempDir area;
    make_archives(area.path(), {"A.ZIP"});
    // A list that would work, so a run that went ahead in spite of its options would change A.ZIP
    // and be caught by the last check.
    write_file(area / "FILES.BBS", "A.ZIP New\n");
    harness::RunOptions run;
    run.cwd = area.path();
    // The command is put together here and not by from(), which always appends one list; these
    // cases bring their own lists, or none.
    std::vector<std::string> argv = {harness::program("blurber"), "--from"};
    argv.insert(argv.end(), options.begin(), options.end());
    const Result r = harness::run(argv, run);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the usage and lets more text follow it.
    EXPECT_EQ(r.err.rfind("blurber: usage: blurber --from [-C DIR] [--dry-run] [--cp437|--utf8] "
                          "[--cut] [--format files.bbs|counter|dated|sized|pcboard|dir|descript.ion] [--jobs N] FILE",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(harness::unzip_p(area / "A.ZIP", "desc.sdi"), "Old description");
  }
}

// --help and the manual name every option of --from and every dialect.
TEST(ListImport, HelpAndTheManualNameTheOptionsAndTheDialects) {
  harness::RunOptions run;
  // Help needs no list or archive, so any directory will do.
  run.cwd = "/";
  const Result help = harness::run({harness::program("blurber"), "--help"}, run);
  const std::string manual = read_file(std::string(TESTS_DIR) + "/../man/blurber.1");
  for (const char* word : {"--utf8", "--cut", "--format", "files.bbs", "counter", "dated", "sized",
                           "pcboard", "dir", "descript.ion"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  // These are searched for in the manual's roff source, where a dash is written \- and so each
  // option begins with \-\-. The line end after ".B dir" keeps a longer word beginning with "dir"
  // from matching.
  for (const char* word : {"\\-\\-utf8", "\\-\\-cut", ".B counter", ".B dated", ".B sized", ".B dir\n",
                           "skipped (not ZIP archives)", "64 MiB"}) {
    EXPECT_NE(manual.find(word), std::string::npos) << word;
  }
}

// Blanks at either end of a stored description, which no list shows, make
// no difference, in a code page 437 list as in any other.
TEST(ListImport, BlanksAtTheEndsOfAStoredDescriptionMakeNoDifference) {
  // With the character set decided from the list, then forced each way, so the comparison is tried
  // on each path.
  const std::vector<std::string> options[] = {{}, {"--cp437"}, {"--utf8"}};
  for (const std::vector<std::string>& more : options) {
    TempDir area;
    // make_archives always stores "Old description", so this archive is made directly, with two
    // blanks at each end of its text.
    harness::make_zip(area.path(), "A.ZIP", {{"desc.sdi", "  Spaced out  "}});
    const std::string before = read_file(area / "A.ZIP");
    write_file(area / "FILES.BBS", "A.ZIP          Spaced out  \r\n");
    const Result r = from(area.path(), "FILES.BBS", "C.UTF-8", more);
    EXPECT_EQ(r.err, "blurber: 0 described, 1 unchanged, 0 without a description, 0 failed\n");
    // The blanks stay in the archive: they are passed over in the comparison, not trimmed by a
    // rewrite.
    EXPECT_EQ(read_file(area / "A.ZIP"), before);
  }
}

}  // namespace
