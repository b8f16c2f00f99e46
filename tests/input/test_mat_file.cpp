// Tests of the MATLAB reader: header recognition, then files written here by
// libmatio itself (v5, v7 compressed, v7.3) and, where SciPy is installed, by
// scipy.io.savemat as a writer independent of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "forcepsd.h"
#include "mat_file.h"

namespace {

// The message of the RunError(input) that body throws ("" and a failure if none).
std::string mat_error_of(const std::function<void()>& body) {
    // Only RunError is caught. Another exception type leaves the function and fails the calling
    // test in gtest. An error of the wrong kind is recorded and its message is still returned, so
    // the caller's text comparison runs as well.
    try {
        body();
    } catch (const forcepsd::RunError& error) {
        EXPECT_EQ(error.kind(), forcepsd::ErrorKind::input) << error.what();
        return error.what();
    }
    // Reached only when body returned without throwing. ADD_FAILURE records the failure and goes
    // on, which this function needs: the ASSERT macros can only be used where the return type is
    // void.
    ADD_FAILURE() << "no error";
    return "";
}

// A 128-byte v5/v7.3 header: text, then version and byte-order mark.
std::string mat_header(const char* text, const char* mark) {
    // The version bytes at 124 and 125 are the same in each header built here, so the 128-byte
    // headers differ only in their text and in the mark at 126 and 127.
    std::string header(128, ' ');
    header.replace(0, std::strlen(text), text);
    header[124] = '\0';
    header[125] = '\x01';
    header[126] = mark[0];
    header[127] = mark[1];
    return header;
}

// Each case gives the length separately from the bytes, so a full header can be offered in part:
// 19 is exactly the length of "MATLAB 5.0 MAT-file". With 128 bytes the mark counts too, which is
// why no_mark is refused although its text is the same.
TEST(MatFileHeader, RecognisesV5AndV73HeadersOnly) {
    const std::string v5 = mat_header("MATLAB 5.0 MAT-file, Platform: GLNXA64", "IM");
    const std::string v73 = mat_header("MATLAB 7.3 MAT-file, Platform: GLNXA64", "IM");
    const std::string big_endian = mat_header("MATLAB 5.0 MAT-file, Platform: SOL2", "MI");
    const std::string no_mark = mat_header("MATLAB 5.0 MAT-file", "xx");
    const struct {
        std::string head;
        std::size_t n;
        bool is_mat;
    } cases[] = {
        {v5, 128, true},
        {v73, 128, true},
        {big_endian, 128, true},
        {v5, 19, true},               // the text alone, before the mark is read
        {v5, 18, false},              // too short to tell
        {no_mark, 128, false},
        {mat_header("MATLAB 4.0 MAT-file", "IM"), 128, false},
        {std::string("RIFF\x24\x00\x00\x00" "WAVEfmt ", 16), 16, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        // The substr only shortens the label printed on a failure. It is valid for the empty head
        // too, since position 0 equals its size.
        EXPECT_EQ(looks_like_mat_file(c.head.data(), c.n), c.is_mat) << c.head.substr(0, 20) << " n=" << c.n;
    }
}

// Stands outside the FORCEPSD_WITH_MATIO conditions, so the wording is checked in builds with
// libmatio as well as without it.
TEST(MatFileHeader, BuildWithoutLibmatioNamesThePackage) {
    EXPECT_EQ(mat_file_unsupported_message("data.mat"),
              "data.mat is a MATLAB file, but this build reads none: it needs libmatio "
              "(apt-get install libmatio-dev, then build again)");
}

#ifndef FORCEPSD_WITH_MATIO
// The test creates no data.mat: the refusal must give the unsupported-file message and not
// complain about a file that cannot be opened.
TEST(MatFileHeader, BuildWithoutLibmatioRefusesEveryFile) {
    EXPECT_EQ(mat_error_of([] { mat_file_channels("data.mat"); }), mat_file_unsupported_message("data.mat"));
    EXPECT_EQ(mat_error_of([] { read_mat_file("data.mat", ChannelRequest{}); }),
              mat_file_unsupported_message("data.mat"));
}
#endif

}  // namespace

#ifdef FORCEPSD_WITH_MATIO

#include <matio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Owns one new directory for the lifetime of the object and deletes it with its contents at the
// end. Pass it by reference: a copy would hold the same path, and its destructor would remove the
// folder while the original still uses it.
class MatTempFolder {
public:
    MatTempFolder() {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds
        // the real name only after the call. If it fails, the constructor throws and the
        // destructor does not run, so nothing is removed.
        std::string pattern = (fs::temp_directory_path() / "forcepsd_mat_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~MatTempFolder() {
        // With an error_code, remove_all reports a failed removal there. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Only joins the names; the caller creates the file. That is how the tests also get the path
    // of a file that does not exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// ---- Writing fixtures with libmatio ---------------------------------------------

struct MatFormat {
    // Becomes part of file names and the suffix of the parameterised test names, so it may hold
    // only letters, digits and underscores and must differ between formats.
    const char* label;
    // v5 and v7 share MAT_FT_MAT5 here and differ only in the compression passed to Mat_VarWrite.
    enum mat_ft version;
    enum matio_compression compression;
    const char* format;   // as the reader reports it
};

// The order matters: TruncatedAndForeignFilesAreRefused pairs its three expected messages with
// these entries by index.
const MatFormat kMatFormats[] = {
    {"v5", MAT_FT_MAT5, MAT_COMPRESSION_NONE, "MATLAB v5"},
    {"v7", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, "MATLAB v7"},
    {"v73", MAT_FT_MAT73, MAT_COMPRESSION_NONE, "MATLAB v7.3"},
};

// cls is the MATLAB class and type the type of the elements in memory; they may differ, as a
// double array stored as uint8. With options that do not ask otherwise, libmatio copies the data,
// so callers may pass local buffers. The const_cast is there because Mat_VarCreate takes a plain
// void pointer.
matvar_t* numeric(const char* name, enum matio_classes cls, enum matio_types type,
                  std::vector<std::size_t> dims, const void* data, int options = 0) {
    return Mat_VarCreate(name, cls, type, static_cast<int>(dims.size()), dims.data(),
                         const_cast<void*>(data), options);
}

// The dims must multiply to values.size(), because libmatio takes its element count from them:
// {10, 3} reads 30 doubles from the vector.
matvar_t* doubles(const char* name, std::vector<std::size_t> dims, const std::vector<double>& values) {
    return numeric(name, MAT_C_DOUBLE, MAT_T_DOUBLE, dims, values.data());
}

// Writes the variables (and frees them).
void write_mat(const std::string& path, const MatFormat& format, const std::vector<matvar_t*>& variables) {
    // A null header text leaves libmatio to write its own. The ASSERT checks return from write_mat
    // only, so a calling test body carries on after such a failure.
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, format.version);
    ASSERT_NE(file, nullptr) << path;
    for (matvar_t* variable : variables) {
        ASSERT_NE(variable, nullptr);
        // An EXPECT, so that a failed write is reported by name while this variable is still freed
        // and the later ones are still written. The name is read here, before Mat_VarFree destroys
        // it.
        EXPECT_EQ(Mat_VarWrite(file, variable, format.compression), 0) << variable->name;
        Mat_VarFree(variable);
    }
    // The file is complete only after it is closed, so the tests read it once write_mat has
    // returned.
    Mat_Close(file);
}

// Changing this also means changing literals: fy lists ten values, and the expected messages speak
// of 10 elements and, for tshort, of 9.
const std::size_t kRows = 10;

// Each value is computed from its index and not by repeated addition, so no rounding builds up.
// The steps 0.25, 0.5 and 1 are exact in binary, which lets the tests compare with ==. For example
// ramp(10, -3.0, 0.25) runs from -3 to -0.75.
std::vector<double> ramp(std::size_t n, double first, double step) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = first + step * static_cast<double>(i);
    return values;
}

// M(i, j) = 100 j + i, i and j from 1.
std::vector<double> matrix_values(std::size_t rows, std::size_t columns) {
    // The outer loop goes over columns because MATLAB stores matrices column by column. With 10
    // rows, M(1, 2) = 201 is at index 10.
    std::vector<double> values;
    for (std::size_t j = 1; j <= columns; ++j) {
        for (std::size_t i = 1; i <= rows; ++i) values.push_back(100.0 * j + i);
    }
    return values;
}

// What a read of column j must give, built without matrix_values: for j = 2 and 10 rows it is 201
// to 210. A reader that mixed up rows and columns would return 101, 201, 301 and so on.
std::vector<double> column(std::size_t rows, std::size_t j) {
    return ramp(rows, 100.0 * j + 1, 1.0);
}

// The field list ends with a null pointer because Mat_VarCreateStruct2 is given no count. The
// struct takes over the variable set as its field, so freeing the struct in write_mat frees both.
matvar_t* a_struct(const char* name) {
    const char* fields[] = {"a", nullptr};
    std::size_t one[2] = {1, 1};
    matvar_t* s = Mat_VarCreateStruct2(name, 2, one, fields);
    const double a = 1.0;
    Mat_VarSetStructFieldByName(s, "a", 0, numeric("a", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &a));
    return s;
}

// The element has no name of its own, hence the nullptr. The array of pointers is local and is
// copied by libmatio, while the element it points to belongs to the cell from then on and is freed
// with it.
matvar_t* a_cell(const char* name) {
    const double a = 1.0;
    matvar_t* cells[1] = {numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &a)};
    return numeric(name, MAT_C_CELL, MAT_T_CELL, {1, 1}, cells);
}

// The file every MATLAB test reads: channels, timing variables and one of
// each kind that is not a channel.
void write_data_file(const std::string& path, const MatFormat& format) {
    const std::vector<double> time = ramp(kRows, 0.0, 0.5);
    const std::vector<double> fx = ramp(kRows, -3.0, 0.25);
    // Holds both ends of the int16 range, so a conversion that lost the sign or the width would
    // show.
    const std::vector<std::int16_t> fy = {-32768, -2, -1, 0, 1, 2, 3, 4, 5, 32767};
    const std::vector<double> m = matrix_values(kRows, 3);
    const double fs = 2000.0;
    const double negative_rate = -5.0;
    std::vector<double> time_down = time;
    // The times 0, 0.5, 1, 1.5 become 0, 0.5, 1.5, 1. The first decrease is therefore at index 3,
    // which the reader reports as element 4, counting from 1.
    std::swap(time_down[2], time_down[3]);            // element 4 goes back
    std::vector<double> bad = fx;
    bad[6] = std::numeric_limits<double>::quiet_NaN();  // element 7
    const std::vector<double> re = {1, 2}, im = {3, 4};
    // libmatio takes a complex array as two separate buffers, one of real and one of imaginary
    // parts, and not as interleaved pairs.
    mat_complex_split_t z = {const_cast<double*>(re.data()), const_cast<double*>(im.data())};
    const std::uint8_t flags[2] = {1, 0};
    const char text[] = "abc";
    const std::vector<double> cube(8, 1.0);
    // A 2 by 2 matrix in compressed columns, with one value, 5, in its first row and column. jc
    // has one entry more than there are columns: column 1 holds the values from 0 up to 1, and
    // column 2, from 1 up to 1, holds none.
    double sparse_data[1] = {5.0};
    mat_uint32_t ir[1] = {0}, jc[3] = {0, 1, 1};
    mat_sparse_t sparse{};
    sparse.nzmax = 1;
    sparse.ir = ir;
    sparse.nir = 1;
    sparse.jc = jc;
    sparse.njc = 3;
    sparse.ndata = 1;
    sparse.data = sparse_data;
    // v5 and v7 files keep this order, and the lists given to file_order() follow it. A real
    // numeric variable added here must be added at the same place in those lists.
    write_mat(path, format,
              {doubles("t", {kRows, 1}, time),
               doubles("Fx", {1, kRows}, fx),
               numeric("Fy", MAT_C_INT16, MAT_T_INT16, {kRows, 1}, fy.data()),
               doubles("M", {kRows, 3}, m),
               numeric("fs", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &fs),
               a_struct("s"),
               a_cell("c"),
               numeric("z", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 2}, &z, MAT_F_COMPLEX),
               numeric("name", MAT_C_CHAR, MAT_T_UTF8, {1, 3}, text),
               numeric("flag", MAT_C_UINT8, MAT_T_UINT8, {1, 2}, flags, MAT_F_LOGICAL),
               numeric("sp", MAT_C_SPARSE, MAT_T_DOUBLE, {2, 2}, &sparse),
               doubles("cube", {2, 2, 2}, cube),
               numeric("none", MAT_C_DOUBLE, MAT_T_DOUBLE, {0, 0}, nullptr),
               doubles("tshort", {kRows - 1, 1}, ramp(kRows - 1, 0.0, 0.5)),
               doubles("tdown", {kRows, 1}, time_down),
               doubles("bad", {kRows, 1}, bad),
               numeric("negrate", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &negative_rate)});
}

class MatFileRead : public ::testing::TestWithParam<MatFormat> {
protected:
    // gtest builds a new fixture for each test and format, so the tests share no file. A fatal
    // failure during SetUp, also one inside write_mat, keeps the test body from running on a file
    // that was not written.
    void SetUp() override {
        path = folder.file("data.mat");
        write_data_file(path, GetParam());
    }
    // An empty string or a rate of 0 stands for something the caller does not give. With no time
    // column, no rate and no rate variable, the reader has no time base and refuses.
    MeasuredChannel read(const std::string& channel, const std::string& time_column = "",
                         double sample_rate = 0.0, const std::string& rate_variable = "") {
        ChannelRequest request;
        request.channel = channel;
        request.time_column = time_column;
        request.sample_rate = sample_rate;
        request.sample_rate_variable = rate_variable;
        return read_mat_file(path, request);
    }
    // The names in the order the reader meets them: as written, except that
    // HDF5 lists a v7.3 file's variables by name.
    std::vector<std::string> file_order(std::vector<std::string> written) const {
        // The sort compares bytes, so capitals come before small letters: t, Fx, Fy, M, bad
        // becomes Fx, Fy, M, bad, t.
        if (GetParam().version == MAT_FT_MAT73) std::sort(written.begin(), written.end());
        return written;
    }
    // Builds the part of the message after the path. Unlike the channel list, it names the scalars
    // fs and negrate too, since a variable asked for may also be a sample rate.
    std::string no_variable(const std::string& name) const {
        std::string message = ": no variable \"" + name + "\"; real numeric variables: ";
        const std::vector<std::string> numeric =
            file_order({"t", "Fx", "Fy", "M", "fs", "tshort", "tdown", "bad", "negrate"});
        for (std::size_t i = 0; i < numeric.size(); ++i) message += (i ? ", " : "") + numeric[i];
        return message;
    }
    MatTempFolder folder;
    std::string path;
};

TEST_P(MatFileRead, ListsRealNumericVectorsAndMatrices) {
    // The scalars fs and negrate are not listed. tshort, tdown and bad are, since their faults
    // concern values or a pairing with another variable and come up only when they are read.
    const ChannelList list = mat_file_channels(path);
    EXPECT_EQ(list.format, GetParam().format);
    EXPECT_EQ(list.names, file_order({"t", "Fx", "Fy", "M", "tshort", "tdown", "bad"}));

    // The header of what libmatio wrote is recognised too.
    char head[512] = {};
    // head starts as zeros, so a file shorter than the buffer would leave zeros after its content
    // and not undefined bytes.
    std::ifstream(path, std::ios::binary).read(head, sizeof head);
    EXPECT_TRUE(looks_like_mat_file(head, sizeof head));
}

TEST_P(MatFileRead, ReadsVectorsAndMatrixColumnsWithTheirTimes) {
    const std::vector<double> time = ramp(kRows, 0.0, 0.5);

    // A row vector against a time vector.
    MeasuredChannel fx = read("Fx", "t");
    EXPECT_EQ(fx.format, GetParam().format);
    EXPECT_EQ(fx.name, "Fx");
    EXPECT_EQ(fx.unit, "");
    // A matrix counts once, whatever its number of columns: t, Fx, Fy, M, tshort, tdown and bad
    // make seven.
    EXPECT_EQ(fx.channels_found, 7u);
    EXPECT_EQ(fx.force, ramp(kRows, -3.0, 0.25));
    EXPECT_EQ(fx.time, time);

    // Matrix columns, each its own run of elements; a bare name is column 1.
    for (std::size_t j = 1; j <= 3; ++j) {
        // With a rate in place of a time vector, the channel carries no times, only a first time
        // of 0 and the step, 1 / 100 = 0.01.
        const MeasuredChannel mj = read("M:" + std::to_string(j), "", 100.0);
        EXPECT_EQ(mj.name, "M:" + std::to_string(j));
        EXPECT_EQ(mj.force, column(kRows, j)) << j;
        EXPECT_TRUE(mj.time.empty());
        EXPECT_DOUBLE_EQ(mj.time_step, 0.01);
        EXPECT_EQ(mj.t_first, 0.0);
    }
    EXPECT_EQ(read("M", "", 100.0).force, column(kRows, 1));
    // Column numbers of a vector do not depend on how it lies: Fx is stored as 1 by 10, yet Fx:1
    // is the whole of it, and Fx:2 is refused below as out of range.
    EXPECT_EQ(read("Fx:1", "t").force, fx.force);

    // A matrix column as the time, int16 converted, the rate from a scalar.
    const MeasuredChannel fy = read("Fy", "", 0.0, "fs");
    const std::vector<double> fy_expected = {-32768, -2, -1, 0, 1, 2, 3, 4, 5, 32767};
    EXPECT_EQ(fy.force, fy_expected);
    EXPECT_DOUBLE_EQ(fy.time_step, 1.0 / 2000.0);
    // Works as a time because this column rises throughout, from 201 to 210.
    EXPECT_EQ(read("Fx", "M:2").time, column(kRows, 2));
    // The request's rate comes before the rate variable.
    EXPECT_DOUBLE_EQ(read("Fx", "", 50.0, "fs").time_step, 0.02);
}

TEST_P(MatFileRead, DefaultChannelIsTheFirstThatIsNotTheTime) {
    // Three names are enough to find the first two in either order. v5 and v7 files start with t,
    // Fx and a v7.3 file with Fx, Fy, so in v7.3 the second check uses Fx as the time and expects
    // Fy.
    const std::vector<std::string> order = file_order({"t", "Fx", "Fy"});
    EXPECT_EQ(read("", "", 1.0).name, order[0]);
    EXPECT_EQ(read("", order[0]).name, order[1]);

    // A matrix [t F]: its first column is the time, its second the force.
    const std::string table = folder.file("table.mat");
    write_mat(table, GetParam(), {doubles("data", {kRows, 3}, matrix_values(kRows, 3))});
    ChannelRequest request;
    request.time_column = "data:1";
    const MeasuredChannel channel = read_mat_file(table, request);
    EXPECT_EQ(channel.name, "data:2");
    EXPECT_EQ(channel.force, column(kRows, 2));
    EXPECT_EQ(channel.time, column(kRows, 1));
}

TEST_P(MatFileRead, RefusesWhatIsNotAChannelOrATime) {
    // An out-of-range column is reported under the variable's name alone, "M" for M:5. A suffix
    // that is not a number is not split off, so M:x is looked up, and reported missing, as a
    // whole.
    const struct {
        const char* channel;
        const char* time_column;
        const char* rate_variable;
        std::string message;  // after the path
    } cases[] = {
        {"Fq", "t", "", no_variable("Fq")},
        {"s", "t", "", ", variable \"s\": a struct, not a real numeric vector or matrix"},
        {"c", "t", "", ", variable \"c\": a cell array, not a real numeric vector or matrix"},
        {"z", "t", "", ", variable \"z\": a complex array, not a real numeric vector or matrix"},
        {"name", "t", "", ", variable \"name\": a char array, not a real numeric vector or matrix"},
        {"flag", "t", "", ", variable \"flag\": a logical array, not a real numeric vector or matrix"},
        {"sp", "t", "", ", variable \"sp\": a sparse matrix, not a real numeric vector or matrix"},
        {"cube", "t", "", ", variable \"cube\": a 3-dimensional array, not a real numeric vector or matrix"},
        {"none", "t", "", ", variable \"none\": empty"},
        {"M:5", "t", "", ", variable \"M\": column 5 out of range (3 columns)"},
        {"M:0", "t", "", ", variable \"M\": column 0 out of range (3 columns)"},
        {"Fx:2", "t", "", ", variable \"Fx\": column 2 out of range (1 column)"},
        {"M:x", "t", "", no_variable("M:x")},
        {"Fx", "tshort", "", ", variable \"tshort\": 9 elements, but \"Fx\" has 10"},
        {"Fx", "tdown", "", ", variable \"tdown\", element 4: time decreases"},
        {"Fx", "s", "", ", variable \"s\": a struct, not a real numeric vector or matrix"},
        {"bad", "t", "", ", variable \"bad\", element 7: not a finite number"},
        {"Fx", "bad", "", ", variable \"bad\", element 7: not a finite number"},
        {"Fx", "", "", ": give the time vector (--time-column), a sample rate (--sample-rate) or a "
                       "rate variable (--sample-rate-variable)"},
        {"Fx", "", "negrate", ", variable \"negrate\": a sample rate must be finite and > 0, not -5"},
        {"Fx", "", "Fy", ", variable \"Fy\": 10 elements, not one sample rate"},
        {"Fx", "", "s", ", variable \"s\": a struct, not a real number"},
        {"Fx", "", "rate", no_variable("rate")},
    };
    for (const auto& c : cases) {
        // The rate is passed as 0 in each case because a rate in the request would take precedence
        // over the rate variable and hide the cases that test it.
        EXPECT_EQ(mat_error_of([&] { read(c.channel, c.time_column, 0.0, c.rate_variable); }),
                  path + c.message)
            << c.channel << " / " << c.time_column << " / " << c.rate_variable;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MatFileRead, ::testing::ValuesIn(kMatFormats),
                         [](const ::testing::TestParamInfo<MatFormat>& info) { return info.param.label; });

// T must be the C++ type that type stands for, since numeric() passes the bytes on unchecked. cls
// may differ from it: compact holds uint8 elements under the class double.
template <typename T>
matvar_t* vector_of(const char* name, enum matio_classes cls, enum matio_types type,
                    const std::vector<T>& values) {
    return numeric(name, cls, type, {values.size(), 1}, values.data());
}

TEST(MatFileClasses, IntegerAndSingleClassesBecomeDoubles) {
    MatTempFolder folder;
    const std::vector<float> single = {0.5f, -1.25f, 3.0e38f};
    const std::vector<std::int8_t> int8 = {-128, 0, 127};
    const std::vector<std::uint8_t> uint8 = {0, 1, 255};
    const std::vector<std::uint16_t> uint16 = {0, 1, 65535};
    // Written as a difference because 2147483648 does not fit an int, so its negative cannot be
    // written directly as an int literal.
    const std::vector<std::int32_t> int32 = {-2147483647 - 1, 0, 2147483647};
    const std::vector<std::uint32_t> uint32 = {0, 1, 4294967295u};
    // 2^53 = 9007199254740992 is the limit up to which each integer has an exact double, so the
    // conversion can be compared without a tolerance.
    const std::vector<std::int64_t> int64 = {-(std::int64_t(1) << 53), 0, std::int64_t(1) << 53};
    const std::vector<std::uint64_t> uint64 = {0, 1, std::uint64_t(1) << 53};
    // MATLAB stores an integral double array in the smallest type that holds
    // it; the class stays double.
    const std::vector<std::uint8_t> compact = {1, 2, 250};
    // The name links each case to the variable of that name in the file. The 3.0e38 goes through
    // float first because the nearest float is not the double 3.0e38.
    const struct {
        const char* name;
        std::vector<double> expected;
    } cases[] = {
        {"single", {0.5, -1.25, static_cast<double>(3.0e38f)}},
        {"int8", {-128, 0, 127}},
        {"uint8", {0, 1, 255}},
        {"uint16", {0, 1, 65535}},
        {"int32", {-2147483648.0, 0, 2147483647.0}},
        {"uint32", {0, 1, 4294967295.0}},
        {"int64", {-9007199254740992.0, 0, 9007199254740992.0}},
        {"uint64", {0, 1, 9007199254740992.0}},
        {"compact", {1, 2, 250}},
    };
    for (const MatFormat& format : kMatFormats) {
        const std::string path = folder.file(std::string("classes_") + format.label + ".mat");
        std::vector<matvar_t*> variables = {
            vector_of("single", MAT_C_SINGLE, MAT_T_SINGLE, single),
            vector_of("int8", MAT_C_INT8, MAT_T_INT8, int8),
            vector_of("uint8", MAT_C_UINT8, MAT_T_UINT8, uint8),
            vector_of("uint16", MAT_C_UINT16, MAT_T_UINT16, uint16),
            vector_of("int32", MAT_C_INT32, MAT_T_INT32, int32),
            vector_of("uint32", MAT_C_UINT32, MAT_T_UINT32, uint32),
            vector_of("int64", MAT_C_INT64, MAT_T_INT64, int64),
            vector_of("uint64", MAT_C_UINT64, MAT_T_UINT64, uint64),
        };
        // The compact storage is a v5 feature.
        if (format.version == MAT_FT_MAT5) variables.push_back(vector_of("compact", MAT_C_DOUBLE, MAT_T_UINT8, compact));
        write_mat(path, format, variables);
        for (const auto& c : cases) {
            if (std::string(c.name) == "compact" && format.version != MAT_FT_MAT5) continue;
            ChannelRequest request;
            request.channel = c.name;
            request.sample_rate = 1.0;
            EXPECT_EQ(read_mat_file(path, request).force, c.expected) << format.label << " " << c.name;
        }
    }
}

// Long uncompressed columns are read a piece at a time: every piece must land
// at its own place, from the right column, and a bad element beyond the first
// piece must be named by its place in the whole column.
TEST(MatFileLongColumns, PiecesLandInPlaceAndBadElementsAreNamedInTheWholeColumn) {
    MatTempFolder folder;
    const std::size_t rows = 700001;  // two whole pieces of 2^18 and a part
    std::vector<double> m(2 * rows);
    // Each element has its own value, so a piece put in the wrong place or taken from the wrong
    // column cannot pass. The second column starts with 700001 * 0.5 - 7 = 349993.5.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<double>(i) * 0.5 - 7.0;
    std::vector<double> bad(m.begin() + rows, m.end());
    // The two whole pieces cover 524288 elements, so this one is in the third, at 75712 from its
    // start. A place counted within the piece would give 75713 in the message and not 600001.
    bad[600000] = std::numeric_limits<double>::infinity();  // element 600001
    for (const MatFormat& format : kMatFormats) {
        const std::string path = folder.file(std::string("long_") + format.label + ".mat");
        write_mat(path, format, {doubles("M", {rows, 2}, m), doubles("bad", {rows, 1}, bad)});
        ChannelRequest request;
        request.channel = "M:2";
        request.sample_rate = 1000.0;
        const std::vector<double> second(m.begin() + rows, m.end());
        EXPECT_EQ(read_mat_file(path, request).force, second) << format.label;
        request.channel = "bad";
        EXPECT_EQ(mat_error_of([&] { read_mat_file(path, request); }),
                  path + ", variable \"bad\", element 600001: not a finite number")
            << format.label;
    }
}

// A file cut short: v5 keeps reading garbage unless the layout is checked,
// compressed and v7.3 files fail inside libmatio or HDF5.
TEST(MatFileDamage, TruncatedAndForeignFilesAreRefused) {
    MatTempFolder folder;
    const std::size_t n = 200000;   // several inflate buffers
    std::vector<double> fx(n);
    for (std::size_t i = 0; i < n; ++i) fx[i] = std::sin(0.001 * static_cast<double>(i));
    ChannelRequest request;
    request.channel = "Fx";
    request.sample_rate = 1000.0;
    // Entry by entry in the order of kMatFormats. The v7.3 message names no variable because HDF5
    // rejects the shortened file as a whole.
    const struct {
        const char* label;
        std::string message_after_path;
    } expected[] = {
        {"v5", ": truncated: the file ends inside variable \"Fx\""},
        {"v7", ": truncated: the file ends inside variable \"Fx\""},
        {"v73", ": not a MATLAB file libmatio can read (HDF5: File has been truncated)"},
    };
    for (std::size_t f = 0; f < 3; ++f) {
        const MatFormat& format = kMatFormats[f];
        const std::string whole = folder.file(std::string("whole_") + format.label + ".mat");
        const std::string cut = folder.file(std::string("cut_") + format.label + ".mat");
        const double before = 1.5;
        write_mat(whole, format, {numeric("before", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &before),
                                  doubles("Fx", {n, 1}, fx)});
        // Reading the whole file first shows that the refusal of its copy comes from the cut
        // alone.
        EXPECT_EQ(read_mat_file(whole, request).force, fx) << format.label;
        fs::copy_file(whole, cut);
        // Fx, 1600000 bytes before compression, follows a single number, so a cut at two thirds of
        // the file falls inside Fx and not in the variable before it.
        fs::resize_file(cut, fs::file_size(whole) * 2 / 3);
        EXPECT_EQ(mat_error_of([&] { read_mat_file(cut, request); }), cut + expected[f].message_after_path)
            << format.label;
    }

    const std::string text = folder.file("history.mat");
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // reader opens it. The line starts like a v5 header but, at 36 bytes, is shorter than the 128
    // of a real one.
    std::ofstream(text) << "MATLAB 5.0 MAT-file, but not really\n";
    EXPECT_EQ(mat_error_of([&] { mat_file_channels(text); }),
              text + ": not a MATLAB file libmatio can read (\"" + text +
                  "\" does not seem to be a valid MAT file)");
    const std::string missing = folder.file("missing.mat");
    EXPECT_EQ(mat_error_of([&] { mat_file_channels(missing); }),
              missing + ": cannot open: No such file or directory");
}

// ---- A file written by SciPy --------------------------------------------------

// The script's exit status when its Python has no SciPy.
const int kNoScipy = 77;

// Runs the script with the first Python 3 that has SciPy: true when one did,
// false when none has it; a failure when the script itself fails.
bool run_with_scipy(const std::string& script_and_arguments) {
    // The python3 found first on the PATH may be one without SciPy while the system's own has it,
    // so both are tried.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        const int status = std::system((std::string(python) + " " + script_and_arguments).c_str());
        // -1 means that no process could be started. Without a normal exit, WEXITSTATUS has no
        // meaning, so the next Python is tried.
        if (status == -1 || !WIFEXITED(status)) continue;
        const int code = WEXITSTATUS(status);
        if (code == 0) return true;
        // 127 is the shell's status for a command it cannot find. Other codes mean that the script
        // itself went wrong, which is recorded as a failure before the loop goes on.
        if (code != kNoScipy && code != 127) ADD_FAILURE() << python << " " << script_and_arguments << ": exit " << code;
    }
    return false;
}

TEST(MatFileScipy, ReadsWhatSavematWrote) {
    MatTempFolder folder;
    const std::string plain = folder.file("scipy.mat");
    const std::string compressed = folder.file("scipy_z.mat");
    const std::string script = folder.file("write.py");
    // The value of kNoScipy is written into the script, so the exit status it uses and the one
    // run_with_scipy() looks for cannot drift apart. The stream closes at the end of the
    // statement, before Python reads the file.
    std::ofstream(script) << "import sys\n"
                             "try:\n"
                             "    import numpy as np\n"
                             "    import scipy.io\n"
                             "except ImportError:\n"
                             "    sys.exit(" << kNoScipy << ")\n"
                             "n = 1000\n"
                             "i = np.arange(n)\n"
                             "data = {\n"
                             "    't': i * 0.001,\n"                        // 1-D: a row vector
                             "    'Fx': (i * 0.25 - 3.0).reshape(n, 1),\n"  // a column
                             "    'M': np.stack([i * 1.0, -i * 2.0, i % 7], axis=1).astype(np.int32),\n"
                             "    'fs': 1000.0,\n"
                             "    'info': {'gain': 2.0},\n"
                             "    'flags': i % 2 == 0,\n"
                             "}\n"
                             "scipy.io.savemat(sys.argv[1], data)\n"
                             "scipy.io.savemat(sys.argv[2], data, do_compression=True)\n";
    // The script saves to its first argument without compression and to its second with it.
    // GTEST_SKIP leaves the test at once, so the checks below run only on files that were written.
    if (!run_with_scipy(script + " " + plain + " " + compressed + " 2>/dev/null")) {
        GTEST_SKIP() << "no python3 with scipy";
    }

    const std::size_t n = 1000;
    std::vector<double> t(n), fx(n), m2(n), m3(n);
    // The same double arithmetic as in the script, so t and Fx can be compared exactly. For i = 0,
    // m2 is -0.0, which still compares equal to the 0 read from the int32 matrix.
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = static_cast<double>(i) * 0.001;
        fx[i] = static_cast<double>(i) * 0.25 - 3.0;
        m2[i] = -2.0 * static_cast<double>(i);
        m3[i] = static_cast<double>(i % 7);
    }
    const struct {
        const std::string& path;
        const char* format;
    } files[] = {{plain, "MATLAB v5"}, {compressed, "MATLAB v7"}};
    for (const auto& file : files) {
        const ChannelList list = mat_file_channels(file.path);
        EXPECT_EQ(list.format, file.format);
        // The scalar fs, the struct info and the logical array flags are not channels. The others
        // come in the order of the script's dictionary.
        EXPECT_EQ(list.names, (std::vector<std::string>{"t", "Fx", "M"}));
        ChannelRequest request;
        request.time_column = "t";
        const MeasuredChannel channel = read_mat_file(file.path, request);
        EXPECT_EQ(channel.name, "Fx");
        EXPECT_EQ(channel.force, fx);
        EXPECT_EQ(channel.time, t);
        // The request is reused, so t is still its time column here. It is cleared before the rate
        // variable is set below, so that the step of M:3 comes from fs: 1 / 1000 = 0.001.
        request.channel = "M:2";
        EXPECT_EQ(read_mat_file(file.path, request).force, m2);
        request.channel = "M:3";
        request.time_column = "";
        request.sample_rate_variable = "fs";
        const MeasuredChannel m = read_mat_file(file.path, request);
        EXPECT_EQ(m.force, m3);
        EXPECT_DOUBLE_EQ(m.time_step, 0.001);
        // The rate variable fs is still set and valid, so the refusals of info and flags can only
        // be due to the channel.
        request.channel = "info";
        EXPECT_EQ(mat_error_of([&] { read_mat_file(file.path, request); }),
                  file.path + ", variable \"info\": a struct, not a real numeric vector or matrix");
        request.channel = "flags";
        EXPECT_EQ(mat_error_of([&] { read_mat_file(file.path, request); }),
                  file.path + ", variable \"flags\": a logical array, not a real numeric vector or matrix");
    }
}

}  // namespace

#endif  // FORCEPSD_WITH_MATIO
