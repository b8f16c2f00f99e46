// summary_json.h - the summary of a run (summary.json): what was asked, what
// was read, what came out, in one JSON document for scripts and for the
// Python module.
//
//     {
//       "program": "forcepsd", "version": ..., "status": "complete" | "interrupted",
//       "units": {"system", "force", "frequency", "time", "psd"},
//       "psd_unit": the PSD's unit ("N^2/Hz", "g^2/Hz", "(m/s^2)^2/Hz", ...),
//       "input": {file, repeats, samples, time_step, [format, channel, unit,]
//                 scale, peak, rms, crest_factor, kurtosis} for one history,
//                a list of them for the events of a life profile or a mission,
//       "settings": {fmin, fmax, q, b, trials, breakpoints, slope_limit,
//                    first_slope_positive, last_slope_negative, duration,
//                    sample_rate, refine, threads, output_dir, ...,
//                    psd_resolution (null: the default)},
//       "grid_points", "trials_done", "record", "force_rms", "refined",
//       "refinement": {evaluations, runs} (null without refinement),
//       "breakpoints": [[Hz, force^2/Hz], ...],
//       "cases": [{q, b, max_damage_ratio, max_damage_ratio_fn,
//                  min_damage_ratio, min_damage_ratio_fn, max_force_factor}, ...],
//       "extreme_response": [{q, max_peak_ratio, max_peak_ratio_fn}, ...],
//       ..., "measured_psd": {file, method, window, overlap, detrend, resolution,
//                        histories: [{name, time_step, resolution, segment_length,
//                        segments}, ...]} (null when none was computed),
//       "synthesis": {file, format, scale, sample_rate, seconds, samples, seed, rms,
//                     psd_rms, verify: [{q, b, min_damage_ratio, min_damage_ratio_fn},
//                     ...] or null} (null without --synthesize),
//       "files": [...], "wall_seconds"
//     }
//
// units.system is the unit as the run was given it ("metric", "english",
// "N", "kN", "lbf", "g", "m/s2"), units.force the unit of the history's
// values (N, kN, lbf, g, m/s^2) and units.psd the same text as psd_unit.
// A history's scale is the multiplier taken on its samples as read (a sound
// file: the force at full scale); peak (largest |force|), rms (about 0),
// crest_factor (peak / rms) and kurtosis (the fourth standardized moment about
// the mean, Pearson's: 3 for a normal distribution) are of its samples with
// the scale applied.  A psd, sine or sweep event has none of these five.
// Damage ratios are envelope over input damage, taken where the input damage
// is > 0; max_force_factor = max_damage_ratio^(1/b), the over-test in force
// amplitude.  Peak ratios are the test's expected peak transmitted force over
// the history's largest, where the latter is > 0.  Keys keep this order.
// Numbers are written so that they read back to the same double; a value
// that is not finite, or a figure with no grid point to take it from, is
// null.
#ifndef FORCEPSD_SUMMARY_JSON_H
#define FORCEPSD_SUMMARY_JSON_H

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "forcepsd.h"

namespace forcepsd {

// The summary as a JSON value (keys in the order above).
nlohmann::ordered_json run_summary(const Settings& settings, const Input& input,
                                   const Result& result);

// The summary as text: indented by 2, ending with a newline.
std::string run_summary_text(const Settings& settings, const Input& input,
                             const Result& result);

}  // namespace forcepsd

#endif
