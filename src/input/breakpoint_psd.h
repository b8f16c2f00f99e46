// breakpoint_psd.h - a force PSD given as breakpoints: its file (the
// format of best.psd) and its values on the natural-frequency grid.
#ifndef FORCEPSD_BREAKPOINT_PSD_H
#define FORCEPSD_BREAKPOINT_PSD_H

#include <string>
#include <vector>

// Breakpoints: frequencies in Hz, rising; values in force^2/Hz, above 0.
struct BreakpointPsd {
    std::vector<double> freq;
    std::vector<double> value;
};

// Reads a breakpoint file: one breakpoint per line, frequency and value
// separated by blanks, a tab or a comma; empty lines and lines starting with
// '#' are skipped.  Throws forcepsd::RunError(input) naming the file and the
// line for a line that is not two numbers, a frequency that does not rise, a
// value that is not finite and above 0, and for fewer than two breakpoints.
BreakpointPsd read_breakpoint_psd(const std::string& path);

// Rms force of the PSD, force units: the square root of its integral from
// the first breakpoint to the last, each segment a power law.
double breakpoint_psd_rms(const BreakpointPsd& psd);

// The PSD at every grid point fn[k] (Hz), log-log interpolated between
// breakpoints as a candidate PSD is:
//   G(f) = value[j] (f / freq[j])^s_j,  s_j = ln(value[j+1]/value[j]) / ln(freq[j+1]/freq[j])
// A grid point within a relative 1e-5 of an end breakpoint (the rounding of
// a table written with six digits) takes the end's value.  Outside the table
// the PSD has no energy; the grid holds it 120 dB below the table's smallest
// value instead of 0, so that the power-law segments of the moment integrals
// stay defined (its damage is then below 1e-12^(b/2) of the table's).
void breakpoint_psd_on_grid(const BreakpointPsd& psd, const std::vector<double>& fn,
                            std::vector<double>& grid_psd);

#endif
