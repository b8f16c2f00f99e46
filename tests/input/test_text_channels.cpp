// Tests of the reader of text exports with several columns: layouts
// (delimiters, headers, units, decimal commas), the choice of channel and
// time column, conversions checked against strtod bit for bit, files larger
// than a block, and the one-line errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "measured_data.h"
#include "text_channels.h"

namespace {

// Each test writes its files into a fresh temporary folder.
class TextChannels : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array and not a
    // pointer to a literal. A failed ASSERT leaves SetUp at once, with dir_ still empty.
    void SetUp() override {
        char pattern[] = "/tmp/forcepsd_text_channels_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // rmdir removes only an empty folder, hence the files go first. A test that creates a file
    // without write() would leave the folder behind. A name written several times is listed
    // several times; the later removals fail and their results are ignored.
    void TearDown() override {
        for (const std::string& path : written_) std::remove(path.c_str());
        rmdir(dir_.c_str());
    }

    // Returns the full path, which the error tests also need as the start of the expected message.
    // Writing the same name again replaces the file. Binary mode keeps "\r\n" and the byte-order
    // mark as given.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // ASSERT_NE would not compile here, since it returns without a value and this function
        // returns a string; hence EXPECT_NE and a separate test of the pointer.
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        written_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> written_;
};

// An empty channel or time column leaves the choice to the reader: the tests below expect column 1
// as the time and the first other column as the force. The time column "none" needs a sample rate
// above 0.
ChannelRequest request(const std::string& channel, const std::string& time_column = "",
                       double sample_rate = 0.0) {
    ChannelRequest r;
    r.channel = channel;
    r.time_column = time_column;
    r.sample_rate = sample_rate;
    return r;
}

// The error message the reader ends with ("" and a failure if it read).
std::string error_of(const std::string& path, const ChannelRequest& r) {
    // Only RunError is caught. Any other exception passes through to GoogleTest, which reports the
    // running test as failed.
    try {
        read_text_channel(path, r);
    } catch (const forcepsd::RunError& error) {
        EXPECT_EQ(error.kind(), forcepsd::ErrorKind::input);
        return error.what();
    }
    ADD_FAILURE() << "read without error";
    return "";
}

// Comparing bytes tells -0.0 from 0.0, which == takes as equal, so a lost sign on cells such as
// "-0" shows up.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two lines of preamble stand before the names, and the data hold a blank line, a quoted number, a
// comment and a repeated time. Three data lines remain.
const char kThreeChannels[] =
    "# rig 4, run 17\n"
    "Measured 2024-03-05\n"
    "Time [s],Fx [N],Fy [N],Fz [N]\n"
    "0.000,1.5,-2.25,3e2\n"
    "\n"
    "0.001,\"1.75\",-2.5,3.1E+02\n"
    "# a comment in the data\n"
    "0.001,2,-2.75,+310\n";

TEST_F(TextChannels, CommaCsvWithHeaderAndUnits) {
    const std::string path = write("forces.csv", kThreeChannels);
    EXPECT_TRUE(text_header_names_columns(path));
    const ChannelList list = text_channels(path);
    EXPECT_EQ(list.format, "text");
    // The time column is not listed as a channel, though it still counts in column numbers: Fz is
    // the third channel but column 4.
    EXPECT_EQ(list.names, (std::vector<std::string>{"Fx [N]", "Fy [N]", "Fz [N]"}));

    const MeasuredChannel fx = read_text_channel(path, request(""));
    EXPECT_EQ(fx.format, "text");
    EXPECT_EQ(fx.name, "Fx [N]");
    EXPECT_EQ(fx.unit, "N");
    EXPECT_EQ(fx.channels_found, 3u);
    // Both lines at 0.001 are kept, so time and force stay the same length and index i means the
    // same line in both.
    EXPECT_EQ(fx.time, (std::vector<double>{0.0, 0.001, 0.001}));
    EXPECT_EQ(fx.force, (std::vector<double>{1.5, 1.75, 2.0}));

    // The same channel by full name, by name without unit, by number.
    for (const char* fz_by : {"Fz [N]", " Fz ", "4"}) {
        // Blanks around the requested name do not matter, and the forms 3e2, 3.1E+02 and +310 give
        // 300, 310 and 310.
        const MeasuredChannel fz = read_text_channel(path, request(fz_by));
        EXPECT_EQ(fz.name, "Fz [N]") << fz_by;
        EXPECT_EQ(fz.force, (std::vector<double>{300.0, 310.0, 310.0})) << fz_by;
    }
    const MeasuredChannel fy = read_text_channel(path, request("Fy", "Time [s]"));
    EXPECT_EQ(fy.force, (std::vector<double>{-2.25, -2.5, -2.75}));
    EXPECT_EQ(fy.time.size(), 3u);
}

// With semicolons between cells a comma can only be a decimal sign: "-2,5E1" is -25. A point is
// still accepted in the same column (".5"), and the carriage return must not stick to the last
// cell or to the last name.
TEST_F(TextChannels, SemicolonWithDecimalCommas) {
    const std::string path = write("komma.csv",
                                   "Zeit (s);Kraft (kN);Moment (kNm)\r\n"
                                   "0,0;1,25;7\r\n"
                                   "0,5;-2,5E1;8\r\n"
                                   "1,0;.5;9\r\n");
    const MeasuredChannel kraft = read_text_channel(path, request("Kraft"));
    EXPECT_EQ(kraft.name, "Kraft (kN)");
    EXPECT_EQ(kraft.unit, "kN");
    EXPECT_EQ(kraft.time, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(kraft.force, (std::vector<double>{1.25, -25.0, 0.5}));
}

// A tab delimiter leaves both points and commas free as decimal signs, here even mixed within one
// line. Blanks around a cell and quotes about it are dropped before conversion.
TEST_F(TextChannels, TabSeparatedWithPointsAndCommas) {
    const std::string path = write("tabs.txt",
                                   "t\tF1 [lbf]\tF2 [lbf]\n"
                                   "0.0\t 1.5 \t2,5\n"
                                   "0.1\t-1.5\t\"3,5\"\n");
    EXPECT_EQ(text_channels(path).names, (std::vector<std::string>{"F1 [lbf]", "F2 [lbf]"}));
    const MeasuredChannel f2 = read_text_channel(path, request("F2"));
    EXPECT_EQ(f2.unit, "lbf");
    EXPECT_EQ(f2.force, (std::vector<double>{2.5, 3.5}));
    // The number 2 means the second column of the file, which is F1; F2 is column 3.
    EXPECT_EQ(read_text_channel(path, request("2")).force, (std::vector<double>{1.5, -1.5}));
}

// Leading blanks do not open an empty first column. Without a header the names are made from file
// column numbers, so they begin at "column 2", after the time.
TEST_F(TextChannels, BlankSeparatedWithoutHeader) {
    const std::string path = write("plain.txt",
                                   "  0.00   10.0  -1\n"
                                   "  0.01   11.0  -2\n"
                                   "  0.02   12.0  -3\n");
    EXPECT_FALSE(text_header_names_columns(path));
    EXPECT_EQ(text_channels(path).names, (std::vector<std::string>{"column 2", "column 3"}));
    for (const char* by : {"3", "column 3"}) {
        const MeasuredChannel c3 = read_text_channel(path, request(by));
        EXPECT_EQ(c3.name, "column 3");
        EXPECT_EQ(c3.unit, "");
        EXPECT_EQ(c3.channels_found, 2u);
        EXPECT_EQ(c3.force, (std::vector<double>{-1.0, -2.0, -3.0}));
        EXPECT_EQ(c3.time, (std::vector<double>{0.0, 0.01, 0.02}));
    }
}

// Channels named by digits (logger channel numbers) are still chosen by
// column number, so that a number always means the same column.
TEST_F(TextChannels, DigitsAreColumnNumbersOverNames) {
    const std::string path = write("numbered.csv", "t,3,7\n0,10,20\n1,11,21\n");
    // "3" is both the name of column 2 and the number of column 3. The number wins, so the channel
    // is the one named "7", with 20 and 21.
    const MeasuredChannel third = read_text_channel(path, request("3"));
    EXPECT_EQ(third.name, "7");
    EXPECT_EQ(third.force, (std::vector<double>{20.0, 21.0}));
}

TEST_F(TextChannels, NoTimeColumnWithSampleRate) {
    const std::string path = write("rate.csv", "Fx [N],Fy [N]\n1,10\n2,20\n3,30\n");
    // Without a time column the time vector stays empty, and the times follow from t_first and
    // time_step, here 0 and 1 / 2000 = 0.0005 s. Both columns then count as channels.
    const MeasuredChannel first = read_text_channel(path, request("", "none", 2000.0));
    EXPECT_EQ(first.name, "Fx [N]");  // the first column: none is the time
    EXPECT_EQ(first.force, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_TRUE(first.time.empty());
    EXPECT_EQ(first.time_step, 1.0 / 2000.0);
    EXPECT_EQ(first.t_first, 0.0);
    EXPECT_EQ(first.channels_found, 2u);
    EXPECT_EQ(read_text_channel(path, request("Fy", "none", 10.0)).force,
              (std::vector<double>{10.0, 20.0, 30.0}));
}

TEST_F(TextChannels, TimeColumnChosenByName) {
    const std::string path = write("late_time.csv", "Fx [N],Time [s]\n5,0.0\n6,0.5\n");
    // With the time in column 2 the default channel moves to column 1: it is the first column that
    // is not the time, not a fixed number.
    const MeasuredChannel fx = read_text_channel(path, request("", "Time"));
    EXPECT_EQ(fx.name, "Fx [N]");
    EXPECT_EQ(fx.force, (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(fx.time, (std::vector<double>{0.0, 0.5}));
}

// Headers: which names a file's header gives, and when it gives none.
TEST_F(TextChannels, HeaderNamesColumnsOrNot) {
    struct Case {
        const char* text;
        bool names_columns;
        std::vector<std::string> channel_names;
    };
    // A header must name as many columns as the data have: two names over three cells are dropped
    // as a whole. One empty name among others is replaced by its column number, and a trailing
    // delimiter adds no column. Single blanks are ambiguous because "Time [s] Force [N]" could be
    // four names.
    const Case cases[] = {
        {"\"Time [s]\",'Force, x [N]'\n0,1\n1,2\n", true, {"Force, x [N]"}},
        {"\xEF\xBB\xBFTime;F\r\n0;1\r\n", true, {"F"}},
        {"\xEF\xBB\xBF" "0,1\n1,2\n", false, {"column 2"}},  // a byte-order mark is no header
        {"Time [s]    Force [N]\n0 1\n1 2\n", true, {"Force [N]"}},  // wide gaps
        {"Time [s] Force [N]\n0 1\n1 2\n", false, {"column 2"}},     // ambiguous blanks
        {"Time,Fx,Fy,\n0,1,2,\n1,2,3,\n", true, {"Fx", "Fy"}},       // trailing delimiters
        {"Time,,Fy\n0,1,2\n", true, {"column 2", "Fy"}},
        {"Time,Fx\n0,1,2\n1,2,3\n", false, {"column 2", "column 3"}},
        {"Time,Fx\n# units: s, N\n\n,,\n0,1\n", true, {"Fx"}},
        {"Title line\nTime,Fx\n0,1\n", true, {"Fx"}},               // the last header counts
        {"0,nan\n1,2\n", false, {"column 2"}},                     // nan is no header
    };
    for (const Case& c : cases) {
        const std::string path = write("header.csv", c.text);
        EXPECT_EQ(text_header_names_columns(path), c.names_columns) << c.text;
        EXPECT_EQ(text_channels(path).names, c.channel_names) << c.text;
    }
    // A file that cannot be opened gives false here and no exception, unlike read_text_channel,
    // which ends with an error.
    EXPECT_FALSE(text_header_names_columns(dir_ + "/missing.csv"));
}

// A two-column file gives strtod's value of every time and force cell, bit
// for bit: number forms of every kind, long mantissas, exponents beyond the
// quick conversion's range, subnormals, and the ", " of today's files.
TEST_F(TextChannels, ValuesAreStrtodsBitForBit) {
    // 9007199254740993 is 2^53 + 1, which no double holds, so it tests the rounding of a tie. 1e22
    // is the largest power of ten that a double holds exactly, and 1e23 lies just beyond. 4.9e-324
    // is the smallest subnormal, and 1e-330 underflows to zero.
    std::vector<std::string> cells = {
        "1.5E3", "1.5e+03", ".5",  "5.", "-0", "+3", "-0.0e-5", "0.1", "123456789012345678",
        "9007199254740993", "9007199254740992.5", "0.12345678901234567890123",
        "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "1e-330", "1e23",
        "8.589973e9", "7.0e-10", "1e22", "1e-22", "123.456e-20", "000000000000000000000001.5"};
    // The fixed seed makes a failure repeat on the same machine. The standard fixes the engine's
    // numbers but not the distribution's, so another library may give other cells.
    std::mt19937_64 random(7);
    char text[64];
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
        // Exponents run from -30 to 30 and digits from 1 to 20. Below, digits % 12 gives 0 to 11
        // decimals; 12 digits give none, and the cell then has no decimal point.
        const int exponent = static_cast<int>(random() % 61) - 30;
        const int digits = 1 + static_cast<int>(random() % 20);
        std::snprintf(text, sizeof text, "%.*e", digits, mantissa * std::pow(10.0, exponent));
        cells.push_back(text);
        std::snprintf(text, sizeof text, "%.*f", digits % 12, mantissa * 1000.0);
        cells.push_back(text);
    }
    std::string file = "Time (sec), Force (N)\n";
    std::vector<std::string> times;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Steps of 0.0005 print exactly with six decimals, so the times rise on every line and the
        // reader's order check passes. The printed text is kept because strtod must see the same
        // characters as the reader.
        std::snprintf(text, sizeof text, "%.6f", 0.0005 * static_cast<double>(i));
        times.push_back(text);
        file += times.back() + ", " + cells[i] + "\n";
    }
    const std::string path = write("two_columns.txt", file);
    EXPECT_TRUE(text_header_names_columns(path));
    const MeasuredChannel channel = read_text_channel(path, request("2", "1"));
    // These must be ASSERTs: the loop below indexes both vectors up to cells.size().
    ASSERT_EQ(channel.force.size(), cells.size());
    ASSERT_EQ(channel.time.size(), cells.size());
    int differing = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double force = std::strtod(cells[i].c_str(), nullptr);
        const double time = std::strtod(times[i].c_str(), nullptr);
        if (!same_bits(channel.force[i], force) || !same_bits(channel.time[i], time)) {
            if (++differing < 5) ADD_FAILURE() << "line " << i + 2 << ": " << cells[i];
        }
    }
    EXPECT_EQ(differing, 0);
}

// More lines than one block holds, lines cut at block edges, a header line
// longer than a block, and no line end after the last line.
TEST_F(TextChannels, FileLargerThanABlock) {
    std::string file = "# " + std::string(3 << 20, 'x') + "\nt,a,b\n";
    const long lines = 300000;
    for (long i = 0; i < lines; ++i) {
        // Each value follows from its line number, so a line lost, doubled or cut shows as a wrong
        // value. The growing numbers and the mixed line ends vary the line length, which moves the
        // place where a block edge cuts a line.
        file += std::to_string(i) + "," + std::to_string(i % 977) + ",-" + std::to_string(i);
        if (i + 1 < lines) file += (i % 3 == 0) ? "\r\n" : "\n";
    }
    const std::string path = write("large.csv", file);
    const MeasuredChannel b = read_text_channel(path, request("b"));
    ASSERT_EQ(b.force.size(), static_cast<std::size_t>(lines));
    // Counting gives one failure with a total instead of up to 300000 messages.
    long wrong = 0;
    for (long i = 0; i < lines; ++i) {
        if (b.time[i] != static_cast<double>(i) || b.force[i] != -static_cast<double>(i)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// Lines of empty cells (spreadsheet rows) and comments after the data are
// skipped; equal times are allowed.
TEST_F(TextChannels, EmptyRowsAndCommentsInTheData) {
    // The row ",," has more cells than the two columns and "," has exactly two; both are skipped
    // since all their cells are empty. Skipped rows must not count as data lines or as a
    // descending time.
    const std::string path = write("rows.csv", "t,F\n0,1\n,,\n  \n#x\n0,2\n1,3\n,\n");
    const MeasuredChannel f = read_text_channel(path, request(""));
    EXPECT_EQ(f.force, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(f.time, (std::vector<double>{0.0, 0.0, 1.0}));
}

TEST_F(TextChannels, ErrorsNameFileLineAndColumn) {
    const std::string header = "Time [s],Fx [N],Fy [N],Fz [N]\n0.000,1,2,3\n";
    struct Case {
        std::string text;
        ChannelRequest request;
        std::string message;  // after the path
    };
    // Only the cells a request needs are required: "0.24," passes as a short line and fails on its
    // empty column 2, while "0.001,1" fails for column 4 by its cell count. "F" matches both "F
    // [N]" and "F [kN]" once the units are left off, so it is refused. A decimal comma on the
    // first data line is reported as a clash with the delimiter, on a later line as a bad cell.
    const Case cases[] = {
        {header + "0.001,1,abc,3\n", request("Fy"), ", line 3, column 3: \"abc\" is not a number"},
        {header + "0.001,1,2,3\n0.002,nan,2,3\n", request(""),
         ", line 4, column 2: \"nan\" is not a finite number"},
        {header + "0.001,1,2,1e999\n", request("4"),
         ", line 3, column 4: \"1e999\" is not a finite number"},
        {header + "0.001,1,2,3\n0.002,1,2,0x10\n", request("Fz"),
         ", line 4, column 4: \"0x10\" is not a number"},
        {header + "0.24,\n", request(""), ", line 3, column 2: empty"},
        {header + "0.001,1\n", request("Fz"), ", line 3: 2 cells, column 4 asked for"},
        {header + "0.040,1,2,3\n0.039,1,2,3\n", request(""),
         ", line 4: time 0.039 after 0.04 (times must not decrease)"},
        {header + "0.001,1,2,3\n", request("Fq"),
         ": no column \"Fq\"; columns: 1 \"Time [s]\", 2 \"Fx [N]\", 3 \"Fy [N]\", 4 \"Fz [N]\""},
        {header + "0.001,1,2,3\n", request("7"), ": no column 7; the lines have 4 columns"},
        {header + "0.001,1,2,3\n", request("", "Zeit"),
         ": no column \"Zeit\"; columns: 1 \"Time [s]\", 2 \"Fx [N]\", 3 \"Fy [N]\", 4 \"Fz [N]\""},
        {header + "0.001,1,2,3\nend of data\n", request(""),
         ", line 4, column 1: \"end of data\" is not a number"},
        {header, request(""), ": 1 data line; at least two are needed"},
        {"Time,Fx\n# nothing measured\n", request(""), ": 0 data lines; at least two are needed"},
        {header + "0.001,1,2,3\n", request("", "none"),
         ": time column \"none\" needs a sample rate above 0"},
        {header + "0.001,1,2,3\n", request("Time"),
         ": column 1 \"Time [s]\" is the time column; choose a force column"},
        {"t,F [N],F [kN]\n0,1,2\n1,2,3\n", request("F"),
         ": 2 columns are named \"F\" (2 and 3); choose one by number"},
        {"0\n1\n", request(""), ": no column 2; the lines have 1 column"},
        // Decimal commas where the delimiter is a comma: quoted, between
        // blanks, or after data lines that had none.
        {"Time,Fz\n\"0,0000\",\"12,5\"\n\"0,0005\",\"13,5\"\n", request(""),
         ", line 2: \"0,0000\" has a decimal comma where the delimiter is a comma (decimal commas need a "
         "semicolon or tab delimiter)"},
        {"Time Fz\n0,0000 -12,5e-1\n0,0005 13\n", request(""),
         ", line 2: \"0,0000\" has a decimal comma in blank-separated columns, where a comma is taken for "
         "the delimiter (decimal commas need a semicolon or tab delimiter)"},
        {"t,F\n\"0\",\"1\"\n\"0,0005\",\"13,5\"\n", request(""),
         ", line 3, column 1: \"0,0005\" is not a number: it has a decimal comma (decimal commas need a "
         "semicolon or tab delimiter)"},
        {"t F\n0 1\n0,0005 13,5\n", request(""),
         ", line 3, column 1: \"0,0005\" is not a number: it has a decimal comma (decimal commas need a "
         "semicolon or tab delimiter)"},
    };
    for (const Case& c : cases) {
        const std::string path = write("data.csv", c.text);
        // The whole message is compared, so any change of wording in the reader must be made here
        // too.
        EXPECT_EQ(error_of(path, c.request), path + c.message) << c.text;
    }
    const std::string missing = dir_ + "/missing.csv";
    EXPECT_EQ(error_of(missing, request("")),
              missing + ": cannot open (No such file or directory)");
}

}  // namespace
