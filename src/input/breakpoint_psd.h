// breakpoint_psd.h - a PSD given as a table file: breakpoints (the format of
// best.psd), a sampled spectrum, or level bands.
#ifndef FORCEPSD_BREAKPOINT_PSD_H
#define FORCEPSD_BREAKPOINT_PSD_H

#include <string>
#include <vector>

#include "forcepsd.h"
#include "given_psd_table.h"

// A PSD table as read: log_log and linear rows are a frequency (Hz, rising)
// and a value (unit^2/Hz, >= 0); bands rows are a band from freq to band_end
// (Hz) at level value.
struct PsdTable {
    forcepsd::Interpolation form = forcepsd::Interpolation::log_log;
    std::vector<double> freq;
    std::vector<double> value;
    std::vector<double> band_end;  // bands only
};

// Reads a PSD table file of the given form: one row per line, its numbers
// separated by blanks, a tab or a comma (two per line, three for bands);
// empty lines and lines starting with '#' are skipped.  Throws
// forcepsd::RunError(input) naming the file and the line for a line that is
// not such numbers and for every fault table_problem() finds, and naming
// the file for too few rows.
PsdTable read_psd_table(const std::string& path, forcepsd::Interpolation form);

// The spectrum of a table, as the response moments read it.
GivenSpectrum spectrum_of(const PsdTable& table);

// Rms of the PSD over its whole table, in the input's unit.
double psd_table_rms(const PsdTable& table);

#endif
