// run_options.cpp - parsing of the program's own command-line options.
#include "run_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "measured_data.h"

// Sorts the program's own options out of an argument list in one pass. take_run_options() writes
// each recognised option into the RunOptions it is handed and gathers the other arguments in a
// second list, which replaces the caller's only when the whole pass succeeds. After a failure the
// argument list is therefore unchanged, but options read before the bad one are already stored.
// When an option is repeated, the last value stands.
RunOptions run_options;

namespace {

// A whole decimal number from `low` to `high`, nothing else in the text.
bool parse_count(const std::string& text, long low, long high, int& value) {
    // strtol() would accept a sign or a leading space, so "+4" and " 4" are turned away here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    // errno catches a number too large for long, *end a tail as in "4x". `value` is written only
    // after every test passes, and both callers' upper limits fit an int.
    if (errno != 0 || end == text.c_str() || *end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "--name VALUE" or "--name=VALUE" at args[i] (i moves past the value):
// true with the value when args[i] is that option; `error` set when its
// value is missing or empty.
bool take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                std::string& value, std::string& error) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            // Returns true even though the value is missing: the option was recognised, so callers
            // must look at `error` as well.
            error = name + " needs a value";
            return true;
        }
        value = args[++i];
        return true;
    }
    // The "=" belongs to the prefix, so a longer name such as "--channels=x" is not taken for
    // --channel.
    if (starts_with(arg, name + "=")) {
        value = arg.substr(name.size() + 1);
        if (value.empty()) error = name + " needs a value";
        return true;
    }
    return false;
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
                value = args[++i];
            } else {
                value = arg.substr(10);
            }
            if (!parse_count(value, 1, kMaxThreads, options.threads)) {
                error = "--threads needs a whole number from 1 to 1024, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--refine") {
            // The bare form never consumes the next argument: in "--refine 500" the 500 stays in
            // the list. Only --refine=500 sets the budget.
            options.refine_budget = kDefaultRefineBudget;
        } else if (starts_with(arg, "--refine=")) {
            std::string value = arg.substr(9);
            if (!parse_count(value, 1, 100000000, options.refine_budget)) {
                error = "--refine= needs a whole number of evaluations of 1 or more, not \"" +
                        value + "\"";
                return false;
            }
        } else if (take_value(args, i, "--channel", options.channel, error) ||
                   take_value(args, i, "--time-column", options.time_column, error) ||
                   take_value(args, i, "--sample-rate-variable", options.sample_rate_variable,
                              error)) {
            if (error.empty()) error = channel_list_problem(options.channel);
            if (!error.empty()) {
                // Messages from take_value() already start with the option's name; those from
                // channel_list_problem() that do not are given one here.
                if (error.compare(0, 2, "--") != 0) error = "--channel: " + error;
                return false;
            }
        } else {
            std::string scale;
            if (take_value(args, i, "--scale", scale, error)) {
                if (!error.empty()) return false;
                char* end = nullptr;
                options.scale = std::strtod(scale.c_str(), &end);
                // Written as !(scale > 0) so that nan is refused along with 0 and negative
                // numbers; isfinite() then refuses inf. Text that is no number leaves `end` at its
                // first character, which is not the terminator.
                if (*end != '\0' || !(options.scale > 0.0) || !std::isfinite(options.scale)) {
                    error = "--scale needs a number above 0, not \"" + scale + "\"";
                    return false;
                }
                // Lets a given "--scale 1" be told from the default of 1.0.
                options.scale_given = true;
                continue;
            }
            kept.push_back(arg);
        }
    }
    args = kept;
    return true;
}
