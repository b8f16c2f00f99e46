// scripted_options.h - the scripted front end: named options and job files.
//
// A scripted run takes every setting at once and asks nothing:
//     forcepsd HISTORY --fmin HZ --fmax HZ --q LIST --b LIST --duration S [options]
// or, with --job FILE.toml, from a TOML job file whose keys are the options'
// names without the dashes and with '_' for '-' (fmin, q, slope_limit, ...),
// plus `input` or [[event]] tables (file, repeats) for the input.  Options on
// the command line override the job file; a HISTORY overrides its input.
// Relative names in a job file (input, output_dir, event files) are taken
// from the job file's folder.
//
// The command line and the job file are read through one table of settings
// (key, kind, help, default, range), so --help, the checks and the job-file
// keys cannot drift apart.
#ifndef FORCEPSD_SCRIPTED_OPTIONS_H
#define FORCEPSD_SCRIPTED_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "settings_check.h"

// Everything a scripted run was told.
struct ScriptedRun {
    forcepsd::Settings settings;   // defaults applied, every value checked
    forcepsd::Input input;         // input.file, or input.events from the job file
    bool quiet = false;            // no console report
    bool report = false;           // report.html through forcepsd-plot --html afterwards
    bool verbose = false;          // the dialogue's full reports (every trial's table)
    enum class Progress { automatic, on, off } progress = Progress::automatic;
    std::string job_file;          // as given to --job; "" when none
    // --help or --version: print scripted_help_text() or the version and stop.
    // When either is set nothing else was read or checked.
    bool show_help = false;
    bool show_version = false;
};

// True when the argument list (argv[1..], program name excluded) holds an
// option that makes the run scripted: any option of the scripted mode but
// --threads, --refine, --help and --version, which also serve the dialogue.
bool is_scripted_command_line(const std::vector<std::string>& args);

// Parses argv[1..] (program name excluded), reading the job file first when
// --job is given and letting the command line override it.  Throws
// forcepsd::RunError(ErrorKind::settings, one-line message naming the option,
// or the job file, its line and the key); the caller prints
// "forcepsd: <message>" and exits with status 2.
ScriptedRun parse_scripted_command_line(const std::vector<std::string>& args);

// The program's --help text, for the dialogue and scripted runs alike: the
// prose of help_text.h around every option with its range and default,
// generated from the same declarations the parser uses.
std::string scripted_help_text();

#endif
