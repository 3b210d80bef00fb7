// The three stages of a run, in the order main runs them.  A stage that
// stops the run ends the program itself, its message already written.
#pragma once

#include <string>
#include <string_view>

#include "archivers/exit_status.h"  // what pkzip and pkunzip say by their status
#include "services/files.h"
#include "services/unique_fd.h"
#include "workflow/text_field.h"

// The workflow's text, in fixed-width fields that live for the whole run.
struct Fields {
  TextField<64> archive_name;      // the typed name, then the archive name
  // The command lines, wide enough for the worst quoting of a 53-character
  // name (every byte a quote, each one written '\'' inside the quotes):
  // 12 + 2 + 4 x 53 + 14 = 240 for the add command, the same for the
  // extract command with its ".ZIP".
  TextField<256> add_command;      // the pkzip command line
  unsigned char line_input[64] = {};  // read_line's field: max, count, text
  TextField<256> extract_command;  // the pkunzip command line
  TextField<64> description;       // the current, then the new description
  // The current description as a reading of the archive gives it (its line
  // feed dropped), to tell afterwards whether a failed store changed it.
  TextField<64> old_description;
  bool had_description = false;
  UniqueFd directory_lock;         // one run at a time in this directory
  FileId extracted;                // the desc.sdi the extract command made
  bool have_extracted = false;     // ... while it is there
};

// The exit statuses of the POSIX shell for a program it did not find, or
// found and could not execute.
constexpr int kNotFound = 127;
constexpr int kNotExecutable = 126;

// The reason behind an archiver's failure, from its status as run_command
// gives it and what it wrote on standard error: when nothing ran, the
// interpreter that could not be run (with `start_error`, errno of the
// run, when known); when the interpreter could not run the archiver, the
// archiver, in the interpreter's words; when a signal ended it, the
// signal; else the archiver's last line, without its name in front, or its
// exit status.
std::string archiver_reason(std::string_view program, std::string_view errors, int status,
                            int start_error = 0);

// Answers "--help" and "--version" as the first argument, whatever follows
// it: the usage and what blurber does, or its name and version, on standard
// output; then the run ends with status 0.  Any other first argument,
// "./--help" among them, is a name.
void answer_help_or_version(int argc, char** argv);

// Greets the user, turns the argument into the archive name and the two
// archiver command lines, and makes sure the archive opens.
void start_up(int argc, char** argv, Fields& fields);

// Takes a description the archive already holds out of it and shows it;
// the user keeps it (the run ends) or goes on to replace it.  Then, before
// anything is typed, makes sure that the new one can be stored.
void review_current_description(Fields& fields);

// Takes the new description from the keyboard and has pkzip store it.
// When pkzip does not end well, what the archive holds then says whether
// the description was stored (status 0) or not (status 1).
[[noreturn]] void enter_and_store_description(Fields& fields);
