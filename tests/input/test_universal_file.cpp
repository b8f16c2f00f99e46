// Tests of the universal-file reader: dataset-58 records written by hand in
// text and in binary (both byte orders), read back bit for bit; the quirks of
// real files (CRLF, fused fields, other datasets, shared delimiters, a wrong
// byte count); the choice of a record; the format test; and the errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "measured_data.h"
#include "universal_file.h"

namespace {

std::string formatted(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// One dataset 58 as a test writes it.
struct Function {
    std::string id1 = "Fx";
    std::string id4 = "NONE";
    int function_type = 1;       // 1 time response, 4 frequency response function, ...
    int data_type = 2;           // 2 real single, 4 real double, 5 complex single
    long announced = -1;         // number of values in the data form; -1: samples.size()
    int spacing = 1;             // 1 even, 0 uneven
    double t_min = 0.0;          // s
    double dt = 1.0e-3;          // s
    std::string unit = "N";
    std::vector<double> samples;
    std::string data_form;       // the data form line as written; "": from the fields above
};

long announced_values(const Function& f) {
    return f.announced >= 0 ? f.announced : static_cast<long>(f.samples.size());
}

// The 11 header lines, in the fixed widths of the format, each ended by eol.
std::string header_lines(const Function& f, const char* eol = "\n") {
    const std::string characteristics = "%10d%5d%5d%5d %-20s %-20s";
    std::vector<std::string> lines = {
        f.id1,
        "NONE",
        "01-JAN-24 12:00:00",
        f.id4,
        "NONE",
        formatted("%5d%10d%5d%10d %-10s%10d%4d %-10s%10d%4d", f.function_type, 1, 0, 0, "NONE",
                  1, 3, "NONE", 0, 0),
        f.data_form.empty() ? formatted("%10d%10ld%10d%13.5E%13.5E%13.5E", f.data_type,
                                        announced_values(f), f.spacing, f.t_min, f.dt, 0.0)
                            : f.data_form,
        formatted(characteristics.c_str(), 17, 0, 0, 0, "Time", "s"),
        formatted(characteristics.c_str(), 13, 0, 1, 0, "Force", f.unit.c_str()),
        formatted(characteristics.c_str(), 0, 0, 0, 0, "NONE", "NONE"),
        formatted(characteristics.c_str(), 0, 0, 0, 0, "NONE", "NONE"),
    };
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

// Values as the format writes them: E13.5 six to a line (single precision)
// or E20.12 four to a line (double precision).
std::string value_lines(const Function& f, const char* eol = "\n") {
    const bool single = f.data_type != 4;
    const std::size_t per_line = single ? 6 : 4;
    std::string text;
    for (std::size_t i = 0; i < f.samples.size(); ++i) {
        text += formatted(single ? "%13.5E" : "%20.12E", f.samples[i]);
        if ((i + 1) % per_line == 0 || i + 1 == f.samples.size()) text += eol;
    }
    return text;
}

// A whole text dataset 58 between its "-1" lines; values: the data lines
// ("" = written from the samples).
std::string text_dataset(const Function& f, const char* eol = "\n",
                         const std::string& values = "") {
    return std::string("    -1") + eol + "    58" + eol + header_lines(f, eol) +
           (values.empty() ? value_lines(f, eol) : values) + "    -1" + eol;
}

// The bytes of v in the given byte order (1 little endian, 2 big endian).
template <typename T>
std::string stored_bytes(T v, int byte_order) {
    std::string bytes(sizeof v, '\0');
    std::memcpy(&bytes[0], &v, sizeof v);
    const std::uint16_t probe = 1;
    const bool host_little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    if (host_little != (byte_order == 1)) std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// A binary dataset 58:
//   "    -1\n"
//   "    58b     1     2          11          28     0     0           0           0\n"
//           (I6,A1,I6,I6,I12,I12,...: byte ordering 1 or 2, IEEE 754 (2), 11 ASCII
//            lines, bytes of values, unused zeros)
//   the 11 header lines, each ended by "\n",
//   the values back to back, 4 bytes (float) or 8 (double) each, no line ends,
//   "    -1\n" directly after the last byte.
// announced_bytes < 0: the true size of the values.
std::string binary_dataset(const Function& f, int byte_order, long announced_bytes = -1) {
    std::string values;
    for (double sample : f.samples) {
        values += f.data_type == 4 ? stored_bytes(sample, byte_order)
                                   : stored_bytes(static_cast<float>(sample), byte_order);
    }
    const long bytes = announced_bytes >= 0 ? announced_bytes : static_cast<long>(values.size());
    return "    -1\n" +
           formatted("%6d%c%6d%6d%12d%12ld%6d%6d%12d%12d", 58, 'b', byte_order, 2, 11, bytes, 0,
                     0, 0, 0) +
           "\n" + header_lines(f) + values + "    -1\n";
}

// Another kind of dataset (a header, units or geometry), which the reader skips.
std::string other_dataset(int number) {
    return "    -1\n" + formatted("%6d", number) + "\n" +
           "some text of that dataset\n"
           "         1         2         3\n"
           "    -1\n";
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

float float_of_bits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

class UniversalFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/test_universal_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        return path;
    }

    static MeasuredChannel read(const std::string& path, const std::string& channel = "") {
        ChannelRequest request;
        request.channel = channel;
        return read_universal_file(path, request);
    }

    std::string dir_;
};

// ---- Text datasets --------------------------------------------------------------

TEST_F(UniversalFile, TextRecordsInSingleAndDoublePrecisionReadExactly) {
    Function single;  // samples exact in single precision and in 6 digits
    single.id1 = "Fx";
    single.t_min = -0.5;
    single.dt = 2.5e-4;
    single.samples = {0.5, -1.25, 3.0, 1024.0, -0.0078125, 6.5, 7.75};
    Function dual;  // 12 significant digits, beyond single precision
    dual.id1 = "Fy";
    dual.data_type = 4;
    dual.unit = "lbf";
    dual.dt = 1.0e-4;
    dual.samples = {0.1, -123.456789012, 1.0e-5, 2.5, 3.0};
    const std::string path = write("two.uff", text_dataset(single) + text_dataset(dual));

    const ChannelList list = universal_file_channels(path);
    EXPECT_EQ(list.format, "universal file 58");
    EXPECT_EQ(list.names, (std::vector<std::string>{"Fx", "Fy"}));

    const MeasuredChannel fx = read(path);
    EXPECT_EQ(fx.format, "universal file 58");
    EXPECT_EQ(fx.name, "Fx");
    EXPECT_EQ(fx.unit, "N");
    EXPECT_EQ(fx.channels_found, 2u);
    EXPECT_TRUE(same_bits(fx.force, single.samples));
    EXPECT_TRUE(fx.time.empty());
    EXPECT_EQ(fx.time_step, 2.5e-4);
    EXPECT_EQ(fx.t_first, -0.5);

    const MeasuredChannel fy = read(path, "2");
    EXPECT_EQ(fy.name, "Fy");
    EXPECT_EQ(fy.unit, "lbf");
    // Each literal is the double nearest its 13-digit text, as strtod reads it.
    EXPECT_TRUE(same_bits(fy.force, dual.samples));
    EXPECT_EQ(fy.time_step, 1.0e-4);
}

TEST_F(UniversalFile, CrlfLinesAndFusedOrFreeFieldsRead) {
    Function f;
    f.samples = {-1.25, -2.5, 0.5, 1.25, 3.0, 0.25, -0.75, 2.0};
    const std::string values =
        // values that fill their field touch each other: split at the sign
        "-1.25000E+00-2.50000E+00 5.00000E-01\r\n"
        // positive values filling 13 columns: split by the field width
        "1.2500000E+003.0000000E+00\r\n"
        "\r\n"
        // blank-separated values of other widths, a Fortran D exponent
        "  0.25  -7.5D-01 2\r\n";
    const std::string path = write("crlf.uff", text_dataset(f, "\r\n", values));
    const MeasuredChannel channel = read(path);
    EXPECT_TRUE(same_bits(channel.force, f.samples));
    EXPECT_EQ(channel.name, "Fx");  // no carriage return left on the ID line
    EXPECT_EQ(channel.unit, "N");
}

// ---- Binary datasets -------------------------------------------------------------

TEST_F(UniversalFile, BinaryRecordsReadInBothByteOrders) {
    struct Case {
        int byte_order;
        int data_type;
    };
    const Case cases[] = {{1, 2}, {2, 2}, {1, 4}, {2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(formatted("byte ordering %d, data type %d", c.byte_order, c.data_type));
        Function f;
        f.id1 = "Fz";
        f.data_type = c.data_type;
        f.t_min = 1.5;
        f.dt = 5.0e-4;
        f.unit = "kN";
        if (c.data_type == 2) {
            // A float stored as the bytes "\n-1\n" must not read as a closing line.
            const std::uint32_t delimiter_bits = c.byte_order == 2 ? 0x0A2D310Au : 0x0A312D0Au;
            f.samples = {0.5, static_cast<double>(0.1f), -1.0e-30f, float_of_bits(delimiter_bits),
                         -65504.0};
        } else {
            f.samples = {0.1, -123.456789012, 1.0e-300, -2.0};
        }
        const std::string path = write("binary.uff", binary_dataset(f, c.byte_order));
        const MeasuredChannel channel = read(path);
        EXPECT_EQ(channel.format, "universal file 58b");
        EXPECT_EQ(channel.name, "Fz");
        EXPECT_EQ(channel.unit, "kN");
        EXPECT_TRUE(same_bits(channel.force, f.samples));
        EXPECT_EQ(channel.time_step, 5.0e-4);
        EXPECT_EQ(channel.t_first, 1.5);
        EXPECT_EQ(universal_file_channels(path).format, "universal file 58b");
    }
}

// ---- A file of several datasets; choosing a record ----------------------------------

TEST_F(UniversalFile, RecordsAmongOtherDatasetsChosenByNumberOrIdLine) {
    Function fx;
    fx.id1 = "Fx";
    fx.id4 = "Load 1";
    fx.samples = {1.0, 2.0, 3.0};
    Function fy;
    fy.id1 = "Fy";
    fy.id4 = "Load 2";
    fy.samples = {-4.0, 5.5};
    Function unnamed;
    unnamed.id1 = "";
    unnamed.samples = {7.0, 8.0, 9.0, 10.0};
    // A byte count 8 times too large (bits written for bytes) with a dataset
    // after it; a dataset opened by the previous one's closing "-1".
    std::string shared_delimiter = text_dataset(unnamed);
    shared_delimiter.erase(0, std::strlen("    -1\n"));
    const std::string path =
        write("mixed.uff", "\n" + other_dataset(151) + "\n\n" + other_dataset(164) +
                               text_dataset(fx) + binary_dataset(fy, 1, 8 * 2 * 4) +
                               shared_delimiter + "\n" + other_dataset(2411));

    const ChannelList list = universal_file_channels(path);
    EXPECT_EQ(list.names, (std::vector<std::string>{"Fx", "Fy", "record 3"}));
    EXPECT_EQ(list.format, "universal file 58");

    struct Choice {
        const char* request;
        const char* name;
        const std::vector<double>* samples;
    };
    const Choice choices[] = {
        {"", "Fx", &fx.samples},           {"1", "Fx", &fx.samples},
        {" Fx ", "Fx", &fx.samples},       {"2", "Fy", &fy.samples},
        {"Fy", "Fy", &fy.samples},         {"Load 2", "Fy", &fy.samples},
        {"3", "record 3", &unnamed.samples}, {"record 3", "record 3", &unnamed.samples},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(std::string("request \"") + choice.request + "\"");
        const MeasuredChannel channel = read(path, choice.request);
        EXPECT_EQ(channel.name, choice.name);
        EXPECT_TRUE(same_bits(channel.force, *choice.samples));
        EXPECT_EQ(channel.channels_found, 3u);
    }
}

// ---- The format test ------------------------------------------------------------------

TEST(UniversalFileHead, KnownByItsFirstDatasets) {
    Function f;
    f.samples = {1.0, 2.0};
    struct Case {
        const char* what;
        std::string head;
        bool universal;
    };
    const Case cases[] = {
        {"text dataset 58", text_dataset(f), true},
        {"binary dataset 58", binary_dataset(f, 1), true},
        {"blank lines, CRLF first", "\r\n  \r\n" + text_dataset(f, "\r\n"), true},
        {"a header dataset first", other_dataset(151) + text_dataset(f), true},
        {"bytes end inside the first dataset",
         "    -1\n   151\n" + std::string(600, 'x').substr(0, 490), true},
        {"only a units dataset", other_dataset(164), false},
        {"a force history", "0.0 1.5\n0.001 2.5\n", false},
        {"-1 then no dataset number", "    -1\n  0.001 2.5\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = std::min<std::size_t>(c.head.size(), 512);
        EXPECT_EQ(looks_like_universal_file(c.head.data(), n), c.universal);
    }
}

// ---- Errors ------------------------------------------------------------------------------

TEST_F(UniversalFile, ErrorsNameTheFileTheRecordAndTheLine) {
    Function good;
    good.samples = {1.0, 2.0, 3.0};
    Function fy = good;
    fy.id1 = "Fy";
    Function frf = good;
    frf.id1 = "H11";
    frf.function_type = 4;
    Function uneven = good;
    uneven.spacing = 0;
    Function complex = good;
    complex.data_type = 5;
    Function truncated = good;
    truncated.samples = {1, 2, 3, 4, 5, 6, 7};
    truncated.announced = 1000;
    Function no_step = good;
    no_step.dt = 0.0;
    Function bad_form = good;
    bad_form.data_form = "         2         3         1  0.00000E+00          abc";
    Function not_finite = good;
    not_finite.samples = {1.0, NAN, 3.0};
    std::string dec_float = binary_dataset(good, 1);
    dec_float.replace(dec_float.find("     1     2"), 12, "     1     1");

    struct Case {
        const char* what;
        std::string bytes;
        const char* channel;
        std::string message_after_path;
    };
    const Case cases[] = {
        {"not a time response", text_dataset(good) + text_dataset(frf), "2",
         ", record 2: function type 4 (frequency response function), only time responses "
         "(type 1) can be read"},
        {"uneven spacing", text_dataset(uneven), "",
         ", record 1: unevenly spaced abscissa (spacing 0), only evenly spaced records can be "
         "read"},
        {"complex", text_dataset(complex), "",
         ", record 1: complex ordinates (data type 5), only real ordinates (data type 2 or 4) "
         "can be read"},
        {"truncated text", text_dataset(truncated), "",
         ", record 1: truncated: 1000 values announced, 7 found"},
        {"truncated binary", binary_dataset(truncated, 2), "",
         ", record 1: truncated: 1000 values announced, 7 found"},
        {"truncated at the end of the file",
         "    -1\n    58\n" + header_lines(good) + "  1.00000E+00\n", "",
         ", record 1: truncated: 3 values announced, 1 found"},
        {"no such record", text_dataset(good) + text_dataset(fy), "Fq",
         ": no record \"Fq\"; records: 1 \"Fx\", 2 \"Fy\""},
        {"no record 58", other_dataset(151) + other_dataset(164), "",
         ": no type-58 record; datasets found: 151, 164"},
        {"not universal at all", "0.0 1.0\n", "", ": no type-58 record; no universal file "
                                                  "dataset found"},
        {"value not a number", text_dataset(good, "\n", "  1.00000E+00  2.00000E+00\n"
                                                        "         1.0x\n"), "",
         ", record 1, line 15: \"1.0x\" is not a number"},
        // A Fortran three-digit exponent without its E, not two values.
        {"exponent without E", text_dataset(good, "\n", "  0.12345-100\n"), "",
         ", record 1, line 14: \"0.12345-100\" is not a number"},
        {"value not finite", text_dataset(not_finite), "",
         ", record 1, line 14: \"NAN\" is not a finite number"},
        {"binary value not finite", binary_dataset(not_finite, 1), "",
         ", record 1: value 2 is not a finite number (nan)"},
        {"data form field", text_dataset(bad_form), "",
         ", record 1, line 9: \"abc\" is not a number (abscissa increment)"},
        {"no time step", text_dataset(no_step), "",
         ", record 1: abscissa increment 0 is not a time step (it must be above 0 s)"},
        {"header cut short", "    -1\n    58\nFx\nNONE\n    -1\n", "",
         ", record 1: truncated: the record ends after 2 of its 11 header lines"},
        {"VAX floats", dec_float, "",
         ", record 1, line 2: floating-point format 1 (DEC VMS) cannot be read, only IEEE 754 "
         "(2)"},
    };
    int file_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("bad" + std::to_string(++file_number) + ".uff", c.bytes);
        try {
            read(path, c.channel);
            ADD_FAILURE() << "the record was read";
        } catch (const forcepsd::RunError& error) {
            EXPECT_EQ(error.kind(), forcepsd::ErrorKind::input);
            EXPECT_EQ(std::string(error.what()), path + c.message_after_path);
        }
    }
}

TEST_F(UniversalFile, MissingFileSaysSo) {
    const std::string path = dir_ + "/absent.uff";
    try {
        universal_file_channels(path);
        ADD_FAILURE() << "an absent file was listed";
    } catch (const forcepsd::RunError& error) {
        EXPECT_EQ(std::string(error.what()), path + ": cannot open it (No such file or directory)");
    }
}

}  // namespace
