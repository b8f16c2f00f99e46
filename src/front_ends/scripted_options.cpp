// scripted_options.cpp - the scripted mode's named options (CLI11) and job
// files (toml++), both read through one table of settings into a ScriptedRun.
//
// Every value passes three steps, each its own function:
//   1. syntax: the option's text (read_text) or the TOML node (read_node)
//      becomes a Value of the setting's kind;
//   2. range: range_problem checks it through the shared ranges of
//      settings_check.cpp;
//   3. store: the table row's store function writes it into the ScriptedRun.
// A problem becomes one line naming where the value came from: the option
// ("--fmin: ...") or the job file, its line and the key.
#include "scripted_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "help_text.h"
#include "measured_data.h"
#include "small_text_file.h"

namespace {

using forcepsd::ErrorKind;
using forcepsd::RunError;

// How a setting's value is written.
enum class Kind {
    number,       // a finite real; in the job file an integer or a float
    number_list,  // comma-separated reals; in the job file an array of numbers or one number
    whole,        // a whole number; in the job file an integer
    boolean,      // a flag; in the job file true or false
    on_off,       // a flag with a --no- form; in the job file true or false
    path,         // a file or folder name; relative names in a job file are taken from its folder
    units,        // N, kN, lbf, g, m/s2, metric or english
    damage_model, // counts, dirlik or narrowband
    interpolation, // log-log, linear or bands
    metric,       // transmitted-force or relative-displacement
    budget,       // the refinement: a flag, or a whole number of evaluations
    text,         // a name or number as it is ("Fx [N]", "3", "none")
    text_list,    // comma-separated names; in the job file a string or an array of strings
};

// What a setting does to the run.
enum class Role {
    input,     // the input: the positional HISTORY, `input` in the job file
    required,  // must be given on the command line or in the job file
    optional,  // makes the run scripted, has a default
    any_mode,  // also serves the dialogue, so it does not make a run scripted
};

// One value as its kind leaves it.
struct Value {
    double number = 0.0;           // number, whole, budget (evaluations; 0: off)
    std::vector<double> numbers;   // number_list
    bool flag = false;             // boolean, on_off; budget: given as true/false, not a number
    std::string text;              // path, units
};

// One setting of a scripted run.  Its option is "--" + key with '-' for '_'
// (the input is the positional HISTORY instead); the job file uses the key.
struct SettingSpec {
    const char* key;
    Kind kind;
    Role role;
    const char* value_name;    // the value as --help shows it
    const char* default_text;  // the default as --help shows it ("" when required)
    const char* help;
    void (*store)(const Value&, ScriptedRun&);
};

// The unit of a name that read_text or read_node has accepted.
forcepsd::Units units_named(const std::string& name) {
    forcepsd::Units units = forcepsd::Units::metric;
    forcepsd::units_of_name(name, units);
    return units;
}

const SettingSpec kSettings[] = {
    {"input", Kind::path, Role::input, "HISTORY", "",
     "force history file, or mission file of several histories",
     [](const Value& v, ScriptedRun& run) {
         run.input.file = v.text;
         run.input.events.clear();
     }},
    {"units", Kind::units, Role::optional, "N|kN|lbf|g|m/s2|metric|english", "metric",
     "unit of the history's values, the PSD in its square per Hz; metric and english "
     "(N and lbf) keep the historic report texts",
     [](const Value& v, ScriptedRun& run) { run.settings.units = units_named(v.text); }},
    {"fmin", Kind::number, Role::required, "HZ", "",
     "lowest frequency of the natural-frequency grid and the PSD, Hz, below --fmax",
     [](const Value& v, ScriptedRun& run) { run.settings.fmin = v.number; }},
    {"fmax", Kind::number, Role::required, "HZ", "",
     "highest frequency of the grid and the PSD, Hz",
     [](const Value& v, ScriptedRun& run) { run.settings.fmax = v.number; }},
    {"points_per_octave", Kind::whole, Role::optional, "N", "24",
     "natural frequencies per octave of the grid, fmin * 2^(k/N); a denser grid resolves the "
     "narrow resonances of high Q",
     [](const Value& v, ScriptedRun& run) {
         run.settings.points_per_octave = static_cast<int>(v.number);
     }},
    {"q", Kind::number_list, Role::required, "LIST", "",
     "amplification factors Q, comma-separated",
     [](const Value& v, ScriptedRun& run) { run.settings.q = v.numbers; }},
    {"b", Kind::number_list, Role::required, "LIST", "",
     "fatigue exponents b, comma-separated",
     [](const Value& v, ScriptedRun& run) { run.settings.b = v.numbers; }},
    {"trials", Kind::whole, Role::optional, "N", "1000",
     "trials of the random search",
     [](const Value& v, ScriptedRun& run) { run.settings.trials = static_cast<int>(v.number); }},
    {"breakpoints", Kind::whole, Role::optional, "N", "6",
     "breakpoints of the PSD",
     [](const Value& v, ScriptedRun& run) {
         run.settings.breakpoints = static_cast<int>(v.number);
     }},
    {"slope_limit", Kind::number, Role::optional, "DB", "no limit",
     "largest slope of a PSD segment, dB/octave; its sign is ignored",
     [](const Value& v, ScriptedRun& run) {
         run.settings.slope_limited = true;
         run.settings.slope_limit = v.number;
     }},
    {"first_slope_positive", Kind::boolean, Role::optional, "", "off",
     "the first segment of the PSD may not fall",
     [](const Value& v, ScriptedRun& run) { run.settings.first_slope_positive = v.flag; }},
    {"last_slope_negative", Kind::boolean, Role::optional, "", "off",
     "the last segment of the PSD may not rise",
     [](const Value& v, ScriptedRun& run) { run.settings.last_slope_negative = v.flag; }},
    {"duration", Kind::number, Role::required, "S", "",
     "PSD duration (test time), s",
     [](const Value& v, ScriptedRun& run) { run.settings.duration = v.number; }},
    {"sample_rate", Kind::number, Role::optional, "HZ", "none, such a history is an error",
     "sample rate to assume when the history's time step varies, samples/s",
     [](const Value& v, ScriptedRun& run) { run.settings.sample_rate = v.number; }},
    {"output_dir", Kind::path, Role::optional, "DIR", "working directory",
     "folder of the result files",
     [](const Value& v, ScriptedRun& run) { run.settings.output_dir = v.text; }},
    {"quiet", Kind::boolean, Role::optional, "", "off",
     "no console report",
     [](const Value& v, ScriptedRun& run) { run.quiet = v.flag; }},
    {"report", Kind::boolean, Role::optional, "", "off",
     "after the run, write report.html in the output folder (forcepsd-plot --html: gnuplot and python3)",
     [](const Value& v, ScriptedRun& run) { run.report = v.flag; }},
    {"verbose", Kind::boolean, Role::optional, "", "off",
     "the dialogue's full reports, every trial's table",
     [](const Value& v, ScriptedRun& run) { run.verbose = v.flag; }},
    {"progress", Kind::on_off, Role::optional, "", "on when standard error is a terminal",
     "show (--progress) or hide (--no-progress) the progress line",
     [](const Value& v, ScriptedRun& run) {
         run.progress = v.flag ? ScriptedRun::Progress::on : ScriptedRun::Progress::off;
     }},
    {"damage_factor", Kind::number, Role::optional, "K", "1",
     "factor on the input damage before the search or check (2: a factor of 2 on life)",
     [](const Value& v, ScriptedRun& run) { run.settings.damage_factor = v.number; }},
    {"ers_margin_db", Kind::number, Role::optional, "DB", "0",
     "margin in dB on the input's extreme response in the over-test check",
     [](const Value& v, ScriptedRun& run) { run.settings.ers_margin_db = v.number; }},
    {"check", Kind::path, Role::optional, "FILE.psd", "none, search",
     "check this PSD table (see --check-interpolation) over --duration against the input instead of searching; "
     "exit status 5 when it falls short anywhere",
     [](const Value& v, ScriptedRun& run) { run.settings.check_psd = v.text; }},
    {"check_interpolation", Kind::interpolation, Role::optional, "log-log|linear|bands", "log-log",
     "how the --check table runs between its rows: log-log (breakpoints, as best.psd), linear (a "
     "sampled spectrum) or bands (rows of band start, band end and level)",
     [](const Value& v, ScriptedRun& run) {
         forcepsd::interpolation_of_name(v.text, run.settings.check_interpolation);
     }},
    {"tolerance", Kind::number, Role::optional, "R", "0.001",
     "a check envelops a case when its smallest damage ratio is at least 1 - R",
     [](const Value& v, ScriptedRun& run) { run.settings.tolerance = v.number; }},
    {"damage_model", Kind::damage_model, Role::optional, "counts|dirlik|narrowband", "counts",
     "damage of a PSD: counts (a whole population of Dirlik cycles over the duration), dirlik "
     "(Dirlik's expected damage) or narrowband (Rayleigh, a conservative bound)",
     [](const Value& v, ScriptedRun& run) {
         forcepsd::damage_model_of_name(v.text, run.settings.damage_model);
     }},
    {"metric", Kind::metric, Role::optional, "transmitted-force|relative-displacement",
     "transmitted-force",
     "response of each SDOF system whose damage and peaks are enveloped: transmitted-force (the "
     "force on the base; of a base-driven mass, its absolute acceleration) or "
     "relative-displacement (z as the pseudo-acceleration omega0^2 z), both in the input's unit",
     [](const Value& v, ScriptedRun& run) {
         forcepsd::response_metric_of_name(v.text, run.settings.metric);
     }},
    {"oversample", Kind::whole, Role::optional, "N", "1, as read",
     "resample each history to N times its rate (band-limited) before the filter; for a grid "
     "above a tenth of the sample rate, where the filter under-counts the damage (4: within 1 % "
     "to 0.3 of the rate)",
     [](const Value& v, ScriptedRun& run) { run.settings.oversample = static_cast<int>(v.number); }},
    {"psd_resolution", Kind::number, Role::optional, "HZ", "chosen for the band and the record",
     "line spacing of the measured PSD (Welch, Hann window, 50 % overlap) in measured_psd.txt; "
     "the record must give at least 2 segments and the band at least 8 lines",
     [](const Value& v, ScriptedRun& run) { run.settings.psd_resolution = v.number; }},
    {"synthesize", Kind::boolean, Role::optional, "", "off",
     "write synthesized.wav: a Gaussian random-phase history of the derived (or checked) PSD, 32-bit "
     "float samples of value / scale (scale in summary.json)",
     [](const Value& v, ScriptedRun& run) { run.settings.synthesize = v.flag; }},
    {"synthesis_rate", Kind::whole, Role::optional, "HZ", "2.56 x the last breakpoint, or the input's rate when higher",
     "sample rate of the synthesized history, samples/s, at least twice the last breakpoint",
     [](const Value& v, ScriptedRun& run) { run.settings.synthesis_rate = v.number; }},
    {"synthesis_seconds", Kind::number, Role::optional, "S", "the test duration",
     "length of the synthesized history, s",
     [](const Value& v, ScriptedRun& run) { run.settings.synthesis_seconds = v.number; }},
    {"seed", Kind::whole, Role::optional, "N", "1",
     "seed of the synthesized history's random phases (the same seed, the same file)",
     [](const Value& v, ScriptedRun& run) { run.settings.seed = static_cast<long>(v.number); }},
    {"synthesis_text", Kind::boolean, Role::optional, "", "off",
     "also write the synthesized history as synthesized.txt (time, value)",
     [](const Value& v, ScriptedRun& run) { run.settings.synthesis_text = v.flag; }},
    {"verify", Kind::boolean, Role::optional, "", "off",
     "run the input stage on the synthesized history: verify_damage_Q<q>_b<b>.txt and the smallest "
     "ratio per case in summary.json (needs --synthesize)",
     [](const Value& v, ScriptedRun& run) { run.settings.verify = v.flag; }},
    {"channel", Kind::text_list, Role::any_mode, "NAME|N|LIST|all",
     "the second column, the first variable, record or sound channel",
     "force channel of a measured data file: a column name or number, a MATLAB variable "
     "(NAME:N for a matrix column), a universal-file record, a sound channel; a comma-separated "
     "list or all derives one PSD per channel",
     [](const Value& v, ScriptedRun& run) { run.input.channel = v.text; }},
    {"time_column", Kind::text, Role::any_mode, "NAME|N|none", "the first column",
     "time column of a text file (none: no time column, then --sample-rate), or the time "
     "vector of a MATLAB file",
     [](const Value& v, ScriptedRun& run) { run.input.time_column = v.text; }},
    {"sample_rate_variable", Kind::text, Role::any_mode, "NAME", "none",
     "scalar variable of a MATLAB file holding the sample rate",
     [](const Value& v, ScriptedRun& run) { run.input.sample_rate_variable = v.text; }},
    {"scale", Kind::number, Role::any_mode, "K", "1",
     "multiplier on the samples as read, any format (1000: kN data as N); for a sound file, "
     "its force at full scale",
     [](const Value& v, ScriptedRun& run) {
         run.input.scale = v.number;
         run.input.scale_given = true;
     }},
    {"refine", Kind::budget, Role::any_mode, "", "off",
     "CMA-ES refinement after the trials; --refine=N gives it N evaluations, 7000 without N",
     [](const Value& v, ScriptedRun& run) { run.settings.refine = static_cast<int>(v.number); }},
    {"threads", Kind::whole, Role::any_mode, "N", "every processor",
     "threads of the input stage and the search",
     [](const Value& v, ScriptedRun& run) { run.settings.threads = static_cast<int>(v.number); }},
};

constexpr std::size_t kSettingCount = std::size(kSettings);

std::string option_name(const SettingSpec& spec);

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What an unknown option may have meant: " (options take two dashes: --q,
// --quiet)" for a single-dash name, " (did you mean --duration?)" for a name
// within two edits of one option; "" otherwise.
std::string option_hint(const std::string& name) {
    std::vector<std::string> names;
    for (const SettingSpec& spec : kSettings) names.push_back(option_name(spec));
    names.push_back("--job");
    if (name.size() > 1 && name[1] != '-') {
        std::string list;
        for (const std::string& option : names) {
            if (option.compare(2, name.size() - 1, name, 1, std::string::npos) == 0) {
                list += (list.empty() ? "" : ", ") + option;
            }
        }
        return list.empty() ? " (options take two dashes)" : " (options take two dashes: " + list + ")";
    }
    std::string best;
    std::size_t best_distance = 3;
    for (const std::string& option : names) {
        const std::size_t distance = edit_distance(name, option);
        if (distance < best_distance) {
            best_distance = distance;
            best = option;
        }
    }
    return best.empty() ? "" : " (did you mean " + best + "?)";
}

RunError settings_error(const std::string& message) {
    return RunError(ErrorKind::settings, message);
}

const SettingSpec* find_setting(const std::string& key) {
    for (const SettingSpec& spec : kSettings) {
        if (key == spec.key) return &spec;
    }
    return nullptr;
}

// "slope_limit" -> "--slope-limit".
std::string option_name(const SettingSpec& spec) {
    std::string name = std::string("--") + spec.key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string in_quotes(const std::string& text) {
    return "\"" + text + "\"";
}

// ---------------------------------------------------------------------------
// Syntax of the command line's texts.

// A whole text that strtod reads to its end (inf and nan included: the range
// check refuses them with a clearer message).
bool parse_number(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

// An optional sign and decimal digits.  The value is read as a double so a
// huge number reaches the range check instead of overflowing.
bool parse_whole(const std::string& text, double& value) {
    std::size_t first_digit = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (first_digit == text.size()) return false;
    for (std::size_t i = first_digit; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// "10, 50,100" -> {10, 50, 100}; a blank text is an empty list.
std::string parse_number_list(const std::string& text, std::vector<double>& values) {
    values.clear();
    if (trimmed(text).empty()) return "";
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string item = trimmed(text.substr(start, comma - start));
        double value = 0.0;
        if (!parse_number(item, value)) return in_quotes(item) + " is not a number";
        values.push_back(value);
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

// A kind whose value is one of a few names: whether a text is one, and the
// names as an option's message lists them and as a job file's quotes them.
struct NamedChoice {
    Kind kind;
    bool (*names)(const std::string& text);
    const char* listed;
    const char* quoted;
};

const NamedChoice kNamedChoices[] = {
    {Kind::units, [](const std::string& t) { forcepsd::Units u; return forcepsd::units_of_name(t, u); },
     forcepsd::kUnitsNames, "\"N\", \"kN\", \"lbf\", \"g\", \"m/s2\", \"metric\" or \"english\""},
    {Kind::damage_model,
     [](const std::string& t) { forcepsd::DamageModel m; return forcepsd::damage_model_of_name(t, m); },
     forcepsd::kDamageModelNames, "\"counts\", \"dirlik\" or \"narrowband\""},
    {Kind::interpolation,
     [](const std::string& t) { forcepsd::Interpolation f; return forcepsd::interpolation_of_name(t, f); },
     forcepsd::kInterpolationNames, "\"log-log\", \"linear\" or \"bands\""},
    {Kind::metric,
     [](const std::string& t) { forcepsd::ResponseMetric m; return forcepsd::response_metric_of_name(t, m); },
     forcepsd::kResponseMetricNames, "\"transmitted-force\" or \"relative-displacement\""},
};

const NamedChoice& named_choice(Kind kind) {
    for (const NamedChoice& choice : kNamedChoices) {
        if (choice.kind == kind) return choice;
    }
    return kNamedChoices[0];  // every caller passes a named-choice kind
}

// The text CLI11 leaves for an option of the kind -> value.  Returns the
// problem, "" when the text was read.  Flags arrive as "true" or "false".
std::string read_text(const SettingSpec& spec, const std::string& text, Value& value) {
    switch (spec.kind) {
    case Kind::number:
        return parse_number(text, value.number) ? "" : in_quotes(text) + " is not a number";
    case Kind::number_list:
        return parse_number_list(text, value.numbers);
    case Kind::whole:
        return parse_whole(text, value.number) ? "" : in_quotes(text) + " is not a whole number";
    case Kind::boolean:
    case Kind::on_off:
        value.flag = text == "true";
        return (text == "true" || text == "false") ? "" : in_quotes(text) + " is not true or false";
    case Kind::path:
        value.text = text;
        return text.empty() ? "must not be empty" : "";
    case Kind::units:
    case Kind::damage_model:
    case Kind::interpolation:
    case Kind::metric: {
        value.text = text;
        const NamedChoice& choice = named_choice(spec.kind);
        return choice.names(text) ? "" : std::string("must be ") + choice.listed + ", not " + in_quotes(text);
    }
    case Kind::budget:
        value.flag = text == "true" || text == "false";
        if (value.flag) {
            value.number = text == "true" ? forcepsd::kDefaultRefineEvaluations : 0;
            return "";
        }
        return parse_whole(text, value.number) ? "" : in_quotes(text) + " is not a whole number";
    case Kind::text:
        value.text = trimmed(text);
        return value.text.empty() ? "must not be empty" : "";
    case Kind::text_list:
        value.text = trimmed(text);
        return value.text.empty() ? "must not be empty" : channel_list_problem(value.text);
    }
    return "";
}

// ---------------------------------------------------------------------------
// Ranges, the same whatever the source.

std::string range_problem(const SettingSpec& spec, const Value& value) {
    switch (spec.kind) {
    case Kind::number:
    case Kind::whole:
        return forcepsd::setting_value_problem(spec.key, value.number);
    case Kind::number_list: {
        std::string problem = forcepsd::setting_count_problem(spec.key, value.numbers.size());
        for (std::size_t i = 0; problem.empty() && i < value.numbers.size(); ++i) {
            problem = forcepsd::setting_value_problem(spec.key, value.numbers[i]);
        }
        return problem;
    }
    case Kind::budget:
        // true and false choose the default budget or none; a number is checked.
        return value.flag ? "" : forcepsd::setting_value_problem(spec.key, value.number);
    case Kind::boolean:
    case Kind::on_off:
    case Kind::path:
    case Kind::units:
    case Kind::damage_model:
    case Kind::interpolation:
    case Kind::metric:
    case Kind::text:
    case Kind::text_list:
        return "";
    }
    return "";
}

// ---------------------------------------------------------------------------
// Where each value came from, as messages name it.

struct Origin {
    std::string prefix;  // starts a message about the value: "--fmin: "
    std::string name;    // names it inside another message: "--fmax"
};

using Origins = std::map<std::string, Origin>;  // by job-file key

Origin command_line_origin(const SettingSpec& spec) {
    std::string name = spec.role == Role::input ? spec.value_name : option_name(spec);
    return {name + ": ", name};
}

// ---------------------------------------------------------------------------
// The job file.

// A job file's name (as given to --job) and folder, for messages and for
// relative names in it.
struct JobFile {
    std::string name;
    std::filesystem::path folder;

    // "job file x.toml, line 3: "
    std::string at_line(std::size_t line) const {
        return "job file " + name + ", line " + std::to_string(line) + ": ";
    }
    std::string at(const toml::source_region& where) const { return at_line(where.begin.line); }

    std::string resolve(const std::string& file) const {
        std::filesystem::path path(file);
        if (path.is_absolute() || folder.empty()) return file;
        return (folder / path).string();
    }
};

std::string read_whole_file(const std::string& name) {
    std::string text, error;
    if (!read_small_text_file(name, text, error)) throw settings_error("job file " + name + ": " + error);
    return text;
}

// A TOML value of the setting's kind -> value.  Returns the problem, "" when read.
std::string read_node(const SettingSpec& spec, const toml::node& node, Value& value) {
    switch (spec.kind) {
    case Kind::number:
        if (!node.is_number()) return "must be a number";
        value.number = node.value<double>().value_or(0.0);
        return "";
    case Kind::number_list:
        if (node.is_number()) {
            value.numbers = {node.value<double>().value_or(0.0)};
            return "";
        }
        if (!node.is_array()) return "must be a number or an array of numbers";
        for (const toml::node& element : *node.as_array()) {
            if (!element.is_number()) return "must be a number or an array of numbers";
            value.numbers.push_back(element.value<double>().value_or(0.0));
        }
        return "";
    case Kind::whole:
        if (!node.is_integer()) return "must be a whole number";
        value.number = static_cast<double>(node.value<std::int64_t>().value_or(0));
        return "";
    case Kind::boolean:
    case Kind::on_off:
        if (!node.is_boolean()) return "must be true or false";
        value.flag = node.value<bool>().value_or(false);
        return "";
    case Kind::path:
        if (!node.is_string()) return "must be a string";
        value.text = node.value<std::string>().value_or("");
        return value.text.empty() ? "must not be empty" : "";
    case Kind::units:
    case Kind::damage_model:
    case Kind::interpolation:
    case Kind::metric: {
        value.text = node.value<std::string>().value_or("");
        const NamedChoice& choice = named_choice(spec.kind);
        return choice.names(value.text) ? "" : std::string("must be ") + choice.quoted;
    }
    case Kind::budget:
        if (node.is_boolean()) {
            value.flag = true;
            value.number = node.value<bool>().value_or(false) ? forcepsd::kDefaultRefineEvaluations : 0;
            return "";
        }
        if (!node.is_integer()) return "must be true, false or a whole number";
        value.number = static_cast<double>(node.value<std::int64_t>().value_or(0));
        return "";
    case Kind::text:
        if (node.is_integer()) {
            value.text = std::to_string(node.value<std::int64_t>().value_or(0));
            return "";
        }
        if (!node.is_string()) return "must be a string";
        value.text = trimmed(node.value<std::string>().value_or(""));
        return value.text.empty() ? "must not be empty" : "";
    case Kind::text_list:
        if (node.is_string() || node.is_integer()) {
            const std::string problem = read_node(
                SettingSpec{spec.key, Kind::text, spec.role, "", "", "", nullptr}, node, value);
            return problem.empty() ? channel_list_problem(value.text) : problem;
        }
        if (!node.is_array()) return "must be a string or an array of strings";
        for (const toml::node& element : *node.as_array()) {
            Value one;
            const std::string problem = read_node(
                SettingSpec{spec.key, Kind::text, spec.role, "", "", "", nullptr}, element, one);
            if (!problem.empty()) return "must be a string or an array of strings";
            value.text += (value.text.empty() ? "" : ",") + one.text;
        }
        return value.text.empty() ? "must not be empty" : channel_list_problem(value.text);
    }
    return "";
}

// A table's entries in the order they stand in the file (toml++ keeps them
// sorted by key), so the first problem reported is the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position& pa = a.first->source().begin;
        const toml::source_position& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// One key of an [[event]] table: reads the node into the event and returns
// the problem, "" when read.  Ranges and the keys' agreement are checked
// afterwards, on the whole event (forcepsd::event_problem).
struct EventKey {
    const char* key;
    std::string (*read)(const toml::node&, forcepsd::Event&);
};

std::string read_text(const toml::node& node, std::string& text) {
    if (!node.is_string()) return "must be a string";
    text = node.value<std::string>().value_or("");
    return text.empty() ? "must not be empty" : "";
}

// A channel: a name, or a 1-based number.
std::string read_channel(const toml::node& node, std::string& channel) {
    if (node.is_integer()) {
        channel = std::to_string(node.value<std::int64_t>().value_or(0));
        return "";
    }
    if (!node.is_string()) return "must be a string or a whole number";
    channel = node.value<std::string>().value_or("");
    return channel.empty() ? "must not be empty" : "";
}

std::string read_number(const toml::node& node, double& number) {
    if (!node.is_number()) return "must be a number";
    number = node.value<double>().value_or(0.0);
    return "";
}

// [[f, value], ...]: each row two numbers.
std::string read_table(const toml::node& node, std::vector<double>& freq, std::vector<double>& value) {
    const char* shape = "must be a table of rows [frequency, value]";
    if (!node.is_array()) return shape;
    freq.clear();
    value.clear();
    for (const toml::node& row : *node.as_array()) {
        const toml::array* pair = row.as_array();
        if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number()) {
            return shape;
        }
        freq.push_back((*pair)[0].value<double>().value_or(0.0));
        value.push_back((*pair)[1].value<double>().value_or(0.0));
    }
    return "";
}

// A psd event's table: rows [frequency, value], or [start, end, level] for
// level bands (all rows alike); the form is checked against the event's
// interpolation afterwards.
std::string read_psd_rows(const toml::node& node, forcepsd::Event& event) {
    const char* shape = "must be a table of rows [frequency, value] or [start, end, level]";
    if (!node.is_array()) return shape;
    event.psd_freq.clear();
    event.psd_value.clear();
    event.psd_band_end.clear();
    std::size_t columns = 0;
    for (const toml::node& row : *node.as_array()) {
        const toml::array* numbers = row.as_array();
        if (numbers == nullptr || (numbers->size() != 2 && numbers->size() != 3)) return shape;
        if (columns != 0 && numbers->size() != columns) return shape;
        columns = numbers->size();
        for (const toml::node& number : *numbers) {
            if (!number.is_number()) return shape;
        }
        event.psd_freq.push_back((*numbers)[0].value<double>().value_or(0.0));
        if (columns == 3) event.psd_band_end.push_back((*numbers)[1].value<double>().value_or(0.0));
        event.psd_value.push_back((*numbers)[columns - 1].value<double>().value_or(0.0));
    }
    return "";
}

std::string read_string_list(const toml::node& node, std::vector<std::string>& list, bool channels) {
    if (!node.is_array()) return "must be an array of strings";
    list.clear();
    for (const toml::node& element : *node.as_array()) {
        std::string text;
        const std::string problem = channels ? read_channel(element, text) : read_text(element, text);
        if (!problem.empty()) return channels ? "must be an array of names or numbers" : "must be an array of strings";
        list.push_back(text);
    }
    return "";
}

const EventKey kEventKeys[] = {
    {"kind",
     [](const toml::node& node, forcepsd::Event& event) -> std::string {
         const std::string kinds = "must be \"history\", \"psd\", \"sine\", \"sweep\" or \"shock\"";
         if (!node.is_string()) return kinds;
         const std::string kind = node.value<std::string>().value_or("");
         if (kind == "history") event.kind = forcepsd::EventKind::history;
         else if (kind == "psd") event.kind = forcepsd::EventKind::psd;
         else if (kind == "sine") event.kind = forcepsd::EventKind::sine;
         else if (kind == "sweep") event.kind = forcepsd::EventKind::sweep;
         else if (kind == "shock") event.kind = forcepsd::EventKind::shock;
         else return kinds + ", not \"" + kind + "\"";
         return "";
     }},
    {"repeats",
     [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.repeats); }},
    {"file", [](const toml::node& node, forcepsd::Event& event) { return read_text(node, event.file); }},
    {"channel",
     [](const toml::node& node, forcepsd::Event& event) { return read_channel(node, event.channel); }},
    {"files",
     [](const toml::node& node, forcepsd::Event& event) {
         return read_string_list(node, event.files, false);
     }},
    {"channels",
     [](const toml::node& node, forcepsd::Event& event) {
         return read_string_list(node, event.channels, true);
     }},
    {"combine",
     [](const toml::node& node, forcepsd::Event& event) -> std::string {
         const std::string value = node.value<std::string>().value_or("");
         if (value == "envelope") event.combine = forcepsd::Combine::envelope;
         else if (value == "mean") event.combine = forcepsd::Combine::mean;
         else return "must be \"envelope\" or \"mean\"";
         return "";
     }},
    {"psd", [](const toml::node& node, forcepsd::Event& event) { return read_text(node, event.psd_file); }},
    {"table",
     [](const toml::node& node, forcepsd::Event& event) { return read_psd_rows(node, event); }},
    {"interpolation",
     [](const toml::node& node, forcepsd::Event& event) -> std::string {
         const std::string name = node.value<std::string>().value_or("");
         return forcepsd::interpolation_of_name(name, event.interpolation)
                    ? ""
                    : "must be \"log-log\", \"linear\" or \"bands\"";
     }},
    {"duration",
     [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.duration); }},
    {"frequency",
     [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.frequency); }},
    {"amplitude",
     [](const toml::node& node, forcepsd::Event& event) -> std::string {
         if (node.is_array()) {
             const std::string problem = read_table(node, event.amplitude_freq, event.amplitude_value);
             return problem.empty() ? "" : "must be a number or a table of rows [frequency, amplitude]";
         }
         return read_number(node, event.amplitude);
     }},
    {"from", [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.from); }},
    {"to", [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.to); }},
    {"rate", [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.rate); }},
    {"spacing",
     [](const toml::node& node, forcepsd::Event& event) -> std::string {
         const std::string value = node.value<std::string>().value_or("");
         if (value == "log") event.log_spacing = true;
         else if (value == "linear") event.log_spacing = false;
         else return "must be \"log\" or \"linear\"";
         return "";
     }},
    {"sweeps",
     [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.sweeps); }},
    {"shape", [](const toml::node& node, forcepsd::Event& event) { return read_text(node, event.shape); }},
    {"rise", [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.rise); }},
    {"fall", [](const toml::node& node, forcepsd::Event& event) { return read_number(node, event.fall); }},
};

// The keys each kind takes besides kind and repeats.
bool key_fits_kind(const std::string& key, forcepsd::EventKind kind) {
    if (key == "kind" || key == "repeats") return true;
    switch (kind) {
        case forcepsd::EventKind::history:
            return key == "file" || key == "channel" || key == "files" || key == "channels" || key == "combine";
        case forcepsd::EventKind::psd:
            return key == "psd" || key == "table" || key == "interpolation" || key == "duration";
        case forcepsd::EventKind::sine:
            return key == "frequency" || key == "amplitude" || key == "duration";
        case forcepsd::EventKind::sweep:
            return key == "from" || key == "to" || key == "amplitude" || key == "rate" || key == "spacing" ||
                   key == "sweeps";
        case forcepsd::EventKind::shock:
            return key == "file" || key == "channel" || key == "shape" || key == "amplitude" ||
                   key == "duration" || key == "rise" || key == "fall";
    }
    return false;
}

const EventKey* find_event_key(const std::string& key) {
    for (const EventKey& row : kEventKeys) {
        if (key == row.key) return &row;
    }
    return nullptr;
}

// The kind first, so that every other key can be judged against it.
forcepsd::EventKind kind_of_table(const JobFile& job, const toml::table& table, const std::string& where) {
    forcepsd::Event probe;
    if (const toml::node* node = table.get("kind")) {
        const std::string problem = find_event_key("kind")->read(*node, probe);
        if (!problem.empty()) throw settings_error(job.at(node->source()) + where + ", key \"kind\" " + problem);
    }
    return probe.kind;
}

forcepsd::Event read_event(const JobFile& job, const toml::table& table, std::size_t number) {
    const std::string where = "[[event]] " + std::to_string(number);
    forcepsd::Event event;
    event.kind = kind_of_table(job, table, where);
    for (const auto& [key, node] : in_file_order(table)) {
        const std::string name(key->str());
        const EventKey* row = find_event_key(name);
        if (row == nullptr) {
            throw settings_error(job.at(key->source()) + "unknown key " + in_quotes(name) + " in " + where);
        }
        if (!key_fits_kind(name, event.kind)) {
            throw settings_error(job.at(key->source()) + where + ": key " + in_quotes(name) +
                                 " does not apply to a " + forcepsd::event_kind_name(event.kind) + " event");
        }
        std::string problem = row->read(*node, event);
        // A number's range is judged at its own line; how the keys agree, below.
        if (problem.empty() && node->is_number()) {
            problem = forcepsd::setting_value_problem(name, node->value<double>().value_or(0.0));
        }
        if (!problem.empty()) {
            throw settings_error(job.at(node->source()) + where + ", key " + in_quotes(name) + " " + problem);
        }
    }
    const std::string problem = forcepsd::event_problem(event);
    if (!problem.empty()) throw settings_error(job.at(table.source()) + where + ": " + problem);
    if (!event.file.empty()) event.file = job.resolve(event.file);
    for (std::string& file : event.files) file = job.resolve(file);
    if (!event.psd_file.empty()) event.psd_file = job.resolve(event.psd_file);
    event.label = "job file " + job.name + ", " + where;
    return event;
}

std::vector<forcepsd::Event> read_events(const JobFile& job, const toml::node& node) {
    if (!node.is_array_of_tables()) {
        throw settings_error(job.at(node.source()) + "key \"event\" must be [[event]] tables");
    }
    std::vector<forcepsd::Event> events;
    for (const toml::node& element : *node.as_array()) {
        events.push_back(read_event(job, *element.as_table(), events.size() + 1));
    }
    return events;
}

// The line (from 1) of the first byte above 0x7f outside a string and a
// comment, or 0 when there is none.  TOML allows such characters only in
// strings and comments; toml++ 3.3 reaches undefined behaviour on many of
// them (U+00A1 to U+0499 among them) where it looks for blanks, so they are
// refused before it parses.  Strings: "..." and '...' on one line (a
// backslash escapes in the first) and their multi-line forms """...""" and
// '''...''', taken as strings only where a key or a value may begin: at
// the start of a line or after one of = [ , { . and blanks.  A quote
// elsewhere is a stray character, which the parser reads on from: the rest
// of that line then holds no string and no comment for this screen either.
std::size_t line_of_stray_non_ascii(const std::string& text) {
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    char before = '\n';       // the last character other than a blank
    bool line_broken = false;  // a stray quote came earlier on this line
    auto starts = [&](const char* mark) { return text.compare(i, 3, mark) == 0; };
    auto string_may_begin = [&] {
        return !line_broken && (before == '\n' || before == '=' || before == '[' || before == ',' ||
                                before == '{' || before == '.');
    };
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            before = '\n';
            line_broken = false;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#' && !line_broken) {
            while (i < n && text[i] != '\n') ++i;
        } else if ((starts("\"\"\"") || starts("'''")) && string_may_begin()) {
            const std::string close = text.substr(i, 3);
            const bool escapes = close[0] == '"';
            i += 3;
            while (i < n && text.compare(i, 3, close) != 0) {
                if (text[i] == '\n') ++line;
                i += (escapes && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ? 2 : 1;
            }
            i += 3;
            before = '"';
        } else if ((c == '"' || c == '\'') && string_may_begin()) {
            ++i;
            while (i < n && text[i] != c && text[i] != '\n') {
                i += (c == '"' && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ? 2 : 1;
            }
            if (i < n && text[i] == c) ++i;
            before = '"';
        } else if (static_cast<unsigned char>(c) > 0x7f) {
            return line;
        } else {
            if (c == '"' || c == '\'') line_broken = true;
            before = c;
            ++i;
        }
    }
    return 0;
}

toml::table parse_toml(const JobFile& job, const std::string& text) {
    if (const std::size_t line = line_of_stray_non_ascii(text)) {
        throw settings_error(job.at_line(line) + "a character that is not ASCII outside a string or a comment");
    }
    try {
        return toml::parse(text, job.name);
    } catch (const toml::parse_error& error) {
        // toml++'s description may quote a line end it met: one line only.
        std::string description(error.description());
        for (char& c : description) c = (c == '\n' || c == '\r') ? ' ' : c;
        throw settings_error(job.at(error.source()) + description);
    }
}

// Reads the job file into `run`, recording where each setting came from.
void read_job_file(const std::string& name, ScriptedRun& run, Origins& origins) {
    const JobFile job{name, std::filesystem::path(name).parent_path()};
    const toml::table root = parse_toml(job, read_whole_file(name));
    std::size_t input_line = 0;
    std::size_t events_line = 0;
    for (const auto& [key_node, node] : in_file_order(root)) {
        const std::string key(key_node->str());
        if (key == "event") {
            run.input.events = read_events(job, *node);
            events_line = key_node->source().begin.line;
            continue;
        }
        // `channels = [...]` reads as a list of channels in the plural.
        const SettingSpec* spec = find_setting(key == "channels" ? "channel" : key);
        if (spec == nullptr) throw settings_error(job.at(key_node->source()) + "unknown key " + in_quotes(key));
        Origin origin{job.at(node->source()) + "key " + in_quotes(key) + " ", "key " + in_quotes(key)};
        Value value;
        std::string problem = read_node(*spec, *node, value);
        if (problem.empty()) problem = range_problem(*spec, value);
        if (!problem.empty()) throw settings_error(origin.prefix + problem);
        if (spec->kind == Kind::path) value.text = job.resolve(value.text);
        spec->store(value, run);
        origins[key] = origin;
        if (spec->role == Role::input) input_line = key_node->source().begin.line;
    }
    if (input_line != 0 && events_line != 0) {
        throw settings_error(job.at_line(std::max(input_line, events_line)) +
                             "key \"input\" and [[event]] tables exclude each other");
    }
}

// ---------------------------------------------------------------------------
// The command line.

// --help lists every long name of an option ("--progress, --no-progress")
// without the {false} CLI11 shows after a negating flag.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
        if (is_positional) return CLI::Formatter::make_option_name(option, is_positional);
        std::string names;
        for (const std::string& name : option->get_lnames()) {
            names += (names.empty() ? "--" : ", --") + name;
        }
        return names;
    }
    // The program's one usage: its prose around the positionals and options.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        return help_before_options() + make_positionals(app) + make_groups(app, mode) + "\n" +
               help_after_options();
    }
};

// The CLI11 declarations of the scripted mode and the raw texts they leave,
// one per row of kSettings.  CLI11 keeps references into this object, so it
// is built in place and never copied.
class CommandLine {
public:
    CommandLine() : app_("Derives a force PSD that envelops the fatigue damage spectra of force "
                         "histories. Scripted mode: every setting is given, nothing is asked.",
                         "forcepsd") {
        app_.set_help_flag();
        app_.allow_extras();
        auto formatter = std::make_shared<HelpFormatter>();
        formatter->column_width(30);
        app_.formatter(formatter);
        app_.add_flag("--help", help, "print this help and stop");
        app_.add_flag("--version", version, "print the version and stop");
        for (std::size_t i = 0; i < kSettingCount; ++i) {
            options_[i] = declare(kSettings[i], texts_[i]);
            if (kSettings[i].role != Role::any_mode && kSettings[i].role != Role::input) {
                scripted_.push_back(options_[i]);
            }
        }
        CLI::Option* job = app_.add_option("--job", job_file,
                                           "read the settings from a TOML job file whose keys are "
                                           "the options' names with _ for - (fmin, slope_limit, ...), "
                                           "plus input or [[event]] tables (file, repeats); "
                                           "the command line overrides it");
        job->type_name("FILE.toml")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        scripted_.push_back(job);
        job_ = job;
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // args: argv[1..].  Throws RunError on a malformed or unknown option.
    void parse(const std::vector<std::string>& args) {
        refuse_empty_values(args);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app_.parse(reversed);
        } catch (const CLI::ParseError& error) {
            throw settings_error(error.what());
        }
        refuse_leftovers(app_.remaining());
        if (job_->count() > 0 && job_file.empty()) throw settings_error("--job: must not be empty");
    }

    bool given(std::size_t row) const { return options_[row]->count() > 0; }
    const std::string& text(std::size_t row) const { return texts_[row]; }

    // True for the name (before any "=value") of an option that makes a run scripted.
    bool makes_scripted(const std::string& name) const {
        const CLI::Option* option = app_.get_option_no_throw(name);
        return option != nullptr &&
               std::find(scripted_.begin(), scripted_.end(), option) != scripted_.end();
    }

    std::string help_text() const { return app_.help(); }

    bool help = false;
    bool version = false;
    std::string job_file;

private:
    // "trials of the random search (1 to 100000; default 1000)"
    static std::string description(const SettingSpec& spec) {
        std::string range = forcepsd::setting_range_text(spec.key);
        std::string details = range.empty() ? "" : range + "; ";
        switch (spec.role) {
        case Role::input:
            return std::string(spec.help) + " (or input/[[event]] in the job file)";
        case Role::required:
            return std::string(spec.help) + " (" + details + "required)";
        case Role::optional:
        case Role::any_mode:
            break;
        }
        return std::string(spec.help) + " (" + details + "default " + spec.default_text + ")";
    }

    CLI::Option* declare(const SettingSpec& spec, std::string& text) {
        std::string name = option_name(spec);
        switch (spec.kind) {
        case Kind::boolean:
            // --quiet=false and the like are taken, to override a job file.
            return app_.add_flag(name, text, description(spec));
        case Kind::on_off:
            return app_.add_flag(name + ",!--no-" + name.substr(2), text, description(spec));
        case Kind::budget:
            // A flag, so that "--refine 500" leaves 500 to the positional
            // history: the number is only taken as --refine=N.
            return app_.add_flag(name, text, description(spec));
        case Kind::number:
        case Kind::number_list:
        case Kind::whole:
        case Kind::path:
        case Kind::units:
        case Kind::damage_model:
        case Kind::interpolation:
        case Kind::metric:
        case Kind::text:
        case Kind::text_list:
            break;
        }
        if (spec.role == Role::input) {
            return app_.add_option(spec.value_name, text, description(spec))->type_name("");
        }
        return app_.add_option(name, text, description(spec))
            ->type_name(spec.value_name)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }

    // "--name=" with nothing after the '=': CLI11 would take a flag's default
    // for it (--refine= as 7000 evaluations), so no option takes it.
    void refuse_empty_values(const std::vector<std::string>& args) const {
        for (const std::string& arg : args) {
            if (arg == "--") return;  // what follows is positional
            if (arg.size() < 4 || arg.compare(0, 2, "--") != 0 || arg.back() != '=') continue;
            const std::string name = arg.substr(0, arg.find('='));
            if (app_.get_option_no_throw(name) != nullptr) throw settings_error(name + ": must not be empty");
        }
    }

    // Arguments CLI11 did not take: unknown options first, then a second input.
    static void refuse_leftovers(const std::vector<std::string>& leftovers) {
        for (const std::string& arg : leftovers) {
            if (arg.size() > 1 && arg[0] == '-') {
                const std::string name = arg.substr(0, arg.find('='));
                throw settings_error("unknown option " + name + option_hint(name));
            }
        }
        if (!leftovers.empty()) {
            throw settings_error("unexpected argument " + in_quotes(leftovers.front()) +
                                 ": give one history file");
        }
    }

    CLI::App app_;
    std::string texts_[kSettingCount];
    CLI::Option* options_[kSettingCount] = {};
    std::vector<const CLI::Option*> scripted_;
    const CLI::Option* job_ = nullptr;
};

void apply_command_line(const CommandLine& line, ScriptedRun& run, Origins& origins) {
    for (std::size_t row = 0; row < kSettingCount; ++row) {
        if (!line.given(row)) continue;
        const SettingSpec& spec = kSettings[row];
        Origin origin = command_line_origin(spec);
        Value value;
        std::string problem = read_text(spec, line.text(row), value);
        if (problem.empty()) problem = range_problem(spec, value);
        if (!problem.empty()) throw settings_error(origin.prefix + problem);
        spec.store(value, run);
        origins[spec.key] = origin;
    }
}

// What no single value shows: a setting given nowhere, no input, the band.
void check_complete(const ScriptedRun& run, const Origins& origins) {
    std::vector<std::string> missing;
    for (const SettingSpec& spec : kSettings) {
        if (spec.role == Role::required && origins.count(spec.key) == 0) {
            missing.push_back(option_name(spec));
        }
    }
    if (!missing.empty()) {
        std::string message = missing.size() == 1 ? "missing required option: "
                                                   : "missing required options: ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            message += (i > 0 ? ", " : "") + missing[i];
        }
        throw settings_error(message);
    }
    if (run.input.file.empty() && run.input.events.empty()) {
        throw settings_error("no input: give a history file or input/[[event]] in the job file");
    }
    std::string band = forcepsd::band_problem(run.settings.fmin, run.settings.fmax,
                                              origins.at("fmax").name);
    if (!band.empty()) throw settings_error(origins.at("fmin").prefix + band);
    const std::string grid = forcepsd::grid_size_problem(run.settings.fmin, run.settings.fmax,
                                                         run.settings.points_per_octave);
    if (!grid.empty()) throw settings_error(origins.at("fmin").prefix + grid);
    const std::string q_names = forcepsd::case_names_problem(run.settings.q, "Q");
    if (!q_names.empty()) throw settings_error(origins.at("q").prefix + q_names);
    const std::string b_names = forcepsd::case_names_problem(run.settings.b, "b");
    if (!b_names.empty()) throw settings_error(origins.at("b").prefix + b_names);
}

}  // namespace

bool is_scripted_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (arg == "--") break;  // what follows is positional
        if (arg.compare(0, 2, "--") == 0 && line.makes_scripted(arg.substr(0, arg.find('=')))) {
            return true;
        }
    }
    return false;
}

ScriptedRun parse_scripted_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    line.parse(args);
    ScriptedRun run;
    if (line.help || line.version) {
        run.show_help = line.help;
        run.show_version = line.version;
        return run;
    }
    Origins origins;
    if (!line.job_file.empty()) {
        run.job_file = line.job_file;
        read_job_file(line.job_file, run, origins);
    }
    apply_command_line(line, run, origins);
    check_complete(run, origins);
    // Every value was checked where it was read; this catches what a new
    // setting might have missed, in the core's own words.
    forcepsd::check_settings(run.settings);
    return run;
}

std::string scripted_help_text() {
    CommandLine line;
    return line.help_text();
}
