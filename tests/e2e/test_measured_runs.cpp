// Measured data end to end: the same samples in every format give the same
// result files; several channels in one run; bad files refused with the
// place of the fault and status 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef FORCEPSD_WITH_MATIO
#include <matio.h>
#endif
#ifdef FORCEPSD_WITH_SNDFILE
#include <sndfile.h>
#endif

#include "e2e.h"
#include "welch_psd.h"

namespace {

// 8 s at 256 samples/s: the step 2^-8 s is exact in binary and in the
// six digits of a universal file's E13.5 fields, and every force is a whole
// number of 1/64 N, exact in single precision, so every format carries the
// very same samples.
const int kSamples = 2048;
const double kRate = 256.0;

double force_at(int i) {
    const double pi = 3.141592653589793;
    const double t = i / kRate;
    // A tone that grows, another that fades, and a little deterministic noise.
    const double value = (2.0 + t) * std::sin(2 * pi * 30 * t) +
                         (9.0 - t) * std::sin(2 * pi * 70 * t + 1.0) +
                         0.5 * std::sin(12.9898 * i) * std::cos(78.233 * i);
    return std::round(64.0 * value) / 64.0;
}

std::string number_text(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10f", x);
    return text;
}

std::string two_column_text() {
    std::string text = "Time (sec), Force (N)\n";
    for (int i = 0; i < kSamples; ++i) {
        text += number_text(i / kRate) + ", " + number_text(force_at(i)) + "\n";
    }
    return text;
}

// Time and three forces; the force under test is the second ("Fy [N]").
std::string three_channel_csv(bool european) {
    const char* d = european ? ";" : ",";
    std::string text = std::string("Time [s]") + d + "Fx [N]" + d + "Fy [N]" + d + "Fz [N]\n";
    for (int i = 0; i < kSamples; ++i) {
        std::string cells[4] = {number_text(i / kRate), number_text(0.5 * force_at(i)),
                                number_text(force_at(i)), number_text(-force_at(i))};
        for (int c = 0; c < 4; ++c) {
            if (european) {
                for (char& ch : cells[c]) {
                    if (ch == '.') ch = ',';
                }
            }
            text += cells[c] + (c < 3 ? d : "\n");
        }
    }
    return text;
}

// ---- Universal files, dataset 58 --------------------------------------------------

// The eleven header lines of a time response (function type 1) with evenly
// spaced abscissae, ordinate data type 2 (real single) or 4 (real double).
std::string universal_header(int function_type, int data_type, int values) {
    char line[200];
    std::string text = "Fy\nfixture\n\nFy force\nNONE\n";
    // Record 6: function type, id, version, load case, response entity, node, direction, ...
    std::snprintf(line, sizeof line, "%5d%10d%5d%10d %-10s%10d%4d %-10s%10d%4d\n", function_type,
                  0, 0, 0, "NONE", 1, 3, "NONE", 1, 3);
    text += line;
    // Record 7: data type, number of values, even spacing, abscissa minimum and increment, z.
    std::snprintf(line, sizeof line, "%10d%10d%10d%13.5E%13.5E%13.5E\n", data_type, values, 1, 0.0,
                  1.0 / kRate, 0.0);
    text += line;
    // Records 8 to 11 (I10,3I5,2(1X,20A1)): data type, the exponents of length,
    // force and temperature, axis label and units label: abscissa (time, s),
    // ordinate (force, N), ordinate denominator and z axis (none).
    const char* axes[4][3] = {{"        17    0    0    0", "Time", "s"},
                              {"        13    0    1    0", "Force", "N"},
                              {"         0    0    0    0", "NONE", "NONE"},
                              {"         0    0    0    0", "NONE", "NONE"}};
    for (const auto& axis : axes) {
        std::snprintf(line, sizeof line, "%s %-20s %-20s\n", axis[0], axis[1], axis[2]);
        text += line;
    }
    return text;
}

// ASCII, double ordinates in four E20.12 fields a line; CRLF line ends.
std::string universal_ascii(int function_type = 1) {
    std::string text = "    -1\n    58\n" + universal_header(function_type, 4, kSamples);
    char field[32];
    for (int i = 0; i < kSamples; ++i) {
        std::snprintf(field, sizeof field, "%20.12E", force_at(i));
        text += field;
        if (i % 4 == 3 || i == kSamples - 1) text += "\n";
    }
    text += "    -1\n";
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// Binary 58b: the dataset line says byte order 1 (little endian), IEEE 754
// floating point (2), 11 ASCII lines and the bytes of binary data; the 11
// header lines follow, then the raw single-precision ordinates, then "-1".
std::string universal_binary() {
    std::string text = "    -1\n";
    char line[200];
    std::snprintf(line, sizeof line, "%6s%6d%6d%12d%12d%6d%6d%12d%12d\n", "58b", 1, 2, 11,
                  static_cast<int>(kSamples * sizeof(float)), 0, 0, 0, 0);
    text += line;
    text += universal_header(1, 2, kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const float value = static_cast<float>(force_at(i));
        unsigned char bytes[4];
        std::memcpy(bytes, &value, 4);  // this machine is little endian (x86)
        text.append(reinterpret_cast<const char*>(bytes), 4);
    }
    text += "\n    -1\n";
    return text;
}

// ---- MATLAB and sound files ---------------------------------------------------------

#ifdef FORCEPSD_WITH_MATIO
// Fy as a double column vector and the rate as a scalar; false when this
// libmatio cannot write that version.
bool write_mat(const std::string& path, mat_ft version) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
    if (mat == nullptr) return false;
    std::vector<double> fy(kSamples);
    for (int i = 0; i < kSamples; ++i) fy[i] = force_at(i);
    size_t dims[2] = {static_cast<size_t>(kSamples), 1};
    matvar_t* var = Mat_VarCreate("Fy", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, fy.data(), 0);
    double rate = kRate;
    size_t one[2] = {1, 1};
    matvar_t* fs = Mat_VarCreate("fs", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &rate, 0);
    const bool written = var != nullptr && fs != nullptr &&
                         Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0 &&
                         Mat_VarWrite(mat, fs, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(var);
    Mat_VarFree(fs);
    Mat_Close(mat);
    return written;
}
#endif

#ifdef FORCEPSD_WITH_SNDFILE
// 32-bit float WAV at 256 samples/s holding force / full_scale.
bool write_float_wav(const std::string& path, double full_scale, int frames = kSamples) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> samples(frames);
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<float>(force_at(i) / full_scale);
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    return written;
}
#endif

const std::vector<std::string> kSettings = {"--fmin",  "5",  "--fmax",        "100", "--q",
                                            "10",      "--b", "4",            "--trials",
                                            "60",      "--breakpoints", "4", "--duration", "8"};

std::vector<std::string> with_settings(std::vector<std::string> args) {
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    return args;
}

// The result files of a run, summary.json (which names the input) aside.
std::map<std::string, std::string> results_of(e2e::RunResult r) {
    r.files.erase("summary.json");
    for (auto it = r.files.begin(); it != r.files.end();) {
        const bool fixture = it->first.rfind("in.", 0) == 0;
        it = fixture ? r.files.erase(it) : std::next(it);
    }
    return r.files;
}

TEST(MeasuredData, TheSameSamplesInEveryFormatGiveTheSameResultFiles) {
    const e2e::RunResult reference =
        e2e::run_forcepsd(with_settings({"in.txt"}), "", {{"in.txt", two_column_text()}});
    ASSERT_EQ(reference.status, 0) << reference.out;
    const std::map<std::string, std::string> expected = results_of(reference);
    ASSERT_TRUE(expected.count("best.psd"));
    // The measured PSD, too, is the same from every format.
    if (welch_fft_available()) {
        ASSERT_TRUE(expected.count("measured_psd.txt"));
    }

    struct Case {
        std::string what;
        std::string file;
        std::string content;  // written by the test; "" when a library writes it below
        std::vector<std::string> options;
    };
    std::vector<Case> cases = {
        {"CSV, comma", "in.csv", three_channel_csv(false), {"--channel", "Fy [N]"}},
        {"CSV, semicolon and decimal comma", "in.csv", three_channel_csv(true), {"--channel", "3"}},
        {"universal file, ASCII", "in.unv", universal_ascii(), {}},
        {"universal file, binary 58b", "in.unv", universal_binary(), {"--channel", "1"}},
        {"MATLAB v5", "in.mat", "", {"--channel", "Fy", "--sample-rate-variable", "fs"}},
        {"MATLAB v7.3", "in.mat", "", {"--channel", "Fy", "--sample-rate", "256"}},
        {"32-bit float WAV", "in.wav", "", {"--scale", "256"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = e2e::make_temp_dir();
        const std::string path = dir + "/" + c.file;
        bool have_file = true;
        if (!c.content.empty()) {
            e2e::write_file(path, c.content);
        } else if (c.what == "MATLAB v5" || c.what == "MATLAB v7.3") {
#ifdef FORCEPSD_WITH_MATIO
            have_file = write_mat(path, c.what == "MATLAB v5" ? MAT_FT_MAT5 : MAT_FT_MAT73);
#else
            have_file = false;
#endif
        } else {
#ifdef FORCEPSD_WITH_SNDFILE
            have_file = write_float_wav(path, 256.0);
#else
            have_file = false;
#endif
        }
        if (!have_file) {
            e2e::remove_tree(dir);
            std::printf("[ SKIPPED  ] %s: this build cannot write it\n", c.what.c_str());
            continue;
        }
        std::vector<std::string> args = with_settings({c.file});
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
        e2e::remove_tree(dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(results_of(r) == expected) << "result files differ";
    }
}

// --scale multiplies the samples as read, whatever the format and reader:
// the history scaled by 1000 (kN data read as N) has 1000 times the peak and
// rms of the unscaled run, the same crest factor and kurtosis, and a PSD 1e6
// times higher at the same breakpoints; summary.json records the scale.  The
// job key does what the option does.
TEST(MeasuredData, ScaleMultipliesTheSamplesOfEveryFormat) {
    struct Case {
        std::string what;
        std::string file;
        std::string content;  // "" for the MATLAB file written below
        std::vector<std::string> options;
        std::vector<std::string> scale;  // what scales it by 1000
    };
    const std::vector<std::string> option = {"--scale", "1000"};
    const std::vector<Case> cases = {
        {"text columns", "in.txt", two_column_text(), {}, option},
        {"CSV, semicolon and decimal comma", "in.csv", three_channel_csv(true), {"--channel", "3"}, {"--scale=1000"}},
        {"universal file, ASCII", "in.unv", universal_ascii(), {}, option},
        {"MATLAB v5", "in.mat", "", {"--channel", "Fy", "--sample-rate-variable", "fs"}, option},
        {"job key", "in.txt", two_column_text(), {}, {"--job", "job.toml"}},
        // A mission's text history goes to the two-column reader.
        {"mission event", "m.txt", "# forcepsd mission\n1 in.txt\n", {}, option},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = e2e::make_temp_dir();
        bool have_file = true;
        if (!c.content.empty()) {
            e2e::write_file(dir + "/" + c.file, c.content);
        } else {
#ifdef FORCEPSD_WITH_MATIO
            have_file = write_mat(dir + "/" + c.file, MAT_FT_MAT5);
#else
            have_file = false;
#endif
        }
        if (!have_file) {
            e2e::remove_tree(dir);
            std::printf("[ SKIPPED  ] %s: this build cannot write it\n", c.what.c_str());
            continue;
        }
        e2e::write_file(dir + "/job.toml", "scale = 1000\n");
        if (c.file != "in.txt") e2e::write_file(dir + "/in.txt", two_column_text());
        std::vector<std::string> args = with_settings({c.file});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const e2e::RunResult plain = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
        const std::string plain_summary = e2e::read_file(dir + "/summary.json");
        args.insert(args.end(), c.scale.begin(), c.scale.end());
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
        const std::string scaled_summary = e2e::read_file(dir + "/summary.json");
        e2e::remove_tree(dir);
        ASSERT_EQ(plain.status, 0) << plain.out;
        ASSERT_EQ(r.status, 0) << r.out;
        const nlohmann::json summary = nlohmann::json::parse(scaled_summary);
        const nlohmann::json unscaled_summary = nlohmann::json::parse(plain_summary);
        // A mission's input is the list of its events.
        const nlohmann::json& scaled = summary["input"].is_array() ? summary["input"][0] : summary["input"];
        const nlohmann::json& unscaled =
            unscaled_summary["input"].is_array() ? unscaled_summary["input"][0] : unscaled_summary["input"];
        EXPECT_EQ(unscaled["scale"], 1.0);
        EXPECT_EQ(scaled["scale"], 1000.0);
        EXPECT_NE(r.out.find("crest factor="), std::string::npos) << "the history report: " << r.out;
        EXPECT_EQ(scaled["peak"].get<double>(), 1000.0 * unscaled["peak"].get<double>());
        EXPECT_NEAR(scaled["rms"].get<double>() / unscaled["rms"].get<double>(), 1000.0, 1e-9);
        EXPECT_NEAR(scaled["crest_factor"].get<double>(), unscaled["crest_factor"].get<double>(), 1e-12);
        EXPECT_NEAR(scaled["kurtosis"].get<double>(), unscaled["kurtosis"].get<double>(), 1e-12);
        const nlohmann::json& points = summary["breakpoints"];
        const nlohmann::json& reference_points = unscaled_summary["breakpoints"];
        ASSERT_EQ(points.size(), reference_points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_EQ(points[k][0], reference_points[k][0]) << "breakpoint " << k;
            EXPECT_NEAR(points[k][1].get<double>() / reference_points[k][1].get<double>(), 1e6, 1e6 * 1e-6)
                << "breakpoint " << k;
        }
    }
}

// A sound file read without a scale draws one warning that its full scale
// was taken as 1, and reads as fractions of full scale; with a scale, none.
TEST(MeasuredData, ASoundFileWithoutAScaleSaysFullScaleWasTakenAsOne) {
#ifdef FORCEPSD_WITH_SNDFILE
    const e2e::RunResult reference =
        e2e::run_forcepsd(with_settings({"in.txt"}), "", {{"in.txt", two_column_text()}});
    ASSERT_EQ(reference.status, 0) << reference.out;
    const std::string note = "forcepsd: warning: in.wav: full scale was taken as 1, as no scale was given";
    for (const bool scale_given : {false, true}) {
        SCOPED_TRACE(scale_given ? "--scale 1" : "no scale");
        const std::string dir = e2e::make_temp_dir();
        ASSERT_TRUE(write_float_wav(dir + "/in.wav", 1.0));
        std::vector<std::string> args = with_settings({"in.wav"});
        if (scale_given) args.insert(args.end(), {"--scale", "1"});
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
        e2e::remove_tree(dir);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::size_t first = r.out.find(note);
        if (scale_given) {
            EXPECT_EQ(first, std::string::npos) << r.out;
        } else {
            ASSERT_NE(first, std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(note, first + 1), std::string::npos) << "said twice: " << r.out;
        }
        EXPECT_TRUE(results_of(r) == results_of(reference)) << "result files differ";
    }
#else
    std::printf("[ SKIPPED  ] this build reads no sound file\n");
#endif
}

// The dialogue reads a binary file's first force channel and names it in
// the history report; its result files are those of the scripted run.
TEST(MeasuredData, TheDialogueReadsTheFirstChannelOfABinaryFile) {
    const e2e::RunResult reference =
        e2e::run_forcepsd(with_settings({"in.txt"}), "", {{"in.txt", two_column_text()}});
    ASSERT_EQ(reference.status, 0) << reference.out;
    const std::string answers = "2\nin.unv\n5\n100\n1\n10\n1\n4\n60\n4\n2\n2\n2\n8\n";
    e2e::RunResult r = e2e::run_forcepsd({}, answers, {{"in.unv", universal_binary()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("in.unv, universal file 58b file: channel \"Fy\" (N), 2048 samples"),
              std::string::npos)
        << r.out;
    // The dialogue writes no measured PSD.
    std::map<std::string, std::string> expected = results_of(reference);
    expected.erase("measured_psd.txt");
    EXPECT_TRUE(results_of(r) == expected);
}

// The lines of a console that begin with "forcepsd: " (the merged standard
// error's warnings and errors).
std::vector<std::string> program_lines(const std::string& console) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < console.size()) {
        std::size_t end = console.find('\n', start);
        if (end == std::string::npos) end = console.size();
        const std::string line = console.substr(start, end - start);
        if (line.rfind("forcepsd: ", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// --channel all writes one folder per channel whose files are those of a
// run of that channel alone, and a summary.json listing the channels; each
// warning of a channel's run is the one its run alone gives, after
// "channel NAME: ", and no warning goes without its channel.
TEST(MeasuredData, ChannelAllWritesOneFolderPerChannel) {
    const std::map<std::string, std::string> fixtures = {{"in.csv", three_channel_csv(false)}};
    const std::string dir = e2e::make_temp_dir();
    e2e::write_file(dir + "/in.csv", three_channel_csv(false));
    std::vector<std::string> args = with_settings({"in.csv", "--channel", "all", "--output-dir", "out"});
    e2e::RunResult all = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
    ASSERT_EQ(all.status, 0) << all.out;
    const std::set<std::string> folders = e2e::list_dir(dir + "/out");
    EXPECT_EQ(folders, (std::set<std::string>{"Fx__N_", "Fy__N_", "Fz__N_", "summary.json"}));
    nlohmann::json summary = nlohmann::json::parse(e2e::read_file(dir + "/out/summary.json"));
    ASSERT_EQ(summary["channels"].size(), 3u);
    for (int c = 0; c < 3; ++c) {
        const std::string name = summary["channels"][c]["channel"];
        const std::string folder = dir + "/out/" + summary["channels"][c]["folder"].get<std::string>();
        SCOPED_TRACE(name);
        const std::string alone_dir = e2e::make_temp_dir();
        e2e::write_file(alone_dir + "/in.csv", fixtures.at("in.csv"));
        e2e::RunResult alone =
            e2e::run_in(alone_dir, FORCEPSD_BIN, with_settings({"in.csv", "--channel", name}), "", 120, true);
        e2e::remove_tree(alone_dir);
        ASSERT_EQ(alone.status, 0) << alone.out;
        std::map<std::string, std::string> expected = results_of(alone);
        for (const auto& file : expected) {
            EXPECT_TRUE(e2e::read_file(folder + "/" + file.first) == file.second) << file.first;
        }
        EXPECT_EQ(e2e::list_dir(folder).size(), expected.size() + 1);  // and its summary.json
        EXPECT_EQ(summary["channels"][c]["breakpoints"].size(), 4u);
        const std::vector<std::string> warnings = program_lines(alone.out);
        ASSERT_FALSE(warnings.empty()) << "the settings give each channel a warning";
        for (const std::string& warning : warnings) {
            const std::string labelled = "forcepsd: channel " + name + ": " + warning.substr(10);
            EXPECT_NE(all.out.find(labelled + "\n"), std::string::npos) << labelled << "\n" << all.out;
        }
    }
    for (const std::string& line : program_lines(all.out)) {
        EXPECT_EQ(line.rfind("forcepsd: channel F", 0), 0u) << line;
    }
    e2e::remove_tree(dir);
}

// ---- Bad files --------------------------------------------------------------------

TEST(MeasuredData, BadFilesAreRefusedWithThePlaceOfTheFault) {
    std::string bad_cell = three_channel_csv(false);
    bad_cell.replace(bad_cell.find('\n', bad_cell.find('\n', 200) + 1) + 1, 0, "0.0390625,1,abc,2\n");
    std::string descending = "Time,F\n0,1\n0.01,2\n0.005,3\n0.02,4\n";
    struct Case {
        std::string what;
        std::string file;
        std::string content;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"unknown column", "in.csv", three_channel_csv(false), {"--channel", "Fq"},
         "in.csv: no column \"Fq\""},
        {"non-numeric cell", "in.csv", bad_cell, {"--channel", "Fy [N]"},
         "in.csv, line 7, column 3: \"abc\" is not a number"},
        {"time decreases", "in.csv", descending, {"--channel", "F"}, "in.csv, line 4"},
        {"universal file of another function type", "in.unv", universal_ascii(4), {},
         "in.unv, record 1"},
        {"truncated 58b record", "in.unv", universal_binary().substr(0, 3000), {},
         "in.unv, record 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = e2e::make_temp_dir();
        e2e::write_file(dir + "/" + c.file, c.content);
        std::vector<std::string> args = with_settings({c.file});
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 60, true);
        e2e::remove_tree(dir);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("forcepsd: " + c.message), std::string::npos) << r.out;
        EXPECT_TRUE(r.files.empty());
    }
#ifdef FORCEPSD_WITH_SNDFILE
    {
        SCOPED_TRACE("truncated WAV");
        const std::string dir = e2e::make_temp_dir();
        ASSERT_TRUE(write_float_wav(dir + "/in.wav", 256.0));
        const std::string whole = e2e::read_file(dir + "/in.wav");
        e2e::write_file(dir + "/in.wav", whole.substr(0, whole.size() / 2));
        e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, with_settings({"in.wav"}), "", 60, true);
        e2e::remove_tree(dir);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("forcepsd: in.wav: truncated"), std::string::npos) << r.out;
        EXPECT_TRUE(r.files.empty());
    }
#endif
}

}  // namespace
