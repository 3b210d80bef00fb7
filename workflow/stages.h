// The three stages of a run, in the order main runs them.  A stage that
// stops the run ends the program itself, its message already written
// (stop_run, failure.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/unique_fd.h"
#include "workflow/archiver_calls.h"
#include "workflow/text_field.h"

// The workflow's text, in fixed-width fields that live for the whole run.
struct Fields {
  TextField<64> archive_name;    // the typed name, then the archive name
  CommandField add_command;      // the pkzip command line
  CommandField extract_command;  // the pkunzip command line
  TextField<64> description;     // the current, then the new description
};

// What start-up works out once for the rest of the run.
struct Started {
  UniqueFd directory_lock;  // one run at a time in this directory
  std::string archive;      // the file the archive name stands for
};

// What blurber answers "--help" and "--version" with
// (answer_help_or_version, services/help_or_version.h): the usage and what
// blurber does, or its name and version.  The run then ends with status 0.
extern const std::string_view kBlurberHelp;
extern const std::string_view kBlurberVersion;

// Greets the user, turns the argument into the archive name and the two
// archiver command lines, and makes sure the archive opens.
Started start_up(int argc, char** argv, Fields& fields);

// Takes a description the archive `started.archive` already holds out of
// it and shows it; the user keeps it (the run ends) or goes on to replace
// it.  Then, before anything is typed, makes sure that the new one can be
// stored.  Gives the description the archive holds (its first line, no
// line feed), if any.  A description that cannot be taken out here (the
// current directory cannot be written, a full disk) ends the run before
// the entry screen, so that none is replaced unseen.
std::optional<std::string> review_current_description(Fields& fields, const Started& started);

// Takes the new description from the keyboard and has pkzip store it in
// `started.archive`.  When pkzip does not end well, what the archive holds
// then, against `current`, says whether the description was stored
// (status 0) or not (status 1).
[[noreturn]] void enter_and_store_description(Fields& fields, const Started& started,
                                              const std::optional<std::string>& current);
