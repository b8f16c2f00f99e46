// main.cpp - the run driver of forcepsd: one pass from the dialogue through
// the input damage spectrum and the envelope search to the result files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "run_options.h"
#include "thread_pool.h"

int main(int argc, char* argv[]) {
    static FDS fds;  // large (damage tables); lives for the whole run

    // The program's own options leave the list first, so that what follows
    // (and everything it prints) sees the arguments of a run without them.
    std::vector<std::string> args(argv, argv + argc);
    std::string option_error;
    if (!take_run_options(args, run_options, option_error)) {
        std::fprintf(stderr, "forcepsd: %s\n", option_error.c_str());
        return 2;
    }
    const int num_args = static_cast<int>(args.size());

    if (num_args == 2 && handle_info_option(args[1].c_str())) return 0;

    if (num_args > 1) {
        std::printf("\n\n  argc = %d ", num_args);
        std::printf("\n argv[0] %s ", args[0].c_str());
        std::printf("\n argv[1] %s ", args[1].c_str());
        fds.set_input_filename(args[1].c_str());
        mflag = 1;
    }
    configure_thread_pool(run_options.threads);

    std::printf("\n forcepsd  version %s\n", kVersion);
    std::printf("\n %s\n", kCredits);
    std::printf("\n This program calculates a force PSD to envelope a force time  ");
    std::printf("\n history in terms of fatigue damage spectra. The time history  ");
    std::printf("\n may be nonstationary. \n");

    std::time_t start = std::time(nullptr);

    fds.initialize();
    fds.files();
    fds.select_parameters();
    fds.header_read(fds.nlines, fds.dt, fds.sr);
    fds.frequency();
    fds.read_input_parameters();

    for (fds.iq = 0; fds.iq < static_cast<int>(fds.damp.size()); ++fds.iq) {
        if (fds.progress_mode == 1) std::printf("\n\n calculating");
        fds.SDOF_force_response();
    }
    std::printf("\n");
    fds.check_input_damage();

    for (fds.itrial = 0; fds.itrial < fds.ntrials; ++fds.itrial) {
        fds.run_trial();
        std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ",
                    fds.ratio, fds.force_rms);
        std::printf("\n  Record: record=%10.4g \t force_rms_record=%10.4g \n",
                    fds.record, fds.force_rms_record);
    }

    std::printf("\n\n________________________________________________________________________");

    if (!(fds.record < kNoRecord)) {
        std::printf("\n Error: no candidate PSD could be scaled to envelope the input damage;"
                    " no result files were written. \n");
        std::printf("\n\n Press any key to exit.\n");
        wait_for_key_and_exit();
    }

    for (int k = 0; k < fds.nbreak; ++k) {
        fds.sam_freq[k] = fds.best_freq[k];
        fds.amp[k] = fds.best_amp[k];
    }
    fds.interp_sam();
    fds.fds_sample();

    std::printf("\n\nOptimum Case\n");
    fds.PRINTPSD();
    fds.writebest();

    if (fds.iunit == 1) {
        std::printf("\n force_rms=%10.4g lbf rms\n", fds.force_rms_best);
    } else {
        std::printf("\n force_rms=%10.4g N rms\n", fds.force_rms_best);
    }
    std::printf("\n________________________________________________________________________");
    // A best.psd that failed has been reported by writebest instead.
    if (!fds.best_psd_failed) {
        if (fds.iunit == 1) {
            std::printf("\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(lbf^2/Hz) ");
        } else {
            std::printf("\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(N^2/Hz) ");
        }
    }
    fds.output_files();
    fds.write_vrs();
    std::printf("\n The fatigue metric is:  transmitted force (peak-valley)/2 \n");
    std::printf("\n\n Please call these files into your own graphics program. \n");

    std::time_t end = std::time(nullptr);
    std::printf("\n Elapsed Time = %8.4g sec \n", std::difftime(end, start));
    std::printf("\n\n Press any key to exit.\n");
    wait_for_key_and_exit();
}
