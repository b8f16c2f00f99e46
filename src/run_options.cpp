// run_options.cpp - parsing of the program's own command-line options.
#include "run_options.h"

#include <cerrno>
#include <cstdlib>

// Takes the --threads and --refine options out of an argument list and keeps the other arguments
// in their order. take_run_options walks the list once and hands each number to parse_count, which
// writes it straight into the caller's RunOptions. The first bad value ends the walk with a
// message and false.
RunOptions run_options;

namespace {

// A whole decimal number from `low` to `high`, nothing else in the text.
bool parse_count(const std::string& text, long low, long high, int& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtol reports overflow through errno but never resets it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool take_run_options(std::vector<std::string>& args, RunOptions& options, std::string& error) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i == 0) {
            kept.push_back(arg);
        } else if (arg == "--threads" || starts_with(arg, "--threads=")) {
            std::string value;
            if (arg == "--threads") {
                if (i + 1 >= args.size()) {
                    error = "--threads needs a number of threads";
                    return false;
                }
                // The extra step consumes the value as well, so for "--threads 8" neither word
                // reaches kept.
                value = args[++i];
            } else {
                value = arg.substr(10);
            }
            if (!parse_count(value, 1, kMaxThreads, options.threads)) {
                error = "--threads needs a whole number from 1 to 1024, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--refine") {
            // The bare form takes no following word: "--refine 500" sets the default budget and
            // leaves 500 in args.
            options.refine_budget = kDefaultRefineBudget;
        } else if (starts_with(arg, "--refine=")) {
            std::string value = arg.substr(9);
            if (!parse_count(value, 1, 100000000, options.refine_budget)) {
                error = "--refine= needs a whole number of evaluations of 1 or more, not \"" +
                        value + "\"";
                return false;
            }
        } else {
            kept.push_back(arg);
        }
    }
    // A refused list stays untouched, though options stored before the bad value keep their new
    // settings.
    args = kept;
    return true;
}
