// Tests of the force time-history reader: the header test, the conversion of
// data lines (checked against sscanf itself), and whole files read by
// header_read in a child process, so that its exits, its console output and
// its answers on standard input can be observed.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"

namespace {

// ---- Header test ------------------------------------------------------------

struct LineCase {
    const char* line;
    int is_header;
};

TEST(LineTest, ClassifiesByTheFourRules) {
    const LineCase cases[] = {
        // data lines
        {"0.001, -2.5\n", 0},
        {"  1.0e+05 2.0\r\n", 0},
        {"1.0E-05, 2.0\n", 0},
        {"1.5 2.5 3.5 : \"'\" [] {} ~ | \\ _\n", 0},  // punctuation outside the rules
        {"1e5 2e+3\n", 0},                      // one signed exponent is enough
        {"-.5,+7\n", 0},
        {"\t3\t4\n", 0},
        // rule 1: an e/E without any signed exponent
        {"1.0e5 2.0\n", 1},
        {"1.0E05, 2\n", 1},
        {"1e 2\n", 1},
        {"1e5 +2e\n", 1},                       // "+" before the e does not count
        // rule 2: any other letter
        {"Time (sec), Force (lbf)\n", 1},
        {"1 2 x\n", 1},
        {"0x1p3 1\n", 1},
        {"inf 1\n", 1},
        {"nan, 2\n", 1},
        // rule 3: specials
        {"1 2 !\n", 1},
        {"# 1 2\n", 1},
        {"1;2\n", 1},
        {"1/2 3\n", 1},
        {"(1) 2\n", 1},
        {"1 = 2\n", 1},
        // rule 4: no digit
        {"\n", 1},
        {"\r\n", 1},
        {"   \t \n", 1},
        {"", 1},
        {"-.,+\n", 1},
        {"e+\n", 1},
    };
    FDS fds;
    for (const LineCase& c : cases) {
        int flag = -1;
        fds.line_test(flag, c.line);
        EXPECT_EQ(flag, c.is_header) << "line: [" << c.line << "]";
    }
}

// ---- Conversion of data lines ---------------------------------------------------

// What sscanf leaves in the two fields, starting from the same previous values.
void fields_by_sscanf(const char* line, double& time, float& force) {
    if (std::strchr(line, ',')) {
        std::sscanf(line, "%lf, %f", &time, &force);
    } else {
        std::sscanf(line, "%lf %f", &time, &force);
    }
}

// Bitwise equality, so that -0.0 against 0.0 and NaN payloads count too.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Converts the line from the previous values (7, 9) both ways and compares.
void expect_same_as_sscanf(const std::string& line) {
    double t_ref = 7.0, t = 7.0;
    float f_ref = 9.0f, f = 9.0f;
    fields_by_sscanf(line.c_str(), t_ref, f_ref);
    FDS::data_line_fields(line.c_str(), t, f);
    EXPECT_TRUE(same_bits(t, t_ref)) << "time of [" << line << "]: " << t << " vs " << t_ref;
    EXPECT_TRUE(same_bits(f, f_ref)) << "force of [" << line << "]: " << f << " vs " << f_ref;
}

struct FieldCase {
    const char* line;
    double time;
    float force;
};

TEST(DataLineFields, SeparatorsAndPartialConversions) {
    // Previous values are 7 and 9; a field that does not convert keeps them.
    const FieldCase cases[] = {
        {"0.001, -2.5\n", 0.001, -2.5f},
        {"0.001,-2.5\n", 0.001, -2.5f},
        {"0.001 -2.5\n", 0.001, -2.5f},
        {"0.001\t-2.5\n", 0.001, -2.5f},
        {"0.001 ,-2.5\n", 0.001, 9.0f},        // blank before the comma: force fails
        {"  0.001,\t -2.5 , 4\r\n", 0.001, -2.5f},
        {"1 2 3\n", 1.0, 2.0f},                // third column ignored
        {"5\n", 5.0, 9.0f},
        {"-, 4\n", 7.0, 9.0f},                 // time fails: nothing converts
        {"1.5:2\n", 1.5, 9.0f},
        {"1 2, 3\n", 1.0, 9.0f},               // comma form, comma not after the time
        {"1e+400 1e+39\n", HUGE_VAL, HUGE_VALF},
    };
    for (const FieldCase& c : cases) {
        double t = 7.0;
        float f = 9.0f;
        FDS::data_line_fields(c.line, t, f);
        EXPECT_EQ(t, c.time) << c.line;
        EXPECT_EQ(f, c.force) << c.line;
    }
}

TEST(DataLineFields, AgreesWithSscanfOnUnusualForms) {
    const char* lines[] = {
        "+1 +2", "-0 -0", "-0.0, -0.0", ".5 .25", "5. 3.", ". 1", "1 .", "+ 1", "1 -",
        "+-1 2", "1 --2", "1.2.3 4", "1 2.3.4", "1e+ 2", "1 2e-", "1E+5 2E-5",
        "1e5 2e+3", "1e+5 2e5", "1e+0005 -2.5E-0003", "1e+22 1e-22", "1e+23 1e-23",
        "1e+308 3.4028235e+38", "1e+309 3.4028236e+38", "1e-320 1e-46", "1e-400 1e-50",
        "0e+99999 0e-99999", "123456789012345678901234567890 1",
        "0.10000000000000000000000000001 0.1",
        "9007199254740993 16777217", "9007199254740992 16777216",
        "0 0.5000000298023224", "0 0.5000000298023223",  // near a float midpoint
        "0 16777217.0", "0 33554435", "0 1.00000005960464477539",
        "1 0.1", "1 0.2", "1 0.3", "1 1.17549435e-38", "1 1.4e-45",
        "1\v2", "1\f2", "\r1 2", "1,\r2", "1, ,2", "1,,2", "1, -2\xc3\xa9", "1 2\xff",
        "000000000000000000000000001.5 0000000000000000000002.5",
        "1.5 2.5e+", "1.5 2.5e+x",
    };
    for (const char* line : lines) expect_same_as_sscanf(line);
}

// Random plain and near-plain decimal numbers in both separator forms.
std::string random_number(std::mt19937& gen) {
    std::uniform_int_distribution<int> pick(0, 99);
    std::string s;
    int sign = pick(gen);
    if (sign < 30) s += '-';
    else if (sign < 35) s += '+';
    int int_digits = pick(gen) % 12;
    int frac_digits = pick(gen) % 22;
    for (int i = 0; i < int_digits; ++i) s += static_cast<char>('0' + pick(gen) % 10);
    if (pick(gen) < 80) s += '.';
    for (int i = 0; i < frac_digits; ++i) s += static_cast<char>('0' + pick(gen) % 10);
    if (pick(gen) < 30) {
        s += (pick(gen) < 50) ? 'e' : 'E';
        s += (pick(gen) < 50) ? '+' : '-';
        int exp_digits = 1 + pick(gen) % 3;
        for (int i = 0; i < exp_digits; ++i) s += static_cast<char>('0' + pick(gen) % 10);
    }
    return s;
}

TEST(DataLineFields, AgreesWithSscanfOnRandomDecimals) {
    std::mt19937 gen(12345);
    const char* separators[] = {", ", ",", " ", "\t", " ,", ",\t ", "  "};
    const char* endings[] = {"\n", "\r\n", "", " 3\n", ", 3\n"};
    for (int i = 0; i < 200000; ++i) {
        std::string line = (i % 4 == 0) ? " " : "";
        line += random_number(gen);
        line += separators[i % 7];
        line += random_number(gen);
        line += endings[(i / 7) % 5];
        expect_same_as_sscanf(line);
        if (HasFailure()) break;  // one report is enough
    }
}

// ---- Whole files --------------------------------------------------------------

struct ReaderRun {
    int status = -1;       // exit status; 0 when header_read returned
    std::string out;       // standard output
    long nlines = 0;
    int num_points = 0;
    double t_first = 0, t_cur = 0, dt = 0, sr = 0;
    long file_position = -1;      // of input_file after the call
    std::size_t force_count = 0;
    double force_sum = 0;         // of every sample
    std::vector<float> force;     // the first few samples
};

const std::size_t kForcesReported = 100;

std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

void write_all(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string temp_path(const char* tag) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "/tmp/forcepsd_reader_%s_XXXXXX", tag);
    int fd = mkstemp(pattern);
    close(fd);
    return pattern;
}

// Reads the history file with header_read in a child process whose standard
// input holds `answers` and whose standard output is collected.
ReaderRun run_reader_on_file(const std::string& history_path, const std::string& answers) {
    std::string in_path = temp_path("in");
    std::string out_path = temp_path("out");
    std::string summary_path = temp_path("sum");
    write_all(in_path, answers);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(in_path.c_str(), "r", stdin)) _exit(90);
        if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(91);
        FDS fds;
        fds.initialize();
        fds.input_file = std::fopen(history_path.c_str(), "rb");
        if (!fds.input_file) _exit(92);
        try {
            fds.header_read(fds.nlines, fds.dt, fds.sr);
        } catch (const forcepsd::RunError& error) {
            // As the dialogue ends such a run (no key to wait for here).
            std::fputs(error.console_text().c_str(), stdout);
            std::fflush(stdout);
            _exit(1);
        }
        std::fflush(stdout);
        double sum = 0;
        for (float v : fds.force) sum += v;
        FILE* s = std::fopen(summary_path.c_str(), "w");
        std::fprintf(s, "%ld %d %a %a %a %a %ld %zu %a\n", fds.nlines, fds.num_points,
                     fds.t_first, fds.t_cur, fds.dt, fds.sr, std::ftell(fds.input_file),
                     fds.force.size(), sum);
        for (std::size_t k = 0; k < fds.force.size() && k < kForcesReported; ++k) {
            std::fprintf(s, "%a\n", static_cast<double>(fds.force[k]));
        }
        std::fclose(s);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ReaderRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_all(out_path);
    if (r.status == 0) {
        FILE* s = std::fopen(summary_path.c_str(), "r");
        if (std::fscanf(s, "%ld %d %la %la %la %la %ld %zu %la", &r.nlines, &r.num_points,
                        &r.t_first, &r.t_cur, &r.dt, &r.sr, &r.file_position,
                        &r.force_count, &r.force_sum) != 9) {
            r.status = -2;
        }
        double v;
        while (std::fscanf(s, "%la", &v) == 1) r.force.push_back(static_cast<float>(v));
        std::fclose(s);
    }
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(summary_path.c_str());
    return r;
}

ReaderRun run_reader(const std::string& history, const std::string& answers = "") {
    std::string path = temp_path("hist");
    write_all(path, history);
    ReaderRun r = run_reader_on_file(path, answers);
    std::remove(path.c_str());
    return r;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(HeaderRead, SkipsHeaderLinesAnywhereAndKeepsCarriageReturns) {
    const std::string history =
        "Time (sec), Force (lbf)\r\n"
        "0.000, 1.5\r\n"
        "\r\n"
        "0.001, -2.5\r\n"
        "# comment 1 2\r\n"
        "0.002, 4.25\r\n"
        "0.003, 3\r\n"
        "end\r\n";
    ReaderRun r = run_reader(history);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string expected =
        "\nH: Time (sec), Force (lbf)\r\n H: \r\n H: # comment 1 2\r\n H: end\r\n "
        "\n Time span:          0 to      0.003 sec \n"
        "\n dtmin=       0.001 sec\t   "
        "\n dt   =       0.001 sec\t   "
        "\n dtmax=       0.001 sec\t \n"
        "\n srmin=        1000 samples/sec\t   "
        "\n sr   =        1000 samples/sec\t   "
        "\n srmax=        1000 samples/sec\t \n"
        "\n ymax=    4.25 \n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.nlines, 4);
    EXPECT_EQ(r.num_points, 4);
    EXPECT_EQ(r.force, (std::vector<float>{1.5f, -2.5f, 4.25f, 3.0f}));
    EXPECT_EQ(r.t_first, 0.0);
    EXPECT_EQ(r.t_cur, 0.003);
    EXPECT_DOUBLE_EQ(r.dt, 0.001);
    EXPECT_DOUBLE_EQ(r.sr, 1000.0);
    EXPECT_EQ(r.file_position, 0);  // rewound and still open
}

TEST(HeaderRead, MeanStepWithinOnePercentAndAllNegativeForces) {
    // Steps 0.0100, 0.0101, 0.0100: within 1% of each other, so no dialogue;
    // dt is the mean step over the span, not the first one.
    ReaderRun r = run_reader("0 -1\n0.01 -2\n0.0201 -3\n0.0301 -4\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_DOUBLE_EQ(r.dt, 0.0301 / 3);
    EXPECT_DOUBLE_EQ(r.sr, 3 / 0.0301);
    EXPECT_TRUE(contains(r.out, "\n ymax=       0 \n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Time Step Warning"));
}

TEST(HeaderRead, FieldsKeepThePreviousLineValues) {
    // First data line: the time does not convert, so both fields take 0.
    // "0.2 ,7" converts the time only; the 304-character line is read as
    // two lines of 299 and 5 characters, neither of which has a force.
    const std::string long_line = std::string(295, ' ') + "0.5 7.25\n";
    const std::string history = "-, 4\n0.1, 2\n0.2 ,7\n" + long_line + "8 3\n";
    ReaderRun r = run_reader(history, "1\n1000\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.nlines, 6);
    EXPECT_EQ(r.force, (std::vector<float>{0.0f, 2.0f, 2.0f, 2.0f, 2.0f, 3.0f}));
    EXPECT_EQ(r.t_first, 0.0);
    EXPECT_EQ(r.t_cur, 8.0);
}

TEST(HeaderRead, LinesAreCutAsFgetsCutsThem) {
    // 298 blanks and a line feed fit the buffer as one line; 299 blanks and a
    // line feed come out as two lines.  A NUL byte ends what the line shows.
    // The last line has no line feed.
    const std::string b298(298, ' '), b299(299, ' ');
    std::string history = "0 1\n" + b298 + "\n" + b299 + "\n";
    history += std::string("1 2\0xyz\n", 8);
    history += "2 3";
    ReaderRun r = run_reader(history);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n Time span")),
              "\nH: " + b298 + "\n H: " + b299 + " H: \n ");
    EXPECT_EQ(r.nlines, 3);
    EXPECT_EQ(r.force, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(r.t_cur, 2.0);
}

TEST(HeaderRead, LargeFileWithLinesOfEveryLength) {
    // About 3 MB of data lines of varying length (leading blanks, a third
    // column of varying width), so that lines straddle every read boundary.
    const long kCount = 120000;
    std::string history = "Time, Force\n";
    double expected_sum = 0;
    for (long i = 0; i < kCount; ++i) {
        char line[200];
        float force = static_cast<float>(i % 1000) * 0.25f - 100.0f;
        expected_sum += force;
        std::snprintf(line, sizeof line, "%*s%ld.5, %.2f,%*d\n", static_cast<int>(i % 37), "",
                      i, static_cast<double>(force), static_cast<int>(i % 101), 7);
        history += line;
    }
    ReaderRun r = run_reader(history);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.nlines, kCount);
    EXPECT_EQ(r.force_count, static_cast<std::size_t>(kCount));
    EXPECT_EQ(r.force_sum, expected_sum);
    EXPECT_EQ(r.t_first, 0.5);
    EXPECT_EQ(r.t_cur, kCount - 0.5);
    EXPECT_EQ(r.dt, 1.0);
}

struct DialogueCase {
    const char* name;
    const char* answers;
    int status;
    std::vector<std::string> texts;   // each must appear in the output
    double sr;                        // when the run goes on
};

TEST(HeaderRead, TimeStepDialogue) {
    // Steps 0.001 and 0.002: more than 1% apart.
    const std::string history = "0 1\n0.001 2\n0.003 3\n";
    const std::string warning =
        "\n *** Time Step Warning ***   \n"
        "\n dtmax =    0.002   dtmin =    0.001 \n"
        "\n The time step must be constant. \n"
        "\n Enter new sample rate?  1=yes  2=no \n";
    const std::string goes_on =
        "\n\n Assume constant sample rate. Enter sample rate (samples/sec) \n"
        "\n\n sr   =        2000 samples/sec\t   "
        "\n Nyquist Freq = 1000.000000 Hz \n"
        "\n dt   =      0.0005 sec\t   \n";
    const DialogueCase cases[] = {
        {"yes and 2000", "1\n2000\n", 0, {warning + goes_on}, 2000.0},
        {"words and bad rates re-asked", "yes 1\n2kHz -5 0 inf 2000\n", 0,
         {"\n Error: a whole number was expected, not \"yes\". \n",
          "\n Error: a number was expected, not \"2kHz\". \n",
          "\n Error: the sample rate must be a finite number above 0. \n", goes_on},
         2000.0},
        {"no", "2\n", 1, {warning + "\n Press any key to exit \n"}, 0},
        {"no input at all", "", 1, {warning, "\n Error: the input ended while an answer was expected. \n"}, 0},
        {"no rate", "1\n", 1, {"the input ended"}, 0},
    };
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun r = run_reader(history, c.answers);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& text : c.texts) {
            EXPECT_TRUE(contains(r.out, text)) << "missing [" << text << "] in\n" << r.out;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.sr, c.sr);
            EXPECT_EQ(r.dt, 1.0 / c.sr);
            EXPECT_EQ(r.t_first, 0.0);  // the span stays as read
            EXPECT_EQ(r.t_cur, 0.003);
        }
    }
}

TEST(HeaderRead, EqualTimesAreAcceptedAndStartTheDialogue) {
    ReaderRun r = run_reader("0 1\n0.001 2\n0.001 3\n0.002 4\n", "1\n1000\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n dtmin=           0 sec\t   ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n srmax=         inf samples/sec\t \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "*** Time Step Warning ***"));
    EXPECT_EQ(r.sr, 1000.0);
}

TEST(HeaderRead, DescendingTimeEndsTheRun) {
    ReaderRun r = run_reader("t, f\n0, 1\n0.001, 2\nx\n0.0005, 3\r\n0.002, 4\n", "k");
    EXPECT_EQ(r.status, 1);
    const std::string expected_end =
        "\n Error: time values must ascend. \n"
        "\n 0.0005, 3\r\n \n"
        "\n t=5.0000000e-04 \t tb=1.0000000e-03 \n"
        "\n Press any key to exit  \n";
    ASSERT_GE(r.out.size(), expected_end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected_end.size()), expected_end) << r.out;
}

TEST(HeaderRead, FewerThanTwoDataLinesEndTheRun) {
    const char* histories[] = {"", "Time, Force\n\n", "Time, Force\n0.5, 1\n"};
    for (const char* history : histories) {
        ReaderRun r = run_reader(history);
        EXPECT_EQ(r.status, 1) << history;
        EXPECT_TRUE(contains(r.out, "needs at least two data lines")) << r.out;
        EXPECT_TRUE(contains(r.out, "\n Press any key to exit  \n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Time span")) << r.out;
    }
}

// Numbers with decimal commas, between blanks or quoted between commas, end
// the run at the first data line, named; a comma between time and force,
// with or without blanks, is read as ever.
TEST(HeaderRead, DecimalCommasEndTheRunAndCommaSeparatedPairsAreRead) {
    const struct {
        const char* history;
        const char* says;  // "" for a history that is read
    } cases[] = {
        {"t f\n0,0000 12,5\n0,0005 13,5\n", "line 2: \"0,0000\" has a decimal comma where the delimiter is a comma"},
        {"\"0,0005\", \"-1,5e+1\"\n\"0,0010\",\"2\"\n", "line 1: \"0,0005\" has a decimal comma"},
        {"0 1,5\n0,001 2\n", "line 1: \"1,5\" has a decimal comma"},
        {"0, 1.5\n0.001, 2.5\n0.002, 3\n", ""},
        {"0,1\n1,2\n2,3\n", ""},
        {"0.0,1.5 \n1.0,2.5\n", ""},
    };
    for (const auto& c : cases) {
        ReaderRun r = run_reader(c.history, "1\n1000\n");
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << c.history << r.out;
            EXPECT_FALSE(contains(r.out, "decimal comma")) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << c.history;
            EXPECT_TRUE(contains(r.out, std::string("\n Error: ") + c.says)) << r.out;
            EXPECT_FALSE(contains(r.out, "Time span")) << r.out;
        }
    }
}

TEST(HeaderRead, StopsAtFortyMillionDataLines) {
    // 40,000,000 equal times, then a line that would break the time order if
    // it were read.  Equal times keep the step statistics at 0 and skip the
    // dialogue.
    const long kLimit = 40000000;
    // The file takes 160 MB; a machine whose /tmp cannot hold it with room to
    // spare cannot run this check.
    struct statvfs tmp_fs;
    if (statvfs("/tmp", &tmp_fs) == 0 &&
        static_cast<double>(tmp_fs.f_bavail) * tmp_fs.f_frsize < 1e9) {
        GTEST_SKIP() << "less than 1 GB free in /tmp for a 160 MB history";
    }
    std::string path = temp_path("big");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("Time Force\n", f);
        std::string block;
        for (int i = 0; i < 100000; ++i) block += "1 2\n";
        for (long written = 0; written < kLimit; written += 100000) {
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fputs("0 5\n", f);
        std::fclose(f);
    }
    ReaderRun r = run_reader_on_file(path, "");
    std::remove(path.c_str());
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.nlines, kLimit);
    EXPECT_EQ(r.num_points, kLimit);
    EXPECT_EQ(r.force_count, static_cast<std::size_t>(kLimit));
    EXPECT_EQ(count_of(r.out, "\n\n ** warning:  maximum line number reached. ** \n"), 1u);
    EXPECT_EQ(r.file_position, 0);
}

// ---- The reader inside a whole run ----------------------------------------------

// A history whose steps alternate between 0.6 ms and 0.5 ms.
std::string uneven_history() {
    std::string history = "Time (sec), Force (N)\n";
    double t = 0.0;
    for (int i = 0; i < 400; ++i) {
        t += (i % 2) ? 0.0005 : 0.0006;
        char line[64];
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t,
                      30.0 * std::sin(0.3 * i) + 5.0 * std::sin(0.05 * i));
        history += line;
    }
    return history;
}

// Units, file, 10 to 200 Hz, one Q of 10, one exponent of 4.
const char* const kAnswersBeforeReading = "2\nh.txt\n10\n200\n1\n10\n1\n4\n";

TEST(HeaderReadRun, TypedSampleRateCarriesTheRunOn) {
    std::string answers = kAnswersBeforeReading;
    answers += "1\n2000\n";              // new sample rate
    answers += "5\n4\n2\n2\n2\n1.0\nk";  // search settings, key
    e2e::RunResult r = e2e::run_forcepsd({}, answers, {{"h.txt", uneven_history()}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "\n Nyquist Freq = 1000.000000 Hz \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n t1=   0.0006 sec  dt=  0.0005 sec\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "number of input points = 400 ")) << r.out;
    EXPECT_EQ(r.files.count("best.psd"), 1u);
}

TEST(HeaderReadRun, RefusingANewSampleRateEndsTheRun) {
    std::string answers = kAnswersBeforeReading;
    answers += "2\nk";
    e2e::RunResult r = e2e::run_forcepsd({}, answers, {{"h.txt", uneven_history()}});
    EXPECT_EQ(r.status, 1);
    const std::string end = "\n Enter new sample rate?  1=yes  2=no \n\n Press any key to exit \n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
    EXPECT_TRUE(r.files.empty());
}

}  // namespace
