// measured_psd.h - the measured PSD of a run: Welch's average and max-hold
// (welch_psd.h) of every history the run reads, at one resolution, written
// as measured_psd.txt.
//
// Resolution: the one asked for (Settings::psd_resolution, Hz), or else one
// chosen for the band and the record: near min(fmin / 2, fmax / 400) (two
// lines below the band's first natural frequency, 400 lines up to its last),
// the segment a power of two, halved while the shortest history gives fewer
// than 8 segments (down to 16 samples).  A history too short for 2 segments
// of 16 samples is left out of the default; an asked resolution that is too
// fine for any history (fewer than 2 segments) or too coarse for the band
// (fewer than 8 lines from fmin to fmax, or to the Nyquist frequency) ends
// the run with one line naming psd_resolution.
//
// The first history's lines are the file's frequencies, k resolution; a
// history sampled at another rate gets the segment nearest the same
// resolution, and where its lines fall elsewhere its values are taken
// linearly between them onto the first history's frequencies (nan above its
// last line).
//
// measured_psd.txt: a header line, then one line per frequency:
//   # frequency_Hz average_<name> max_hold_<name> ...
//   <Hz> <unit^2/Hz> <unit^2/Hz> ...
// <name> is the history's file (without its folder) and channel, each run
// of characters other than letters, digits, '.' and '-' one '_'; a name met
// twice gets "_2", "_3", ...  A run of one history has the columns
// "average max_hold" (its name is in summary.json), so that the same samples
// from any file format give the same file.  A build without the FFT
// library writes no file and leaves the list empty; asking for a resolution
// there ends the run saying what the build lacks.
#ifndef FORCEPSD_MEASURED_PSD_H
#define FORCEPSD_MEASURED_PSD_H

#include <vector>

#include "fds.h"
#include "forcepsd.h"

namespace analysis {

// Every history's measured PSD (fds.force, or the samples of each mission
// event that has them) for the band and resolution of `settings`.
std::vector<forcepsd::MeasuredPsd> measured_psds(const FDS& fds, bool mission,
                                                 const forcepsd::Settings& settings);

// measured_psd.txt in fds.output_dir (nothing for an empty list); listed in
// fds.files_written when whole.
void write_measured_psd(FDS& fds, const std::vector<forcepsd::MeasuredPsd>& psds);

}  // namespace analysis

#endif
