// core_only.cpp - the analysis core on its own.  This program links the core
// library and nothing of the front ends, so it would not link if the core
// called into them.  It runs a whole analysis from arrays in memory with an
// observer that asks nothing, and checks that the core wrote nothing on
// standard output or standard error, read nothing from standard input, and
// still reported its records and wrote its result files.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "forcepsd.h"

namespace {

class CountingObserver : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report) const override { return true; }
    void text(forcepsd::Report, const std::string& text) override { characters += text.size(); }
    void new_record(int, double, double) override { ++records; }
    std::size_t characters = 0;
    int records = 0;
};

int fail(const char* what) {
    std::fprintf(stderr, "core_only: %s\n", what);
    return 1;
}

// Size of the file at path, -1 when it does not open.
long file_size(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    return size;
}

}  // namespace

int main() {
    char folder_pattern[] = "/tmp/forcepsd_core_only_XXXXXX";
    if (mkdtemp(folder_pattern) == nullptr) return fail("no temporary folder");
    const std::string folder = folder_pattern;
    const std::string console = folder + "/console";

    // Standard output and error into a file, standard input closed.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int console_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console_fd, 1);
    dup2(console_fd, 2);
    close(0);

    // 1 s of two tones at 2000 samples/s.
    forcepsd::Input input;
    const double pi = 3.141592653589793;
    for (int i = 0; i < 2000; ++i) {
        const double t = i / 2000.0;
        input.time.push_back(t);
        input.force.push_back(10.0 * std::sin(2 * pi * 60 * t) + 4.0 * std::sin(2 * pi * 210 * t));
    }
    forcepsd::Settings settings;
    settings.fmin = 20;
    settings.fmax = 400;
    settings.q = {10};
    settings.b = {4};
    settings.trials = 50;
    settings.breakpoints = 5;
    settings.duration = 1;
    settings.threads = 2;
    settings.output_dir = folder + "/results";
    CountingObserver observer;
    forcepsd::Result result;
    std::string error;
    try {
        result = forcepsd::derive(settings, input, observer);
    } catch (const forcepsd::RunError& e) {
        error = e.what();
    }

    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(console_fd);
    if (!error.empty()) return fail(error.c_str());
    if (file_size(console) != 0) return fail("the core wrote on standard output or error");
    if (observer.records == 0 || observer.characters == 0) return fail("no report reached the observer");
    if (result.breakpoint_freq.size() != 5 || !(result.record >= 1.0)) return fail("no result");
    if (file_size(settings.output_dir + "/best.psd") <= 0) return fail("best.psd not written");
    if (file_size(settings.output_dir + "/summary.json") <= 0) return fail("summary.json not written");
    std::string remove = "rm -rf '" + folder + "'";
    if (std::system(remove.c_str()) != 0) return fail("could not remove the temporary folder");
    std::printf("core_only: record %.6g in %d trials, nothing printed\n", result.record,
                result.trials_done);
    return 0;
}
