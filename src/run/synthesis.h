// synthesis.h - the drive signal of a run and its check in the time domain.
//
// --synthesize writes a stationary Gaussian random-phase history whose PSD
// is the run's (best.psd, or the checked table under --check), made by
// forcepsd::synthesize:
//   - at --synthesis-rate samples/s (a whole number, at least twice the PSD's
//     last frequency; by default the larger of 2.56 times that frequency and
//     the input's sample rate (the slowest history's), rounded up: the
//     rainflow count of --verify then samples each response as the input
//     stage sampled the input's);
//   - for --synthesis-seconds s (by default the test duration);
//   - with the random phases of --seed (default 1);
// as synthesized.wav, mono 32-bit float samples of value / scale, scale (the
// unit per full scale, in summary.json) the largest |value|, so that reading
// it back with --scale <scale> gives the history; and with --synthesis-text
// as synthesized.txt too (time s, value, "%.9e").
//
// --verify runs the input stage (response filter and rainflow count) on that
// history and writes per Q and b case verify_damage_Q<q>_b<b>.txt: natural
// frequency (Hz), the synthesized history's damage taken to the test
// duration (times duration / seconds), the input's damage, and their ratio
// (0 where the input does no damage), " %14.7e" as the damage files; natural
// frequencies at or above the history's Nyquist frequency are left out.  The
// smallest ratio per case and its frequency go to summary.json.
#ifndef FORCEPSD_SYNTHESIS_H
#define FORCEPSD_SYNTHESIS_H

#include "breakpoint_psd.h"
#include "fds.h"
#include "forcepsd.h"

namespace analysis {

// The sample rate a synthesis takes for a PSD ending at last_frequency (Hz)
// of an input sampled at input_rate samples/s; throws RunError(settings)
// naming synthesis_rate for one asked below twice last_frequency, and
// naming synthesize when the build lacks kissfft or libsndfile.
double synthesis_rate(const forcepsd::Settings& settings, double last_frequency, double input_rate);

// The table's last frequency, Hz (a band's end for bands).
double last_frequency(const PsdTable& psd);

// The history of `psd`, its files and its check (as above) into
// result.synthesis; nothing unless settings.synthesize.
void synthesize_and_verify(FDS& fds, const forcepsd::Settings& settings, const PsdTable& psd,
                           forcepsd::Result& result);

}  // namespace analysis

#endif
