// run_control.cpp - the run's own checks and closing result files: the grid
// fitted to the breakpoints asked for, best.psd with the best-envelope damage
// files, their list, and vrs.txt.
#include <cstdio>
#include <string>

#include "fds.h"
#include "result_file.h"

namespace {

const int kMinBreakpoints = 3;

}  // namespace

// Every candidate puts its breakpoints on distinct grid points, so the grid
// must hold at least as many points as the breakpoints asked for.
void FDS::fit_breakpoints_to_grid() {
    const int grid_points = static_cast<int>(fn.size());
    if (grid_points < kMinBreakpoints) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the frequency range is too narrow for a PSD of 3 breakpoints:"
                      " the grid has only %d natural frequencies",
                      grid_points);
        fail(forcepsd::ErrorKind::settings, text,
             std::string("\n Error: ") + text + ". \n" + "\n Press any key to exit  ");
    }
    if (grid_points < nbreak) {
        say(forcepsd::Report::history, "\n The grid has only %d natural frequencies: breakpoints set to %d. \n",
                    grid_points, grid_points);
        nbreak = grid_points;
    }
}
void FDS::writebest() {
    std::snprintf(damage_filename, sizeof damage_filename, "%s", "best.psd");
    ResultFile best;
    best_psd_failed = true;
    if (create_result(best, damage_filename)) {
        for (int k = 0; k < nbreak; ++k) {
            best.print("%12.5e \t %12.5e\n", best_freq[k], best_amp[k]);
        }
        best_psd_failed = !finish_result(best);
    }

    int n = 0;
    const int grid_points = static_cast<int>(fn.size());
    for (int i = 0; i < static_cast<int>(damp.size()); ++i) {
        for (int j = 0; j < static_cast<int>(bexp.size()); ++j) {
            ResultFile envelope;
            bool written = false;
            if (create_result(envelope, envelope_damage_names[n])) {
                for (int k = 0; k < grid_points; ++k) {
                    envelope.print("%12.5e \t %12.5e\n", fn[k], sam_damage[cell(i, j, k)]);
                }
                written = finish_result(envelope);
            }
            if (n < kMaxNames) envelope_damage_failed[n] = !written;
            ++n;
        }
    }
}

void FDS::output_files() {
    if (progress_mode == 1) say(forcepsd::Report::final_report, "\n");
    say(forcepsd::Report::final_report, "\n\n FDS Output files - fn(Hz) Damage Index \n\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!input_damage_failed[n]) say(forcepsd::Report::final_report, " %s \n", input_damage_names[n]);
    }
    say(forcepsd::Report::final_report, "\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!envelope_damage_failed[n]) say(forcepsd::Report::final_report, " %s \n", envelope_damage_names[n]);
    }
}

// vrs.txt: one line per entry of resp_psd (one per grid point after
// fds_sample), the natural frequency and the rms transmitted force of the
// damping case evaluated last.
void FDS::write_vrs() {
    ResultFile file;
    if (!create_result(file, "vrs.txt")) return;
    std::size_t lines = resp_psd.size();
    if (fn.size() < lines) lines = fn.size();
    if (rms_fn.size() < lines) lines = rms_fn.size();
    for (std::size_t k = 0; k < lines; ++k) {
        file.print(" %12.5g \t %12.5g \n", fn[k], rms_fn[k]);
    }
    finish_result(file);
}
