// File areas: a directory of archives described all at once, by
// "blurber --list" and "blurber --from".  What they share has files of its
// own: area_options.h (their options), area_names.h (which archives),
// list_layout.h (a line of a file list), code_pages.h (code page 437 and
// the locale), file_id_diz.h, and archiver_calls.h (how every archive is
// read and written).
#pragma once

// "blurber --list [--diz] [ARCHIVE...]": one line per archive on standard
// output; ends the program.
[[noreturn]] void list_mode(int argc, char** argv);

// "blurber --from FILE": gives each archive of the file list its
// description; ends the program.
[[noreturn]] void from_mode(int argc, char** argv);
