// settings_check.h - the ranges of the run's settings, in words, for every
// front end: forcepsd::check_settings checks a Settings struct through them,
// the named options and the job file check each value as it is read.
#ifndef FORCEPSD_SETTINGS_CHECK_H
#define FORCEPSD_SETTINGS_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "forcepsd.h"

// Each names a setting by its job-file key ("q", "breakpoints", "repeats"
// for an event) and returns the problem as the end of a sentence, "" when
// there is none; the caller puts the option's or the key's name in front.
namespace forcepsd {

// The range in words for help texts: "above 0.5", "3 to 40",
// "1 to 3 values, each above 0"; "" for a key without one.
std::string setting_range_text(const std::string& key);

// One value (one element of a list): "must be 3 to 40, not 50",
// "must be finite, not inf", "must be a whole number, not 2.5".
std::string setting_value_problem(const std::string& key, double value);

// The number of values of a list setting (q, b): "must hold 1 to 3 values, not 4".
std::string setting_count_problem(const std::string& key, std::size_t count);

// fmin (Hz) against fmax: "must be below <fmax_name> (100), not 500".
std::string band_problem(double fmin, double fmax, const std::string& fmax_name);

// Q or b values (letter "Q" or "b") whose file-name texts coincide, so that
// their cases would write one set of files: "must give each value its own
// result file names, but 10 and 10.0000001 both give Q10 (...)".
std::string case_names_problem(const std::vector<double>& values, const std::string& letter);

// A natural-frequency grid from fmin to fmax (Hz) at points_per_octave that
// would hold more than 2,000 points: "must leave a grid of at most 2000
// natural frequencies, but from 1e-308 to 500 Hz at 24 points per octave it
// would hold more; ...".
std::string grid_size_problem(double fmin, double fmax, int points_per_octave);

// The keys of one event of a life profile, each against its range and the
// others ("key \"from\" must be below \"to\" (20), not 50"); "" when sound.
// Files are not opened here.
std::string event_problem(const Event& event);

// How messages name event `index` (from 0): its label, or "event N".
std::string event_label(const Event& event, std::size_t index);

// event_problem of every event; throws RunError(settings) naming the first
// bad event and key.
void check_events(const std::vector<Event>& events);

}  // namespace forcepsd

#endif
