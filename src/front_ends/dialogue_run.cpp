// dialogue_run.cpp - the interactive dialogue as a front end: the questions
// between the steps of the analysis, every report printed as it comes.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "analysis.h"
#include "fds.h"
#include "front_ends.h"
#include "interrupt.h"
#include "key_press.h"
#include "measured_data.h"
#include "text_channels.h"
#include "platform.h"
#include "run_options.h"
#include "thread_pool.h"

namespace {

// Prints every report where the dialogue has always printed it: warnings on
// standard error, everything else on standard output.
class DialogueObserver : public forcepsd::Observer {
public:
    // The dialogue's history report keeps its text: the statistics line is
    // a scripted run's.
    bool wants(forcepsd::Report kind) const override {
        return kind != forcepsd::Report::history_statistics;
    }
    void text(forcepsd::Report kind, const std::string& text) override {
        if (kind == forcepsd::Report::warning) {
            std::fflush(stdout);
            std::fputs(text.c_str(), stderr);
            return;
        }
        std::fputs(text.c_str(), stdout);
        if (text == ".") std::fflush(stdout);  // the input stage's dots, as they come
    }
    bool stop_requested() override { return interrupt_requested(); }
    bool sample_rate_for_varying_step(double, double, double& sample_rate) override {
        bool go_on = false;
        if (!ask_sample_rate_answers(stdin, go_on, sample_rate)) end_of_input();
        return go_on;
    }
};

// An error that ends the run: its console text, then a key press unless the
// error ends the run at once; status 1 as every dialogue run.
[[noreturn]] void end_dialogue(const forcepsd::RunError& error) {
    if (error.kind() == forcepsd::ErrorKind::interrupted) {
        std::fflush(stdout);
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
        std::exit(kInterruptedStatus);
    }
    if (error.console_text().empty()) {
        std::printf("\n Error: %s \n\n Press any key to exit  \n", error.what());
    } else {
        std::fputs(error.console_text().c_str(), stdout);
    }
    if (error.wait_for_key()) wait_for_key_and_exit();
    exit_now();
}

// A binary file, or a text file read by channel options, goes to the
// measured-data readers (the first force channel unless one is named).  A
// plain text file keeps the two-column reading that stored runs rely on; when
// its header names the columns, standard error says which one is the force.
bool reads_as_measured_data(FDS& fds) {
    const std::string name = fds.input_filename;
    if (data_format_of(name) != DataFormat::text || run_options.channel_options_given()) {
        return true;
    }
    if (text_header_names_columns(name)) {
        const ChannelList columns = text_channels(name);
        const std::string force = columns.names.empty() ? "column 2" : columns.names[0];
        std::fflush(stdout);
        std::fprintf(stderr, "forcepsd: %s: the force is column 2, \"%s\"\n", name.c_str(),
                     force.c_str());
    }
    return false;
}

}  // namespace

int dialogue_main(int argc, char* argv[]) {
    static FDS fds;  // large (damage tables); lives for the whole run
    static DialogueObserver observer;
    fds.observer = &observer;

    // The program's own options leave the list first, so that what follows
    // (and everything it prints) sees the arguments of a run without them.
    std::vector<std::string> args(argv, argv + argc);
    std::string option_error;
    if (!take_run_options(args, run_options, option_error)) {
        std::fprintf(stderr, "forcepsd: %s\n", option_error.c_str());
        return 2;
    }
#ifndef FORCEPSD_WITH_REFINE
    if (run_options.refine_budget > 0) {
        std::fprintf(stderr, "forcepsd: this build has no --refine: it needs Eigen 3"
                             " (apt-get install libeigen3-dev, then build again)\n");
        return 2;
    }
#endif
    const int num_args = static_cast<int>(args.size());

    if (num_args == 2 && handle_info_option(args[1].c_str())) return 0;
    install_interrupt_handlers();

    if (num_args > 1) {
        std::printf("\n\n  argc = %d ", num_args);
        std::printf("\n argv[0] %s ", args[0].c_str());
        std::printf("\n argv[1] %s ", args[1].c_str());
        fds.set_input_filename(args[1].c_str());
        mflag = 1;
    }
    configure_thread_pool(run_options.threads);
    fds.channel_request.channel = run_options.channel;
    fds.channel_request.time_column = run_options.time_column;
    fds.channel_request.sample_rate_variable = run_options.sample_rate_variable;
    fds.channel_request.scale = run_options.scale;
    fds.channel_request.scale_given = run_options.scale_given;

    std::printf("\n forcepsd  version %s\n", kVersion);
    std::printf("\n %s\n", kCredits);
    std::printf("\n This program calculates a force PSD to envelope a force time  ");
    std::printf("\n history in terms of fatigue damage spectra. The time history  ");
    std::printf("\n may be nonstationary. \n");

    std::time_t start = std::time(nullptr);
    try {
        fds.initialize();
        fds.files();
        // A mission file names several histories with their repeats; its
        // events are checked here, before any question about the analysis.
        const bool mission = fds.load_mission();
        const bool measured = !mission && reads_as_measured_data(fds);
        fds.select_parameters();
        if (measured) {
            const std::string name = fds.input_filename;
            std::fclose(fds.input_file);
            fds.input_file = nullptr;
            fds.input_figures.assign(1, fds.take_measured_channel(name, fds.channel_request));
        }
        analysis::read_input(fds, mission);
        fds.read_input_parameters();
        // From here on nothing is asked: a first signal stops the run cleanly
        // (before, it ends the dialogue at once, without result files).
        accept_stop_requests();
        analysis::input_stage(fds, mission);
        analysis::search_and_refine(fds, run_options.refine_budget);
        analysis::final_results(fds, start);

        forcepsd::Input input;
        input.file = fds.command_line_name.empty() ? fds.input_filename : fds.command_line_name;
        forcepsd::Result result = analysis::result_of(fds);
        result.wall_seconds = std::difftime(std::time(nullptr), start);
        analysis::write_summary(
            fds, analysis::settings_of(fds, run_options.refine_budget, run_options.threads),
            input, result);
    } catch (const forcepsd::RunError& error) {
        fds.keep_results();  // the dialogue keeps what the run wrote, as it always has
        end_dialogue(error);
    }
    if (fds.search_interrupted) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n",
                     interrupted_message(fds.trials_done, fds.ntrials, fds.refine_evaluations,
                                         fds.record)
                         .c_str());
        return kInterruptedStatus;
    }
    std::printf("\n\n Press any key to exit.\n");
    wait_for_key_and_exit();
}
