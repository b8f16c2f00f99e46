// analysis.h - the steps of one run over an FDS object, in the order a run
// takes them.  The dialogue calls them one by one with its questions in
// between; forcepsd::derive calls them in one go from a Settings struct.
// None of them prints or reads standard input: reports go to fds.observer,
// and a run that cannot go on throws forcepsd::RunError.
#ifndef FORCEPSD_ANALYSIS_H
#define FORCEPSD_ANALYSIS_H

#include <ctime>
#include <string>

#include "breakpoint_psd.h"
#include "fds.h"
#include "forcepsd.h"

namespace analysis {

// The input file opened as fds.input_file (fds.input_filename set); false
// for a name that does not open, is too long or names a folder.
bool open_input_file(FDS& fds, const std::string& name);

// Units, band, Q and exponent cases of the settings, as the dialogue's
// answers leave them (fn holds the starting frequency only).
void apply_band_and_cases(FDS& fds, const forcepsd::Settings& settings);

// Trials, breakpoints (fitted to the grid), slope rules and duration; needs
// the grid.
void apply_search_settings(FDS& fds, const forcepsd::Settings& settings);

// The events of a job as a mission: fds.mission_events checked as a mission
// file's are (each file opens, is no mission itself, holds two data lines).
void take_events(FDS& fds, const std::vector<forcepsd::Event>& events);

// Reads the history (or every event's) and builds the grid, then
// warn_of_band.
void read_input(FDS& fds, bool mission);

// Warnings of a grid that the data's Nyquist frequency stops short of fend
// (a run from settings then ends its PSD at the grid's last point: fend
// becomes fn.back()), and, in a run from settings without oversampling, of a
// grid above a tenth of the sample rate.  Once each per run.
void warn_of_band(FDS& fds);

// The histories oversampled (fds.oversample, resampled_history.h), then the
// input damage spectrum and its files; ends the run on a history that
// does no damage, or (ErrorKind::interrupted, the files of the stage
// removed) when a stop was asked for meanwhile.
void input_stage(FDS& fds, bool mission);

// The random search, then the refinement (budget 0: none).  Ends the run
// (ErrorKind::interrupted) when stopped before any record holder exists.
void search_and_refine(FDS& fds, int refine_budget);

// The optimum PSD evaluated again, the final report and every result file
// from best.psd on.  start: when the run began (for the elapsed time).
void final_results(FDS& fds, std::time_t start);

// A check of the given PSD table, read as given (given_psd_table.h), over
// fds.duration against the input damage, in place of the search: its damage
// table (sam_damage), its response moments (given_moments), the files
// check_damage_Q<q>_b<b>.txt, a line per case and the verdict, and the
// extreme response files.
forcepsd::CheckResult check_given_psd(FDS& fds, const PsdTable& psd, const std::string& psd_file,
                                      double tolerance);

// Each event's share of the input damage in the tightest cell, and the
// life's duration, into result.
void event_shares(const FDS& fds, forcepsd::Result& result);

// The settings a dialogue's answers amount to.
forcepsd::Settings settings_of(const FDS& fds, int refine_budget, int threads);

// The result of a finished run, from the members final_results leaves.
forcepsd::Result result_of(const FDS& fds);

// summary.json in fds.output_dir, listed in result.files_written when whole.
void write_summary(FDS& fds, const forcepsd::Settings& settings, const forcepsd::Input& input,
                   forcepsd::Result& result);

}  // namespace analysis

#endif
