// The run summary (summary.json): a small hand-built result whose ratios are
// worked out below, read back from the text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "summary_json.h"

namespace {

using Json = nlohmann::ordered_json;
using forcepsd::Input;
using forcepsd::Result;
using forcepsd::Settings;

// Neither value can be written as a JSON number, so a field holding one of them must read back as
// null.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One Q and two exponents, in the order of the two cases in hand_built_result(). Fields not set
// here keep the defaults of Settings, and HandBuiltResultReadsBack pins several of those (24
// points per octave, refine 0), so a changed default shows up there.
Settings two_exponent_settings() {
    Settings s;
    s.units = forcepsd::Units::metric;
    s.fmin = 10.0;
    s.fmax = 20.0;
    s.q = {10.0};
    s.b = {4.0, 8.0};
    s.trials = 500;
    s.breakpoints = 3;
    s.duration = 60.0;
    s.threads = 2;
    s.output_dir = "out";
    return s;
}

// 2 grid points (10 and 20 Hz), Q 10, b 4 and 8.
//   b = 4: input {2, 0.5}, envelope {32, 1}: ratios 16 and 2, so the largest
//          is 16 at 10 Hz, the smallest 2 at 20 Hz, force factor 16^(1/4) = 2.
//   b = 8: input {0, 4}, envelope {5, 26244}: 10 Hz has no input damage and
//          does not count (its ratio would be infinite); 26244 / 4 = 6561 =
//          3^8 at 20 Hz is both largest and smallest, force factor 3.
//   Extreme response: history {0, 3}, test {1, 4.5}: only 20 Hz counts, 1.5.
Result hand_built_result() {
    Result r;
    r.trials_done = 500;
    r.record = 2.0;
    r.force_rms = 12.5;
    // Frequencies and PSD values are paired by index and come out as [frequency, value] pairs,
    // here [10, 0.5], [14, 0.25] and [20, 0.125].
    r.breakpoint_freq = {10.0, 14.0, 20.0};
    r.breakpoint_psd = {0.5, 0.25, 0.125};
    r.fn = {10.0, 20.0};
    forcepsd::CaseResult b4;
    b4.q = 10.0;
    b4.b = 4.0;
    // Damage and peak vectors run parallel to r.fn: element 0 belongs to 10 Hz, element 1 to 20
    // Hz. Changing fn means changing all of them.
    b4.input_damage = {2.0, 0.5};
    b4.envelope_damage = {32.0, 1.0};
    forcepsd::CaseResult b8;
    b8.q = 10.0;
    b8.b = 8.0;
    b8.input_damage = {0.0, 4.0};
    b8.envelope_damage = {5.0, 26244.0};
    // The tests look the cases up by position, so b = 4 must stay first and b = 8 second.
    r.cases = {b4, b8};
    forcepsd::ExtremeResult extreme;
    extreme.q = 10.0;
    extreme.history_peak = {0.0, 3.0};
    extreme.test_peak = {1.0, 4.5};
    r.extremes = {extreme};
    // The sample count, time step, scale and statistics in the "input" object come from here, not
    // from the Input passed beside the result. The crest factor agrees with the other two figures:
    // 12.5 / 4 = 3.125.
    forcepsd::InputFigures history;
    history.file = "history.txt";
    history.samples = 4000;
    history.time_step = 0.001;
    history.scale = 1000.0;
    history.statistics.peak = 12.5;
    history.statistics.rms = 4.0;
    history.statistics.crest_factor = 3.125;
    // The one value in the otherwise finite result that must become null.
    history.statistics.kurtosis = std::numeric_limits<double>::quiet_NaN();
    r.inputs = {history};
    r.files_written = {"out/best.psd", "out/vrs.txt"};
    r.wall_seconds = 3.25;
    return r;
}

// Names the same file as inputs[0] of hand_built_result(), which makes the pair a run on a single
// history.
Input history_file() {
    Input input;
    input.file = "history.txt";
    return input;
}

// Builds the text and parses it back, so the callers check what a reader of the file would see.
// Repeated keys or a changed layout would not show after parsing; TextIsIndentedByTwo looks at the
// raw text for the layout.
Json summary_of(const Settings& s, const Input& input, const Result& r) {
    const std::string text = forcepsd::run_summary_text(s, input, r);
    // ASSERT_FALSE cannot be used in a function that returns a value, and back() on an empty
    // string is undefined, hence the check followed by a guard. An empty text still ends the test,
    // because parse() throws on it.
    EXPECT_FALSE(text.empty());
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n');
    }
    return Json::parse(text);  // throws, failing the test, on invalid JSON
}

// The measured PSD and the drive signal as the run leaves them: the method
// and each history's segments; the scale and the smallest verify ratio.
TEST(RunSummary, DescribesTheMeasuredPsdAndTheDriveSignal) {
    Result r = hand_built_result();
    forcepsd::MeasuredPsd psd;
    psd.name = "history.txt";
    psd.time_step = 0.001;
    // The rate of 1000 Hz (time step 0.001 s) over a segment of 256 samples gives 3.90625 Hz. That
    // is exact in binary, so it can be compared with the literal below without a tolerance.
    psd.resolution = 1000.0 / 256.0;
    psd.segment_length = 256;
    psd.segments = 30;
    r.measured_psd = {psd};
    r.synthesis.done = true;
    r.synthesis.sample_rate = 2560.0;
    r.synthesis.scale = 41.5;
    r.synthesis.samples = 153600;
    r.synthesis.seed = 7;
    r.synthesis.verified = true;
    // In the order of the expected object: Q, b, the smallest damage ratio and the natural
    // frequency where it occurs.
    r.synthesis.verify = {{10.0, 4.0, 1.25, 80.0}};
    Settings s = two_exponent_settings();
    // The resolution asked for, 4 Hz, differs from the 3.90625 Hz in the PSD figures, so the check
    // fails if the summary confuses the two.
    s.psd_resolution = 4.0;
    const Json j = summary_of(s, history_file(), r);
    EXPECT_EQ(j["settings"]["psd_resolution"], 4.0);
    // Comparing the whole object also fails on an extra or missing key. ordered_json keeps its
    // members in a sequence, so their order counts as well.
    EXPECT_EQ(j["measured_psd"], Json::parse(R"({"file": "measured_psd.txt", "method": "welch", "window": "hann",
        "overlap": 0.5, "detrend": "mean", "resolution": 3.90625, "histories": [{"name": "history.txt",
        "time_step": 0.001, "resolution": 3.90625, "segment_length": 256, "segments": 30}]})"));
    EXPECT_EQ(j["synthesis"]["scale"], 41.5);
    EXPECT_EQ(j["synthesis"]["seed"], 7);
    EXPECT_EQ(j["synthesis"]["verify"], Json::parse(R"([{"q": 10.0, "b": 4.0, "min_damage_ratio": 1.25,
        "min_damage_ratio_fn": 80.0}])"));
}

// Checks the summary of a plain run field by field; the ratios expected here are those worked out
// above hand_built_result().
TEST(RunSummary, HandBuiltResultReadsBack) {
    const Json j = summary_of(two_exponent_settings(), history_file(), hand_built_result());

    // ordered_json keeps the order of the text, so this pins the order of the top-level keys as
    // well as their names. A new key has to be added at its place in the list.
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "program", "version", "status", "units", "psd_unit", "input", "settings",
                        "grid_points", "trials_done", "record", "force_rms", "refined",
                        "refinement", "breakpoints", "cases", "extreme_response", "durations",
                        "life_profile", "check", "measured_psd", "synthesis", "files", "wall_seconds"}));
    // Parts that the run did not produce stay in the summary as null. The key must exist:
    // operator[] on a const Json may not be given a missing one.
    EXPECT_TRUE(j["measured_psd"].is_null());
    EXPECT_TRUE(j["synthesis"].is_null());
    EXPECT_EQ(j["program"], "forcepsd");
    EXPECT_EQ(j["version"], forcepsd::version());
    EXPECT_EQ(j["status"], "complete");
    EXPECT_EQ(j["units"]["system"], "metric");
    EXPECT_EQ(j["units"]["force"], "N");
    EXPECT_EQ(j["units"]["psd"], "N^2/Hz");
    EXPECT_EQ(j["psd_unit"], "N^2/Hz");

    // "repeats" is not set by the hand-built result, so 1.0 is its default. Numbers compare by
    // value, and an integer and a float of the same value are equal.
    EXPECT_EQ(j["input"], Json::parse(R"({"file": "history.txt", "repeats": 1.0,
                                          "samples": 4000, "time_step": 0.001, "scale": 1000.0,
                                          "peak": 12.5, "rms": 4.0, "crest_factor": 3.125,
                                          "kurtosis": null})"));

    const Json& s = j["settings"];
    EXPECT_EQ(s["fmin"], 10.0);
    EXPECT_EQ(s["fmax"], 20.0);
    EXPECT_EQ(s["points_per_octave"], 24);
    EXPECT_EQ(s["q"], Json::parse("[10.0]"));
    EXPECT_EQ(s["b"], Json::parse("[4.0, 8.0]"));
    EXPECT_EQ(s["trials"], 500);
    EXPECT_EQ(s["breakpoints"], 3);
    // A limit that is off is null, whereas the two slope flags are false and refine is 0.
    EXPECT_TRUE(s["slope_limit"].is_null());
    EXPECT_EQ(s["first_slope_positive"], false);
    EXPECT_EQ(s["last_slope_negative"], false);
    EXPECT_EQ(s["duration"], 60.0);
    EXPECT_TRUE(s["sample_rate"].is_null());
    EXPECT_EQ(s["refine"], 0);
    EXPECT_EQ(s["threads"], 2);
    EXPECT_EQ(s["output_dir"], "out");

    EXPECT_EQ(j["grid_points"], 2);
    EXPECT_EQ(j["trials_done"], 500);
    EXPECT_EQ(j["record"], 2.0);
    EXPECT_EQ(j["force_rms"], 12.5);
    EXPECT_EQ(j["refined"], false);
    EXPECT_TRUE(j["refinement"].is_null());
    EXPECT_EQ(j["breakpoints"], Json::parse("[[10.0, 0.5], [14.0, 0.25], [20.0, 0.125]]"));

    // ASSERT rather than EXPECT: with fewer cases the indexing below would be invalid, so the test
    // has to stop here.
    ASSERT_EQ(j["cases"].size(), 2u);
    const Json& b4 = j["cases"][0];
    EXPECT_EQ(b4["q"], 10.0);
    EXPECT_EQ(b4["b"], 4.0);
    // 32 / 2 and 1 / 0.5 are exact in binary, so the ratios are compared exactly. The force factor
    // is a fourth root, which may be off in the last bits, hence EXPECT_DOUBLE_EQ.
    EXPECT_EQ(b4["max_damage_ratio"], 16.0);
    EXPECT_EQ(b4["max_damage_ratio_fn"], 10.0);
    EXPECT_EQ(b4["min_damage_ratio"], 2.0);
    EXPECT_EQ(b4["min_damage_ratio_fn"], 20.0);
    EXPECT_DOUBLE_EQ(b4["max_force_factor"].get<double>(), 2.0);
    const Json& b8 = j["cases"][1];
    EXPECT_EQ(b8["b"], 8.0);
    EXPECT_EQ(b8["max_damage_ratio"], 6561.0);
    EXPECT_EQ(b8["max_damage_ratio_fn"], 20.0);
    // With 10 Hz left out only one ratio remains, so the largest and the smallest are the same
    // value at the same frequency.
    EXPECT_EQ(b8["min_damage_ratio"], 6561.0);
    EXPECT_EQ(b8["min_damage_ratio_fn"], 20.0);
    EXPECT_DOUBLE_EQ(b8["max_force_factor"].get<double>(), 3.0);

    ASSERT_EQ(j["extreme_response"].size(), 1u);
    EXPECT_EQ(j["extreme_response"][0], Json::parse(R"({"q": 10.0, "max_peak_ratio": 1.5,
                                                        "max_peak_ratio_fn": 20.0})"));
    EXPECT_EQ(j["files"], Json::parse(R"(["out/best.psd", "out/vrs.txt"])"));
    EXPECT_EQ(j["wall_seconds"], 3.25);
}

TEST(RunSummary, TextIsIndentedByTwo) {
    const std::string text =
        forcepsd::run_summary_text(two_exponent_settings(), history_file(), hand_built_result());
    // rfind with position 0 can match only at the start of the text, so this is a prefix test. It
    // also fixes "program" as the first key.
    EXPECT_EQ(text.rfind("{\n  \"program\": \"forcepsd\",\n", 0), 0u) << text.substr(0, 80);
    // Four spaces, since "system" sits one level down inside "units".
    EXPECT_NE(text.find("\n    \"system\": \"metric\""), std::string::npos);
}

// 0.1 + 0.2 is 0.30000000000000004: a summary that rounds to 15 or 16
// digits would give back 0.3, a different double.
TEST(RunSummary, NumbersReadBackToTheSameDouble) {
    // Three kinds of value that lose bits when printed too short: a sum just off 0.3, a repeating
    // fraction and a very small number that needs an exponent.
    Result r = hand_built_result();
    r.record = 0.1 + 0.2;
    r.force_rms = 1.0 / 3.0;
    r.breakpoint_psd[0] = 6.02214076e-23;
    const std::string text =
        forcepsd::run_summary_text(two_exponent_settings(), history_file(), r);
    EXPECT_NE(text.find("0.30000000000000004"), std::string::npos);
    const Json j = Json::parse(text);
    EXPECT_EQ(j["record"].get<double>(), 0.1 + 0.2);
    // Confirms that the value read back is not the neighbouring double 0.3.
    EXPECT_NE(j["record"].get<double>(), 0.3);
    EXPECT_EQ(j["force_rms"].get<double>(), 1.0 / 3.0);
    EXPECT_EQ(j["breakpoints"][0][1].get<double>(), 6.02214076e-23);
}

// JSON has no NaN or infinity: each such value is null and the text stays
// valid.  A ratio with an infinite envelope damage is infinite, so null; a
// case with no input damage anywhere has no ratios at all.
TEST(RunSummary, ValuesThatAreNotFiniteAreNull) {
    Settings s = two_exponent_settings();
    // The limit has to be switched on: with it off, "slope_limit" is null anyway and the infinite
    // value would not be tested.
    s.slope_limited = true;
    s.slope_limit = kInf;
    Result r = hand_built_result();
    r.record = kNaN;
    r.force_rms = kInf;
    r.breakpoint_psd[1] = -kInf;
    r.wall_seconds = kNaN;
    // The ratio at 10 Hz becomes infinite, and so does its fourth root, the force factor. The
    // smallest ratio, 1 / 0.5 = 2 at 20 Hz, is untouched and must survive.
    r.cases[0].envelope_damage[0] = kInf;
    r.cases[1].input_damage = {0.0, 0.0};
    // 20 Hz is the only point that counts for the extreme response, since the history peak at 10
    // Hz is 0, so no finite ratio is left to report.
    r.extremes[0].test_peak[1] = kNaN;

    const Json j = summary_of(s, history_file(), r);
    // null already in the value handed to the Python module, not only in the text
    EXPECT_TRUE(forcepsd::run_summary(s, history_file(), r)["record"].is_null());
    EXPECT_TRUE(j["settings"]["slope_limit"].is_null());
    EXPECT_TRUE(j["record"].is_null());
    EXPECT_TRUE(j["force_rms"].is_null());
    EXPECT_TRUE(j["breakpoints"][1][1].is_null());
    // Only the PSD value of the pair becomes null; its frequency stays.
    EXPECT_EQ(j["breakpoints"][1][0], 14.0);
    EXPECT_TRUE(j["wall_seconds"].is_null());
    EXPECT_TRUE(j["cases"][0]["max_damage_ratio"].is_null());
    EXPECT_TRUE(j["cases"][0]["max_force_factor"].is_null());
    EXPECT_EQ(j["cases"][0]["min_damage_ratio"], 2.0);
    for (const char* key : {"max_damage_ratio", "max_damage_ratio_fn", "min_damage_ratio",
                            "min_damage_ratio_fn", "max_force_factor"}) {
        EXPECT_TRUE(j["cases"][1][key].is_null()) << key;
    }
    EXPECT_TRUE(j["extreme_response"][0]["max_peak_ratio"].is_null());
}

// The same result is summarised with the flag off and on, so the flag alone must decide the
// status.
TEST(RunSummary, InterruptedRunSaysSo) {
    for (bool interrupted : {false, true}) {
        Result r = hand_built_result();
        r.interrupted = interrupted;
        const Json j = summary_of(two_exponent_settings(), history_file(), r);
        EXPECT_EQ(j["status"], interrupted ? "interrupted" : "complete");
    }
}

// Settings that are off in the hand-built run: a slope limit, a sample rate,
// the refinement, English units, a denser grid.
TEST(RunSummary, OptionalSettingsAppearWhenSet) {
    // The counterpart of the null, false and default settings in HandBuiltResultReadsBack.
    Settings s = two_exponent_settings();
    s.units = forcepsd::Units::english;
    s.slope_limited = true;
    s.slope_limit = 24.0;
    s.first_slope_positive = true;
    s.last_slope_negative = true;
    s.sample_rate = 2048.0;
    s.refine = 3000;
    s.points_per_octave = 96;
    Result r = hand_built_result();
    r.refined = true;
    // Below the 3000 of the refine setting, so a summary that reported the setting in place of the
    // evaluations done would fail.
    r.refine_evaluations = 2990;
    r.refine_runs = 4;
    r.refine_best_ratio = 12.5;

    const Json j = summary_of(s, history_file(), r);
    EXPECT_EQ(j["units"]["system"], "english");
    EXPECT_EQ(j["units"]["force"], "lbf");
    EXPECT_EQ(j["units"]["psd"], "lbf^2/Hz");
    EXPECT_EQ(j["psd_unit"], "lbf^2/Hz");
    EXPECT_EQ(j["settings"]["slope_limit"], 24.0);
    EXPECT_EQ(j["settings"]["first_slope_positive"], true);
    EXPECT_EQ(j["settings"]["last_slope_negative"], true);
    EXPECT_EQ(j["settings"]["sample_rate"], 2048.0);
    EXPECT_EQ(j["settings"]["refine"], 3000);
    EXPECT_EQ(j["settings"]["points_per_octave"], 96);
    EXPECT_EQ(j["refined"], true);
    EXPECT_EQ(j["refinement"],
              Json::parse(R"({"evaluations": 2990, "runs": 4, "best_ratio": 12.5})"));
}

// Leaves the scale and the statistics at their defaults, which the expected objects below show as
// 1.0 and 0.0.
forcepsd::InputFigures history_figures(const std::string& file, double repeats, long samples, double time_step) {
    forcepsd::InputFigures figures;
    figures.file = file;
    figures.repeats = repeats;
    figures.samples = samples;
    figures.time_step = time_step;
    return figures;
}

// One history is an object; the events of a life profile, given in memory or
// named by a mission file, are a list.
TEST(RunSummary, InputIsTheHistoryOrTheListOfEvents) {
    const forcepsd::InputFigures take_off = history_figures("take_off.txt", 2.0, 1000, 0.001);
    forcepsd::InputFigures cruise = history_figures("cruise.txt", 50.0, 3000, 0.002);
    // Peak, rms, crest factor and kurtosis, in that order; they tell the second event's figures
    // from the first's zeros.
    cruise.statistics = {2.0, 1.0, 2.0, 3.5};
    // An event given as a PSD has no file, samples or time step. The empty name and the zeros must
    // come out as null, and "kind" is added.
    forcepsd::InputFigures psd_event = history_figures("", 4.0, 0, 0.0);
    psd_event.kind = "psd";
    const Json events = Json::parse(R"([
        {"file": "take_off.txt", "repeats": 2.0, "samples": 1000, "time_step": 0.001, "scale": 1.0,
         "peak": 0.0, "rms": 0.0, "crest_factor": 0.0, "kurtosis": 0.0},
        {"file": "cruise.txt", "repeats": 50.0, "samples": 3000, "time_step": 0.002, "scale": 1.0,
         "peak": 2.0, "rms": 1.0, "crest_factor": 2.0, "kurtosis": 3.5}])");

    Input given_events;
    given_events.events.resize(2);
    given_events.events[0].file = "take_off.txt";
    given_events.events[0].repeats = 2.0;
    given_events.events[1].file = "cruise.txt";
    given_events.events[1].repeats = 50.0;
    Input mission;
    mission.file = "mission.txt";
    // Apart from its file name this Input equals history_file(). The figures paired with it name
    // cruise.txt, not mission.txt, and the summary must still be a list, here of one element.
    Input one_event_mission = mission;
    // A history given in memory has no file, so "file" is null and "name" is added to identify it.
    Input arrays;
    arrays.time = {0.0, 0.001};
    arrays.force = {1.0, -1.0};
    arrays.name = "measured";

    struct Case {
        const char* what;
        Input input;
        std::vector<forcepsd::InputFigures> figures;
        Json expected;
    } cases[] = {
        {"events", given_events, {take_off, cruise}, events},
        // A psd event has no samples, hence no scale or figures of them.
        {"events with a psd event", given_events, {take_off, cruise, psd_event},
         Json::array({events[0], events[1],
                      Json::parse(R"({"file": null, "repeats": 4.0, "samples": null, "time_step": null,
                                      "kind": "psd"})")})},
        {"mission", mission, {take_off, cruise}, events},
        {"mission of one event", one_event_mission, {cruise}, Json::array({events[1]})},
        {"arrays", arrays, {history_figures("", 1.0, 2, 0.001)},
         Json::parse(R"({"file": null, "repeats": 1.0, "samples": 2, "time_step": 0.001, "scale": 1.0,
                         "peak": 0.0, "rms": 0.0, "crest_factor": 0.0, "kurtosis": 0.0,
                         "name": "measured"})")},
    };
    for (const Case& c : cases) {
        Result r = hand_built_result();
        // Replaces the hand-built history, so the figures always belong to the Input of the same
        // case.
        r.inputs = c.figures;
        EXPECT_EQ(summary_of(two_exponent_settings(), c.input, r)["input"], c.expected) << c.what;
    }
}

// A file name that is not UTF-8 (a Latin-1 byte) must not stop the summary.
TEST(RunSummary, FileNameThatIsNotUtf8StillGivesValidJson) {
    Input input;
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the "s" after it cannot continue
    // one. nlohmann's dump() throws on such a string unless told to replace or ignore the byte.
    // The escape ends before "s" because that is not a hex digit; a letter from a to f there would
    // be read as part of it.
    input.file = "m\xe9sure.txt";
    Result r = hand_built_result();
    // Kept equal to input.file, as in the other single-history runs, so that "input" is an object
    // and can be indexed by "file".
    r.inputs[0].file = input.file;
    r.files_written = {"out/m\xe9sure_best.psd"};
    const Json j = summary_of(two_exponent_settings(), input, r);
    EXPECT_EQ(j["input"]["file"], "m\xef\xbf\xbdsure.txt");  // U+FFFD for the bad byte
    // Names in the list of written files need the same replacement as the input name: one U+FFFD
    // for the bad byte, with the letters around it kept.
    EXPECT_EQ(j["files"][0], "out/m\xef\xbf\xbdsure_best.psd");
}

}  // namespace
