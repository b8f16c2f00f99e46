// help_text.h - the prose of --help around its list of options.
//
// The program has one usage, printed by --help (or -h) however the command
// line is otherwise made: what the program does, what it reads, its two ways
// of running, the files it writes and its exit statuses.  The list of
// options between the two parts is generated from the options' declarations
// (scripted_help_text(), scripted_options.h).
#ifndef FORCEPSD_HELP_TEXT_H
#define FORCEPSD_HELP_TEXT_H

#include <string>

// From "Usage:" to the line before the list of options.
std::string help_before_options();

// After the list of options: the files written and the exit statuses.
std::string help_after_options();

#endif
