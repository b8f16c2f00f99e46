// scripted_run.cpp - a run from named options or a job file: no question,
// no standard input, a short console report, an exit status that says how
// it went.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "forcepsd.h"
#include "front_ends.h"
#include "input_copy.h"
#include "measured_data.h"
#include "result_file.h"
#include "interrupt.h"
#include "progress_line.h"
#include "report_tool.h"
#include "scripted_options.h"
#include "small_text_file.h"
#include "unit_texts.h"

namespace {

const int kStatusSettings = 2;
const int kStatusInput = 3;
const int kStatusOutput = 4;
const int kStatusFallsShort = 5;  // a checked PSD does not envelop every case

// Text without its leading and trailing blanks and line ends.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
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
        : quiet_(run.quiet), verbose_(run.verbose), progress_(progress),
          unit_(unit_after_figure(run.settings.units)) {}

    bool wants(forcepsd::Report kind) const override {
        using forcepsd::Report;
        if (kind == Report::error || kind == Report::warning) return true;
        if (quiet_) return false;
        return verbose_ || kind != Report::dialogue;
    }
    void text(forcepsd::Report kind, const std::string& text) override {
        if (!wants(kind)) return;
        if (kind == forcepsd::Report::error || kind == forcepsd::Report::warning) {
            progress_.clear();
            std::fflush(stdout);
            std::string line = trimmed(text);
            if (line.compare(0, 7, "Error: ") == 0) line.erase(0, 7);
            if (line.compare(0, 10, "forcepsd: ") == 0) line.erase(0, 10);
            std::fprintf(stderr, "forcepsd: %s%s\n", channel_prefix_.c_str(), line.c_str());
            progress_.redraw();
            return;
        }
        console(text);
    }
    void new_record(int trial, double record, double force_rms) override {
        if (quiet_ || verbose_) return;
        char line[200];
        std::snprintf(line, sizeof line, "\n New record: trial %d  record=%10.4g  force_rms=%10.4g%s ", trial,
                      record, force_rms, unit_.c_str());
        console(line);
    }
    void progress(forcepsd::Phase phase, long long done, long long total, double record) override {
        progress_.update(phase, done, total, record);
    }
    void refinement_state(const char* kind, int run, double best_ratio) override {
        progress_.set_refinement_state(kind, run, best_ratio);
    }
    bool stop_requested() override { return interrupt_requested(); }
    // In a run of several channels, the channel whose run reports next:
    // its warnings and errors are prefixed "channel NAME: " ("" for none).
    void set_channel(const std::string& channel) {
        channel_prefix_ = channel.empty() ? "" : "channel " + channel + ": ";
    }
    void finish() {
        progress_.clear();
        if (!quiet_ && !line_ended_here_) std::printf("\n");
        std::fflush(stdout);
    }

private:
    // Console text on standard output.  Without the progress line it goes
    // out as it is.  With it, the progress line is wiped first and drawn
    // again below the text, so the text is ended with a line end of its own
    // (the next text's leading line end is then dropped): a line left open
    // would be overwritten by the next drawing of the progress line.
    void console(const std::string& text) {
        if (!progress_.enabled()) {
            std::fputs(text.c_str(), stdout);
            return;
        }
        progress_.clear();
        const bool skip = line_ended_here_ && !text.empty() && text[0] == '\n';
        std::fputs(text.c_str() + (skip ? 1 : 0), stdout);
        line_ended_here_ = text.empty() ? line_ended_here_ : text.back() != '\n';
        if (line_ended_here_) std::fputs("\n", stdout);
        std::fflush(stdout);
        progress_.redraw();
    }

    bool quiet_;
    bool verbose_;
    bool line_ended_here_ = false;  // the last console text was ended by console()
    ProgressLine progress_;
    std::string unit_;  // after the force_rms figure: "" for metric and english
    std::string channel_prefix_;  // before each warning and error of a channel's run
};

int status_of(forcepsd::ErrorKind kind) {
    switch (kind) {
    case forcepsd::ErrorKind::settings: return kStatusSettings;
    case forcepsd::ErrorKind::input: return kStatusInput;
    case forcepsd::ErrorKind::output: return kStatusOutput;
    case forcepsd::ErrorKind::interrupted: return kInterruptedStatus;
    }
    return kStatusInput;
}

bool progress_wanted(const ScriptedRun& run) {
    if (run.progress == ScriptedRun::Progress::on) return true;
    if (run.progress == ScriptedRun::Progress::off) return false;
    return isatty(STDERR_FILENO) != 0;
}

int status_of_result(const ScriptedRun& run, const forcepsd::Result& result, const std::string& channel = "");
void report_if_asked(const ScriptedRun& run, const std::vector<std::string>& args);
void print_case_factors(const forcepsd::Result& result);
std::vector<std::string> channels_of_run(const ScriptedRun& run);
int run_channels(const ScriptedRun& run, const std::vector<std::string>& channels,
                 ScriptedObserver& observer);

}  // namespace

int scripted_main(const std::vector<std::string>& args) {
    ScriptedRun run;
    try {
        run = parse_scripted_command_line(args);
    } catch (const forcepsd::RunError& error) {
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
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
    if (run.settings.refine > 0) {
        std::fprintf(stderr, "forcepsd: this build has no --refine: it needs Eigen 3"
                             " (apt-get install libeigen3-dev, then build again)\n");
        return kStatusSettings;
    }
#endif
    install_interrupt_handlers();
    accept_stop_requests();
    ScriptedObserver observer(run, progress_wanted(run));
    // A history or a PSD to check from a pipe is read once, here, for every
    // channel's run; a first signal ends a read from a stalled source at once.
    InputCopies copies;
    const std::string& psd = run.settings.check_psd;
    std::string copy_problem =
        copies.copy_if_read_once(run.input.file, kMaxCopiedInputBytes, interrupt_requested);
    const std::string& culprit = copy_problem.empty() ? psd : run.input.file;
    if (copy_problem.empty()) {
        copy_problem = copies.copy_if_read_once(psd, kMaxSmallTextBytes, interrupt_requested);
    }
    if (copy_problem == InputCopies::kCopyInterrupted) {
        std::fprintf(stderr, "forcepsd: interrupted while reading %s\n", culprit.c_str());
        return kInterruptedStatus;
    }
    if (!copy_problem.empty()) {
        std::fprintf(stderr, "forcepsd: %s: %s\n", culprit.c_str(), copy_problem.c_str());
        return kStatusInput;
    }
    std::vector<std::string> channels;
    try {
        channels = channels_of_run(run);
    } catch (const forcepsd::RunError& error) {
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
        return status_of(error.kind());
    }
    if (!channels.empty()) {
        const int status = run_channels(run, channels, observer);
        report_if_asked(run, args);
        return status;
    }
    forcepsd::Result result;
    try {
        result = forcepsd::derive(run.settings, run.input, observer);
    } catch (const forcepsd::RunError& error) {
        observer.finish();
        std::fprintf(stderr, "forcepsd: %s\n", error.what());
        return status_of(error.kind());
    }
    if (!run.quiet) print_case_factors(result);
    observer.finish();
    report_if_asked(run, args);
    return status_of_result(run, result);
}

namespace {

// An amplitude factor in dB: 20 log10(factor).
double decibels(double factor) { return 20.0 * std::log10(factor); }

// The figure an engineer defends per case: a search's largest damage ratio
// as the factor on amplitude it means, ratio^(1/b), in dB too (the search
// minimises the worst ratio, so the low exponents end up the most
// over-tested in amplitude); a check's shortfall the same way.
void print_case_factors(const forcepsd::Result& result) {
    if (result.check.done) {
        bool heading = false;
        for (const forcepsd::CheckCase& c : result.check.cases) {
            if (c.envelops || !(c.smallest_ratio > 0.0) || !(c.b > 0.0)) continue;
            if (!heading) std::printf("\n\n Shortfall of the cases that fall short, in amplitude:");
            heading = true;
            const double factor = std::pow(c.smallest_ratio, 1.0 / c.b);
            std::printf("\n Q = %g, b = %g: damage ratio %.6g at %.6g Hz, amplitude factor %.4g (%+.2f dB)",
                        c.q, c.b, c.smallest_ratio, c.at_fn, factor, decibels(factor));
        }
        if (heading) std::printf("\n");
        return;
    }
    if (result.cases.empty() || result.fn.empty()) return;
    std::printf("\n\n Largest over-test of each case, in amplitude:");
    for (const forcepsd::CaseResult& c : result.cases) {
        double largest = 0.0, at = 0.0;
        for (std::size_t k = 0; k < result.fn.size() && k < c.input_damage.size(); ++k) {
            if (!(c.input_damage[k] > 0.0)) continue;
            const double ratio = c.envelope_damage[k] / c.input_damage[k];
            if (ratio > largest) {
                largest = ratio;
                at = result.fn[k];
            }
        }
        if (!(largest > 0.0) || !std::isfinite(largest) || !(c.b > 0.0)) continue;
        const double factor = std::pow(largest, 1.0 / c.b);
        std::printf("\n Q = %g, b = %g: damage ratio %.6g at %.6g Hz, amplitude factor %.4g (%+.2f dB)", c.q, c.b,
                    largest, at, factor, decibels(factor));
    }
    std::printf("\n");
}

// --report: a report that cannot be made is a warning; the run's files and
// status stand.
void report_if_asked(const ScriptedRun& run, const std::vector<std::string>& args) {
    if (!run.report) return;
    std::string problem;
    if (!make_report(run.settings.output_dir, run.quiet, shell_command_line(args), run.job_file, problem)) {
        std::fprintf(stderr, "forcepsd: warning: --report: %s\n", problem.c_str());
    }
}

// channel: the channel of a run of several, named in the message of files
// that could not be written.
int status_of_result(const ScriptedRun& run, const forcepsd::Result& result, const std::string& channel) {
    if (result.interrupted) {
        std::fprintf(stderr, "%s\n",
                     interrupted_message(result.trials_done, run.settings.trials,
                                         result.refine_evaluations, result.record)
                         .c_str());
        return kInterruptedStatus;
    }
    if (result.files_failed > 0) {
        std::fprintf(stderr, "forcepsd: %s%d result file%s could not be written\n",
                     channel.empty() ? "" : ("channel " + channel + ": ").c_str(), result.files_failed,
                     result.files_failed == 1 ? "" : "s");
        return kStatusOutput;
    }
    if (result.check.done && !result.check.envelops) return kStatusFallsShort;
    return 0;
}

// The channels of a run of several: a list ("Fx,Fy") or "all"; empty for a
// run of one channel.
std::vector<std::string> channels_of_run(const ScriptedRun& run) {
    const std::string& text = run.input.channel;
    if (run.input.file.empty() || (text != "all" && text.find(',') == std::string::npos)) {
        return {};
    }
    ChannelRequest request;
    request.time_column = run.input.time_column;
    request.sample_rate = run.settings.sample_rate;
    request.sample_rate_variable = run.input.sample_rate_variable;
    request.scale = run.input.scale;
    std::vector<std::string> channels = channels_named(run.input.file, request, text);
    if (channels.empty()) {
        throw forcepsd::RunError(forcepsd::ErrorKind::input,
                                 run.input.file + ": no force channel to read");
    }
    return channels;
}

// One PSD per channel, each in <output-dir>/<channel>/ with its own result
// files, and a summary.json in <output-dir> listing the channels.  A channel
// whose run fails (a dead one does no damage) leaves nothing in its folder;
// the others go on, the summary lists it as "failed" with its error, and the
// run ends with that error's status.  When no channel runs to its end
// nothing is written at all.  An interrupted channel stops the run.
int run_channels(const ScriptedRun& run, const std::vector<std::string>& channels,
                 ScriptedObserver& observer) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int status = 0;       // of the channels that ran to their end
    int first_error = 0;  // status of the first channel that failed; it is the run's
    int completed = 0;    // channels that ran to their end (their results written)
    for (const std::string& channel : channels) {
        forcepsd::Settings settings = run.settings;
        const std::string folder = folder_name_of(channel);
        settings.output_dir = result_path(run.settings.output_dir, folder);
        forcepsd::Input input = run.input;
        input.channel = channel;
        nlohmann::ordered_json entry;
        entry["channel"] = channel;
        entry["folder"] = folder;
        if (!run.quiet) std::printf("\n Channel %s: results in %s \n", channel.c_str(),
                                    settings.output_dir.c_str());
        observer.set_channel(channel);
        try {
            const forcepsd::Result result = forcepsd::derive(settings, input, observer);
            observer.set_channel("");
            entry["status"] = result.interrupted ? "interrupted" : "complete";
            entry["record"] = result.record;
            nlohmann::ordered_json points = nlohmann::ordered_json::array();
            for (std::size_t k = 0; k < result.breakpoint_freq.size(); ++k) {
                points.push_back({result.breakpoint_freq[k], result.breakpoint_psd[k]});
            }
            entry["breakpoints"] = points;
            list.push_back(entry);
            ++completed;
            const int channel_status = status_of_result(run, result, channel);
            if (channel_status != 0) {
                status = channel_status;
                if (result.interrupted) break;
            }
        } catch (const forcepsd::RunError& error) {
            // The channel's run has taken back what it wrote; the others
            // go on, and the summary names it as failed.
            observer.set_channel("");
            observer.finish();
            std::fprintf(stderr, "forcepsd: channel %s: %s\n", channel.c_str(), error.what());
            const bool interrupted = error.kind() == forcepsd::ErrorKind::interrupted;
            entry["status"] = interrupted ? "interrupted" : "failed";
            entry["error"] = error.what();
            list.push_back(entry);
            if (first_error == 0) first_error = status_of(error.kind());
            if (interrupted) break;
        }
    }
    observer.finish();
    if (completed == 0 && first_error != 0) return first_error;  // nothing written: no summary
    if (first_error != 0) status = first_error;
    nlohmann::ordered_json summary;
    summary["program"] = "forcepsd";
    summary["version"] = forcepsd::version();
    summary["input"] = run.input.file;
    summary["channels"] = list;
    ResultFile file;
    std::string failure;
    if (!file.create(result_path(run.settings.output_dir, "summary.json"))) {
        std::fprintf(stderr, "forcepsd: could not create %s\n",
                     result_path(run.settings.output_dir, "summary.json").c_str());
        return kStatusOutput;
    }
    file.print("%s\n", summary.dump(2).c_str());
    if (!file.finish(failure)) {
        std::fprintf(stderr, "forcepsd: %s\n", trimmed(failure).c_str());
        return kStatusOutput;
    }
    return status;
}

}  // namespace
