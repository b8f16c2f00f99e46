// scripted_run.cpp - a run from named options or a job file: no question,
// no standard input, a short console report, an exit status that says how
// it went.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "front_ends.h"
#include "interrupt.h"
#include "progress_line.h"
#include "scripted_options.h"

namespace {

// Runs one derivation without a dialogue and turns its outcome into the process exit status.
// scripted_main parses the arguments, answers help or version requests at once, and otherwise
// passes a ScriptedObserver to forcepsd::derive. The observer filters the reports by the quiet and
// verbose flags and keeps them apart from the progress line. finish must close the console output
// before scripted_main prints its closing message and picks the status.
const int kStatusSettings = 2;
const int kStatusInput = 3;
const int kStatusOutput = 4;

// Text without its leading and trailing blanks and line ends.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone ends here; past this point a last non-blank character must exist, so "
    // a b\n" gives first 1, last 3 and length 3.
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The console of a scripted run: the history report, each new record, the
// refinement's progress and the final report on standard output (all of the
// dialogue's reports with --verbose, none with --quiet); errors and warnings
// on standard error; the progress line on standard error when wanted.
class ScriptedObserver : public forcepsd::Observer {
public:
    ScriptedObserver(const ScriptedRun& run, bool progress)
        : quiet_(run.quiet), verbose_(run.verbose), progress_(progress) {}

    bool wants(forcepsd::Report kind) const override {
        using forcepsd::Report;
        // Tested before quiet_, so errors and warnings get through even with --quiet; quiet_ in
        // turn outranks verbose_.
        if (kind == Report::error || kind == Report::warning) return true;
        if (quiet_) return false;
        return verbose_ || kind != Report::dialogue;
    }
    void text(forcepsd::Report kind, const std::string& text) override {
        if (!wants(kind)) return;
        progress_.clear();
        if (kind == forcepsd::Report::error || kind == forcepsd::Report::warning) {
            // Pushes out buffered reports first, so that they precede the error when both streams
            // go to the same place.
            std::fflush(stdout);
            std::string line = trimmed(text);
            // With the prefix handling below, "\n Error: too long. \n" is printed as "forcepsd:
            // too long.", and text that already names the program is not prefixed twice.
            if (line.compare(0, 7, "Error: ") == 0) line.erase(0, 7);
            if (line.compare(0, 10, "forcepsd: ") == 0) {
                std::fprintf(stderr, "%s\n", line.c_str());
            } else {
                std::fprintf(stderr, "forcepsd: %s\n", line.c_str());
            }
            return;
        }
        std::fputs(text.c_str(), stdout);
        // Buffered output could otherwise surface after the progress line has been drawn again on
        // the other stream.
        if (progress_.enabled()) std::fflush(stdout);
    }
    void new_record(int trial, double record, double force_rms) override {
        if (quiet_ || verbose_) return;
        progress_.clear();
        // The line opens with a newline and ends without one; the next record or finish supplies
        // the line end.
        std::printf("\n New record: trial %d  record=%10.4g  force_rms=%10.4g ", trial, record,
                    force_rms);
        if (progress_.enabled()) std::fflush(stdout);
    }
    void progress(forcepsd::Phase phase, long long done, long long total, double record) override {
        progress_.update(phase, done, total, record);
    }
    bool stop_requested() override { return interrupt_requested(); }
    void finish() {
        progress_.clear();
        if (!quiet_) std::printf("\n");
        std::fflush(stdout);
    }

private:
    bool quiet_;
    bool verbose_;
    ProgressLine progress_;
};

int status_of(forcepsd::ErrorKind kind) {
    switch (kind) {
    case forcepsd::ErrorKind::settings: return kStatusSettings;
    case forcepsd::ErrorKind::input: return kStatusInput;
    case forcepsd::ErrorKind::output: return kStatusOutput;
    case forcepsd::ErrorKind::interrupted: return kInterruptedStatus;
    }
    // Reached only by a value that has no case above, which then counts as an input error.
    return kStatusInput;
}

bool progress_wanted(const ScriptedRun& run) {
    if (run.progress == ScriptedRun::Progress::on) return true;
    if (run.progress == ScriptedRun::Progress::off) return false;
    // Without an explicit choice, the terminal test is on standard error, so redirecting only
    // standard output does not turn progress off.
    return isatty(STDERR_FILENO) != 0;
}

}  // namespace

int scripted_main(const std::vector<std::string>& args) {
    ScriptedRun run;
    try {
        run = parse_scripted_command_line(args);
    } catch (const forcepsd::RunError& error) {
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
        // A failed parse gives the settings status whatever kind the error carries, without going
        // through status_of.
        return kStatusSettings;
    }
    if (run.show_help) {
        std::fputs(scripted_help_text().c_str(), stdout);
        return 0;
    }
    if (run.show_version) {
        std::printf("forcepsd %s\n", forcepsd::version());
        return 0;
    }
#ifndef FORCEPSD_WITH_REFINE
    // Refused before derive starts, so no trial time is spent on a run that could not be refined.
    if (run.settings.refine > 0) {
        std::fprintf(stderr, "forcepsd: this build has no --refine: it needs Eigen 3"
                             " (apt-get install libeigen3-dev, then build again)\n");
        return kStatusSettings;
    }
#endif
    install_interrupt_handlers();
    accept_stop_requests();
    ScriptedObserver observer(run, progress_wanted(run));
    forcepsd::Result result;
    try {
        result = forcepsd::derive(run.settings, run.input, observer);
    } catch (const forcepsd::RunError& error) {
        observer.finish();
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
        return status_of(error.kind());
    }
    observer.finish();
    // An interruption can arrive as a RunError or as this flag, and both give the same status. The
    // flag is tested before files_failed, so an interrupted run that also failed to write files
    // still reports the interruption.
    if (result.interrupted) {
        std::fprintf(stderr, "%s\n",
                     interrupted_message(result.trials_done, run.settings.trials,
                                         result.refine_evaluations, result.record)
                         .c_str());
        return kInterruptedStatus;
    }
    if (result.files_failed > 0) {
        std::fprintf(stderr, "forcepsd: %d result file%s could not be written\n",
                     result.files_failed, result.files_failed == 1 ? "" : "s");
        return kStatusOutput;
    }
    return 0;
}
