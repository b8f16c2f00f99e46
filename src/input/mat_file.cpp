// mat_file.cpp - force channels from MATLAB files through libmatio.
//
// A file is opened once, the header information of every variable is read
// (names, classes, dimensions; no data), and only then the one column asked
// for, and the time vector or the rate scalar, are read.  A matrix is stored
// column by column, so a column is one contiguous run of elements and is read
// alone: in v5 and v7 files with Mat_VarReadDataLinear (a compressed variable
// is inflated from its start through the column, in a small buffer), in v7.3
// files as an HDF5 hyperslab with Mat_VarReadData.
#include "mat_file.h"

#include <cstring>
#include <string>

#include "forcepsd.h"
#include "input_copy.h"
#include "sample_memory.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw forcepsd::RunError(forcepsd::ErrorKind::input, message);
}

// The text a MATLAB header starts with, v5/v7 and v7.3.
const char kV5Text[] = "MATLAB 5.0 MAT-file";
const char kV73Text[] = "MATLAB 7.3 MAT-file";
const std::size_t kHeaderTextLength = sizeof kV5Text - 1;

// The 128-byte header ends with the version (2 bytes) and the byte-order
// mark: the characters "MI" written as one 16-bit number, so a little-endian
// file holds "IM" and a big-endian one "MI".
const std::size_t kHeaderSize = 128;
const std::size_t kByteOrderOffset = 126;

bool starts_with(const char* head, std::size_t n, const char* text, std::size_t length) {
    return n >= length && std::memcmp(head, text, length) == 0;
}

}  // namespace

bool looks_like_mat_file(const char* head, std::size_t n) {
    if (!starts_with(head, n, kV5Text, kHeaderTextLength) &&
        !starts_with(head, n, kV73Text, kHeaderTextLength)) {
        return false;
    }
    if (n < kHeaderSize) return true;
    const char* mark = head + kByteOrderOffset;
    return (mark[0] == 'I' && mark[1] == 'M') || (mark[0] == 'M' && mark[1] == 'I');
}

std::string mat_file_unsupported_message(const std::string& path) {
    return path +
           " is a MATLAB file, but this build reads none: it needs libmatio "
           "(apt-get install libmatio-dev, then build again)";
}

#ifndef FORCEPSD_WITH_MATIO

ChannelList mat_file_channels(const std::string& path) {
    fail(mat_file_unsupported_message(path));
}

MeasuredChannel read_mat_file(const std::string& path, const ChannelRequest&) {
    fail(mat_file_unsupported_message(path));
}

#else

#include <matio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// ---- libmatio's global state ------------------------------------------------

// libmatio keeps its logger in globals and the serial HDF5 under it is not
// thread-safe: one file operation at a time, under this lock.
std::mutex matio_mutex;

// What libmatio (and HDF5, through it) logged since the last clear; guarded
// by matio_mutex.  Kept for error messages instead of being printed.
std::string matio_log;

void keep_matio_message(int level, char* message) {
    if ((level & (MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL)) == 0) return;
    if (!matio_log.empty()) matio_log += '\n';
    matio_log += message;
}

// Takes the lock and routes libmatio's and HDF5's messages to matio_log
// (their default is standard error).  Routed on every call: a thread-safe
// HDF5 keeps its error handler per thread.
std::unique_lock<std::mutex> lock_matio() {
    std::unique_lock<std::mutex> lock(matio_mutex);
    Mat_LogInitFunc("forcepsd", keep_matio_message);
    matio_log.clear();
    return lock;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One line saying why libmatio failed: HDF5's innermost reason (its last
// "minor:" line), else the first line libmatio logged; "" when it said nothing.
std::string matio_log_reason() {
    const std::string minor_tag = "minor:";
    const std::size_t minor = matio_log.rfind(minor_tag);
    if (minor != std::string::npos) {
        const std::size_t start = minor + minor_tag.size();
        return "HDF5: " + trimmed(matio_log.substr(start, matio_log.find('\n', start) - start));
    }
    return trimmed(matio_log.substr(0, matio_log.find('\n')));
}

std::string with_reason(const std::string& message) {
    const std::string reason = matio_log_reason();
    return reason.empty() ? message : message + " (" + reason + ")";
}

struct MatCloser {
    void operator()(mat_t* file) const { Mat_Close(file); }
};
struct VariableFreer {
    void operator()(matvar_t* variable) const { Mat_VarFree(variable); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using MatFile = std::unique_ptr<mat_t, MatCloser>;
using VariableInfo = std::unique_ptr<matvar_t, VariableFreer>;
using PlainFile = std::unique_ptr<std::FILE, FileCloser>;

// Top-level variables always have a name; a null one reads as "".
std::string name_of(const matvar_t& variable) {
    return variable.name ? variable.name : "";
}

// ---- v5 layout check --------------------------------------------------------

// libmatio reads a v5 or v7 file cut short without an error (the samples
// past the end are simply not filled in), so the top-level layout is checked
// here: after the header, data elements follow each other, each an 8-byte
// tag (type, byte count) and its bytes; uncompressed matrices are padded to
// a multiple of 8 bytes.
const std::uint32_t kMiMatrix = 14;
const std::uint64_t kTagSize = 8;

struct V5Layout {
    std::size_t elements = 0;        // top-level data elements, one per variable
    bool truncated = false;          // the last of them ends beyond the file
};

std::uint32_t read_u32(const unsigned char* bytes, bool big_endian) {
    if (big_endian) {
        return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
               (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    }
    return (std::uint32_t(bytes[3]) << 24) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[1]) << 8) | std::uint32_t(bytes[0]);
}

bool all_zero(const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

V5Layout walk_v5_elements(std::FILE* file, std::uint64_t file_size) {
    V5Layout layout;
    unsigned char header[kHeaderSize];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, kHeaderSize, file) != kHeaderSize) {
        layout.truncated = true;
        return layout;
    }
    const bool big_endian = header[kByteOrderOffset] == 'M';
    std::uint64_t position = kHeaderSize;
    while (position < file_size) {
        unsigned char tag[kTagSize];
        const std::size_t got = fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0
                                    ? std::fread(tag, 1, kTagSize, file)
                                    : 0;
        if (got < kTagSize) {
            // A few bytes of zero padding after the last element are harmless.
            layout.truncated = !all_zero(tag, got) || got == 0;
            if (layout.truncated) ++layout.elements;
            return layout;
        }
        ++layout.elements;
        const std::uint32_t type = read_u32(tag, big_endian);
        std::uint64_t end = position + kTagSize + read_u32(tag + 4, big_endian);
        if (end > file_size) {
            layout.truncated = true;
            return layout;
        }
        if (type == kMiMatrix) end = (end + 7) / 8 * 8;
        position = end;
    }
    return layout;
}

// ---- The file's variables ---------------------------------------------------

struct MatContents {
    MatFile file;
    enum mat_ft version = MAT_FT_UNDEFINED;
    std::string format;
    std::vector<VariableInfo> variables;   // header information only, file order
    std::size_t unread_variables = 0;      // v5 variables libmatio could not describe
};

std::uint64_t size_of(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::string format_name(enum mat_ft version, bool compressed) {
    switch (version) {
        case MAT_FT_MAT73: return "MATLAB v7.3";
        case MAT_FT_MAT4: return "MATLAB v4";
        default: return compressed ? "MATLAB v7" : "MATLAB v5";
    }
}

void fail_truncated(const std::string& path, const MatContents& contents, std::size_t element) {
    const std::size_t index = element - 1;
    if (index < contents.variables.size()) {
        fail(path + ": truncated: the file ends inside variable \"" +
             name_of(*contents.variables[index]) + "\"");
    }
    fail(path + ": truncated: the file ends inside its variable " + std::to_string(element));
}

// Opens path and reads the header information of all its variables.  The
// caller holds the matio lock.
MatContents open_contents(const std::string& path) {
    PlainFile plain(std::fopen(path_to_read(path).c_str(), "rb"));
    if (!plain) fail(path + ": cannot open: " + std::strerror(errno));
    const std::uint64_t file_size = size_of(plain.get());

    MatContents contents;
    contents.file.reset(Mat_Open(path_to_read(path).c_str(), MAT_ACC_RDONLY));
    // A v7.3 file whose HDF5 part is damaged still gives a handle; what
    // HDF5 logged on the way tells.
    if (!contents.file || !matio_log.empty()) {
        fail(with_reason(path + ": not a MATLAB file libmatio can read"));
    }
    bool compressed = false;
    while (matvar_t* info = Mat_VarReadNextInfo(contents.file.get())) {
        contents.variables.emplace_back(info);
        if (info->compression == MAT_COMPRESSION_ZLIB) compressed = true;
    }
    contents.version = Mat_GetVersion(contents.file.get());
    contents.format = format_name(contents.version, compressed);
    if (contents.version == MAT_FT_MAT5) {
        const V5Layout layout = walk_v5_elements(plain.get(), file_size);
        if (layout.truncated) fail_truncated(path, contents, layout.elements);
        if (layout.elements > contents.variables.size()) {
            contents.unread_variables = layout.elements - contents.variables.size();
        }
    }
    return contents;
}

// ---- Classes and shapes -----------------------------------------------------

// Dimensions after the first two, all 1, are dropped: a matrix saved as
// 100x3x1 is a matrix.
std::size_t columns_of(const matvar_t& variable) {
    std::size_t columns = 1;
    for (int d = 1; d < variable.rank; ++d) columns *= variable.dims[d];
    return columns;
}

std::size_t rows_of(const matvar_t& variable) {
    return variable.rank > 0 ? variable.dims[0] : 0;
}

std::size_t elements_of(const matvar_t& variable) {
    return variable.rank > 0 ? rows_of(variable) * columns_of(variable) : 0;
}

bool has_extra_dimensions(const matvar_t& variable) {
    for (int d = 2; d < variable.rank; ++d) {
        if (variable.dims[d] != 1) return true;
    }
    return false;
}

bool is_vector(const matvar_t& variable) {
    return rows_of(variable) == 1 || columns_of(variable) == 1;
}

// What a variable is when it is not a real numeric vector or matrix; "" when it is.
std::string kind_unless_real_numeric(const matvar_t& variable) {
    switch (variable.class_type) {
        case MAT_C_CELL: return "a cell array";
        case MAT_C_STRUCT: return "a struct";
        case MAT_C_OBJECT: return "an object";
        case MAT_C_CHAR: return "a char array";
        case MAT_C_SPARSE: return "a sparse matrix";
        case MAT_C_FUNCTION: return "a function handle";
        case MAT_C_OPAQUE: return "an opaque object";
        default: break;
    }
    if (variable.isComplex) return "a complex array";
    if (variable.isLogical) return "a logical array";
    if (has_extra_dimensions(variable)) return "a " + std::to_string(variable.rank) + "-dimensional array";
    return "";
}

bool is_real_numeric(const matvar_t& variable) {
    return kind_unless_real_numeric(variable).empty();
}

// A channel: a real numeric vector or matrix of at least two elements.
bool is_channel(const matvar_t& variable) {
    return is_real_numeric(variable) && elements_of(variable) >= 2;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

const matvar_t* find_variable(const MatContents& contents, const std::string& name) {
    for (const VariableInfo& variable : contents.variables) {
        if (name == name_of(*variable)) return variable.get();
    }
    return nullptr;
}

[[noreturn]] void fail_no_variable(const std::string& path, const MatContents& contents,
                                   const std::string& name) {
    std::vector<std::string> numeric;
    for (const VariableInfo& variable : contents.variables) {
        if (is_real_numeric(*variable) && elements_of(*variable) > 0) numeric.push_back(name_of(*variable));
    }
    std::string message = path + ": no variable \"" + name + "\"; ";
    message += numeric.empty() ? "the file holds no real numeric variables"
                               : "real numeric variables: " + joined(numeric);
    if (contents.unread_variables > 0) {
        message += " (libmatio could not read " + std::to_string(contents.unread_variables) +
                   " more)";
    }
    fail(message);
}

// ---- Columns ----------------------------------------------------------------

// One column of a variable: elements [first, first + count) in MATLAB's
// column-major order.  A vector, row or column, is one column.
struct ColumnSlice {
    const matvar_t* variable = nullptr;
    std::string label;       // how messages and the report name it: "Fx", "M:2"
    std::size_t column = 0;  // from 0; 0 for a vector
    std::size_t first = 0;
    std::size_t count = 0;
};

bool same_column(const ColumnSlice& a, const ColumnSlice& b) {
    return a.variable == b.variable && a.first == b.first;
}

// column: 1-based; 0 when the name had no ":N" (the vector, or column 1).
ColumnSlice column_of(const matvar_t& variable, std::size_t column) {
    ColumnSlice slice;
    slice.variable = &variable;
    if (is_vector(variable)) {
        slice.label = name_of(variable);
        slice.count = elements_of(variable);
        return slice;
    }
    const std::size_t index = column == 0 ? 1 : column;
    slice.label = name_of(variable) + ":" + std::to_string(index);
    slice.column = index - 1;
    slice.first = slice.column * rows_of(variable);
    slice.count = rows_of(variable);
    return slice;
}

struct ColumnName {
    std::string variable;
    std::size_t column = 0;  // 1-based; 0 = none given
    bool column_given = false;
};

// "Fx" or "M:3".  A suffix that is not a number stays part of the name.
ColumnName parse_column_name(const std::string& text) {
    ColumnName parsed;
    parsed.variable = text;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return parsed;
    const std::string digits = text.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return parsed;
    errno = 0;
    const unsigned long long column = std::strtoull(digits.c_str(), nullptr, 10);
    parsed.variable = text.substr(0, colon);
    parsed.column = errno == ERANGE || column > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(column);
    parsed.column_given = true;
    return parsed;
}

std::string variable_prefix(const std::string& path, const std::string& label) {
    return path + ", variable \"" + label + "\"";
}

void require_real_numeric(const std::string& path, const matvar_t& variable, const char* wanted) {
    const std::string kind = kind_unless_real_numeric(variable);
    if (!kind.empty()) fail(variable_prefix(path, name_of(variable)) + ": " + kind + ", not " + wanted);
}

// The column a name gives ("Fx", "M:2"), checked to be readable as a channel.
ColumnSlice named_column(const std::string& path, const MatContents& contents,
                         const std::string& text) {
    const ColumnName name = parse_column_name(text);
    const matvar_t* variable = find_variable(contents, name.variable);
    if (!variable) fail_no_variable(path, contents, text);
    require_real_numeric(path, *variable, "a real numeric vector or matrix");
    if (elements_of(*variable) == 0) fail(variable_prefix(path, name_of(*variable)) + ": empty");
    const std::size_t columns = is_vector(*variable) ? 1 : columns_of(*variable);
    if (name.column_given && (name.column < 1 || name.column > columns)) {
        fail(variable_prefix(path, name_of(*variable)) + ": column " + std::to_string(name.column) +
             " out of range (" + std::to_string(columns) + (columns == 1 ? " column)" : " columns)"));
    }
    return column_of(*variable, name.column);
}

// The first vector, or column of a matrix, in file order that is not the
// time column (a matrix [t F] then gives its second column).
ColumnSlice first_channel(const std::string& path, const MatContents& contents,
                          const ColumnSlice* time) {
    for (const VariableInfo& variable : contents.variables) {
        if (!is_channel(*variable)) continue;
        const ColumnSlice first = column_of(*variable, 1);
        if (!time || !same_column(first, *time)) return first;
        if (!is_vector(*variable) && columns_of(*variable) >= 2) return column_of(*variable, 2);
    }
    std::vector<std::string> names;
    for (const VariableInfo& variable : contents.variables) names.push_back(name_of(*variable));
    fail(path + ": no real numeric vector or matrix to read" +
         (names.empty() ? std::string(" (the file holds no variables)")
                        : " (its variables: " + joined(names) + ")"));
}

// ---- Reading data -----------------------------------------------------------

// libmatio counts elements in int.
void require_int_range(const std::string& path, const ColumnSlice& slice) {
    if (slice.first + slice.count > static_cast<std::size_t>(INT_MAX)) {
        fail(variable_prefix(path, slice.label) + ": " +
             std::to_string(elements_of(*slice.variable)) +
             " elements; libmatio reads at most " + std::to_string(INT_MAX));
    }
}

// v5 and v7: the run of elements.  (libmatio's two-dimensional slab read of
// an uncompressed v5 matrix ignores the column and returns the first.)
int read_linear(mat_t* file, matvar_t* variable, const ColumnSlice& slice, void* out) {
    return Mat_VarReadDataLinear(file, variable, out, static_cast<int>(slice.first), 1,
                                 static_cast<int>(slice.count));
}

// v7.3: the column as a hyperslab of the dataset.  (libmatio's linear read
// there selects HDF5 points one by one: a coordinate list twice the size of
// the column, and many times slower.)
int read_hyperslab(mat_t* file, matvar_t* variable, const ColumnSlice& slice, void* out) {
    const std::size_t rank = static_cast<std::size_t>(variable->rank);
    std::vector<int> start(rank, 0), stride(rank, 1), edge(rank, 1);
    if (is_vector(*variable)) {
        for (std::size_t d = 0; d < rank; ++d) edge[d] = static_cast<int>(variable->dims[d]);
    } else {
        edge[0] = static_cast<int>(rows_of(*variable));
        start[1] = static_cast<int>(slice.column);
    }
    return Mat_VarReadData(file, variable, out, start.data(), stride.data(), edge.data());
}

void read_elements(const std::string& path, const MatContents& contents, const ColumnSlice& slice,
                   void* out) {
    matio_log.clear();
    // libmatio's signature takes the variable as non-const; the variable
    // itself was allocated by libmatio and is not a const object.
    matvar_t* variable = const_cast<matvar_t*>(slice.variable);
    const int status = contents.version == MAT_FT_MAT73
                           ? read_hyperslab(contents.file.get(), variable, slice, out)
                           : read_linear(contents.file.get(), variable, slice, out);
    if (status != 0) {
        fail(with_reason(variable_prefix(path, slice.label) + ": libmatio could not read its data"));
    }
}

// Integer and single classes: read in their own type (libmatio converts to
// the variable's class, not to double), then widened.
template <typename Stored>
std::vector<double> read_converted(const std::string& path, const MatContents& contents,
                                   const ColumnSlice& slice) {
    std::vector<Stored> stored(slice.count);
    read_elements(path, contents, slice, stored.data());
    std::vector<double> values;
    reserve_samples(values, stored.size());
    values.assign(stored.begin(), stored.end());
    return values;
}

// Index of the first element of `values` that is not finite, or n.
std::size_t first_not_finite(const double* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) return i;
    }
    return n;
}

[[noreturn]] void fail_not_finite(const std::string& path, const std::string& label, std::size_t index) {
    fail(variable_prefix(path, label) + ", element " + std::to_string(index + 1) + ": not a finite number");
}

void require_finite(const std::string& path, const std::string& label, const std::vector<double>& values) {
    const std::size_t bad = first_not_finite(values.data(), values.size());
    if (bad != values.size()) fail_not_finite(path, label, bad);
}

// Elements per piece of an uncompressed double column: 2 MB.  Each piece is
// zeroed, filled from the file and checked while it is still in the cache,
// so the channel's memory is streamed through once instead of three times.
const std::size_t kPieceElements = std::size_t(1) << 18;

// An uncompressed v5 variable is read piece by piece at any offset for the
// price of a seek.  A compressed one would be inflated again from its start
// for every piece, and a v7.3 dataset goes to HDF5 in one hyperslab.
bool reads_in_pieces(const MatContents& contents, const ColumnSlice& slice) {
    return contents.version != MAT_FT_MAT73 && slice.variable->compression == MAT_COMPRESSION_NONE;
}

// A double column straight into the result, its finiteness checked on the
// way.  The room is asked for in 2 MB pages: filling 300 MB of 4 KB pages
// costs many times the reading itself.
std::vector<double> read_double_column(const std::string& path, const MatContents& contents,
                                       const ColumnSlice& slice) {
    std::vector<double> values;
    reserve_samples(values, slice.count);
    if (!reads_in_pieces(contents, slice)) {
        values.resize(slice.count);
        read_elements(path, contents, slice, values.data());
        require_finite(path, slice.label, values);
        return values;
    }
    for (std::size_t done = 0; done < slice.count;) {
        ColumnSlice piece = slice;
        piece.first = slice.first + done;
        piece.count = std::min(kPieceElements, slice.count - done);
        values.resize(done + piece.count);
        double* out = values.data() + done;
        read_elements(path, contents, piece, out);
        const std::size_t bad = first_not_finite(out, piece.count);
        if (bad != piece.count) fail_not_finite(path, slice.label, done + bad);
        done += piece.count;
    }
    return values;
}

// The column as doubles; every element finite, or a RunError naming the
// first that is not.
std::vector<double> read_column(const std::string& path, const MatContents& contents,
                                const ColumnSlice& slice) {
    require_int_range(path, slice);
    std::vector<double> values;
    switch (slice.variable->class_type) {
        case MAT_C_SINGLE: values = read_converted<float>(path, contents, slice); break;
        case MAT_C_INT8: values = read_converted<std::int8_t>(path, contents, slice); break;
        case MAT_C_UINT8: values = read_converted<std::uint8_t>(path, contents, slice); break;
        case MAT_C_INT16: values = read_converted<std::int16_t>(path, contents, slice); break;
        case MAT_C_UINT16: values = read_converted<std::uint16_t>(path, contents, slice); break;
        case MAT_C_INT32: values = read_converted<std::int32_t>(path, contents, slice); break;
        case MAT_C_UINT32: values = read_converted<std::uint32_t>(path, contents, slice); break;
        case MAT_C_INT64: values = read_converted<std::int64_t>(path, contents, slice); break;
        case MAT_C_UINT64: values = read_converted<std::uint64_t>(path, contents, slice); break;
        default:
            // Double (and an empty class, never reached with elements).
            return read_double_column(path, contents, slice);
    }
    require_finite(path, slice.label, values);
    return values;
}

// ---- Times ------------------------------------------------------------------

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Samples/s from a real scalar variable.
double rate_from_variable(const std::string& path, const MatContents& contents,
                          const std::string& name) {
    const matvar_t* variable = find_variable(contents, name);
    if (!variable) fail_no_variable(path, contents, name);
    require_real_numeric(path, *variable, "a real number");
    if (elements_of(*variable) != 1) {
        fail(variable_prefix(path, name) + ": " + std::to_string(elements_of(*variable)) +
             " elements, not one sample rate");
    }
    const double rate = read_column(path, contents, column_of(*variable, 0))[0];
    if (!std::isfinite(rate) || rate <= 0.0) {
        fail(variable_prefix(path, name) + ": a sample rate must be finite and > 0, not " +
             number_text(rate));
    }
    return rate;
}

void require_ascending(const std::string& path, const std::string& label, const std::vector<double>& time) {
    for (std::size_t i = 1; i < time.size(); ++i) {
        if (time[i] < time[i - 1]) {
            fail(variable_prefix(path, label) + ", element " + std::to_string(i + 1) +
                 ": time decreases");
        }
    }
}

// Evenly spaced samples: the time step (s) from the request's sample rate or
// rate variable.
double time_step_of(const std::string& path, const MatContents& contents, const ChannelRequest& request) {
    if (request.sample_rate != 0.0) {
        if (!std::isfinite(request.sample_rate) || request.sample_rate < 0.0) {
            fail(path + ": a sample rate must be finite and > 0, not " + number_text(request.sample_rate));
        }
        return 1.0 / request.sample_rate;
    }
    if (!request.sample_rate_variable.empty()) {
        return 1.0 / rate_from_variable(path, contents, request.sample_rate_variable);
    }
    fail(path + ": give the time vector (--time-column), a sample rate (--sample-rate) "
                "or a rate variable (--sample-rate-variable)");
}

ChannelList channel_list(const MatContents& contents) {
    ChannelList list;
    list.format = contents.format;
    for (const VariableInfo& variable : contents.variables) {
        if (is_channel(*variable)) list.names.push_back(name_of(*variable));
    }
    return list;
}

}  // namespace

ChannelList mat_file_channels(const std::string& path) {
    const auto lock = lock_matio();
    return channel_list(open_contents(path));
}

MeasuredChannel read_mat_file(const std::string& path, const ChannelRequest& request) {
    const auto lock = lock_matio();
    const MatContents contents = open_contents(path);
    const bool timed = !request.time_column.empty();
    ColumnSlice time_slice;
    if (timed) time_slice = named_column(path, contents, request.time_column);
    const ColumnSlice force_slice = request.channel.empty()
                                        ? first_channel(path, contents, timed ? &time_slice : nullptr)
                                        : named_column(path, contents, request.channel);

    MeasuredChannel channel;
    channel.format = contents.format;
    channel.name = force_slice.label;
    channel.channels_found = channel_list(contents).names.size();
    if (!timed) channel.time_step = time_step_of(path, contents, request);
    if (timed && time_slice.count != force_slice.count) {
        fail(variable_prefix(path, time_slice.label) + ": " + std::to_string(time_slice.count) +
             " elements, but \"" + force_slice.label + "\" has " + std::to_string(force_slice.count));
    }
    channel.force = read_column(path, contents, force_slice);
    if (timed) {
        channel.time = read_column(path, contents, time_slice);
        require_ascending(path, time_slice.label, channel.time);
    }
    return channel;
}

#endif
