// universal_file.cpp - dataset-58 records of universal files as force
// channels.
//
// The file is read whole into memory and walked dataset by dataset.  Lines end
// in LF or CRLF.  Between datasets, blank lines and stray lines are skipped;
// a dataset's number line may follow its predecessor's closing "-1" directly.
// A text dataset ends at the next line "-1"; a binary dataset (number line
// "58b ...") announces how many ASCII lines and how many bytes follow, and its
// closing "-1" directly follows those bytes.
#include "universal_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "forcepsd.h"
#include "input_copy.h"

namespace {

using std::string_view;

// Header lines of a dataset 58 before its values: ID lines 1 to 5, the DOF
// identification, the data form, and the abscissa, ordinate, ordinate
// denominator and z-axis characteristics.
const std::size_t kHeaderLines = 11;
const std::size_t kIdLine1 = 0;
const std::size_t kIdLine4 = 3;
const std::size_t kDofIdentification = 5;  // 2(I5,I10),2(1X,10A1,I10,I4)
const std::size_t kDataForm = 6;           // 3I10,3E13.5
const std::size_t kOrdinateLine = 8;       // I10,3I5,2(1X,20A1)

// The function type is the first field (I5) of the DOF identification.
const std::size_t kFunctionTypeWidth = 5;
const long long kTimeResponse = 1;

// Ordinate data types of the data form.
const long long kRealSingle = 2;
const long long kRealDouble = 4;
const long long kComplexSingle = 5;
const long long kComplexDouble = 6;
// Abscissa spacing of the data form.
const long long kUnevenSpacing = 0;
const long long kEvenSpacing = 1;

// Fields of the data form that are read, with their widths (3I10,2E13.5).
const std::size_t kDataFormFields = 5;
const std::size_t kDataFormWidths[kDataFormFields] = {10, 10, 10, 13, 13};
const char* const kDataFormNames[kDataFormFields] = {
    "ordinate data type", "number of values", "abscissa spacing", "abscissa minimum",
    "abscissa increment"};

// The units label of an axis-characteristics line (I10,3I5,2(1X,20A1)):
// 0-based first column and width.
const std::size_t kUnitsLabelColumn = 47;
const std::size_t kUnitsLabelWidth = 20;

// Text values, one per field: E13.5 six to a line in single precision,
// E20.12 four to a line in double precision.
const std::size_t kSingleFieldWidth = 13;
const std::size_t kDoubleFieldWidth = 20;

// The binary number line (I6,1A1,I6,I6,I12,I12,...): the fields after
// "    58b" and their widths.
const std::size_t kBinaryIdWidth = 7;
const std::size_t kBinaryLayoutFields = 4;
const std::size_t kBinaryLayoutWidths[kBinaryLayoutFields] = {6, 6, 12, 12};
const long long kLittleEndian = 1;
const long long kBigEndian = 2;
const long long kIeee754 = 2;

// Longest field converted as a number (blank-free runs of fused values included).
const std::size_t kMaxNumberChars = 255;
// Field text quoted in a message at most.
const std::size_t kMaxQuotedChars = 40;
// Records named in the message for a record that does not exist.
const std::size_t kRecordsNamedAtMost = 20;

// ---- Errors ------------------------------------------------------------------

forcepsd::RunError input_error(const std::string& message) {
    return forcepsd::RunError(forcepsd::ErrorKind::input, message);
}

// Text of the file in quotes, shortened, control bytes shown as '?', so that
// a message stays one readable line.
std::string quoted(string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMaxQuotedChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    if (text.size() > kMaxQuotedChars) out += "...";
    return out + "\"";
}

// ---- Lines and fields ----------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

string_view trimmed(string_view text) {
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The line that starts at p without its line end (LF or CRLF); p moves past it.
string_view take_line(const char*& p, const char* end) {
    const char* start = p;
    const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = newline != nullptr ? static_cast<const char*>(newline) : end;
    p = newline != nullptr ? stop + 1 : end;
    if (stop > start && stop[-1] == '\r') --stop;
    return string_view(start, static_cast<std::size_t>(stop - start));
}

// The next line that is not blank (empty at the end of the bytes).
string_view take_nonblank_line(const char*& p, const char* end) {
    while (p < end) {
        const string_view line = take_line(p, end);
        if (!trimmed(line).empty()) return line;
    }
    return string_view(end, 0);
}

// The line "    -1" that opens and closes every dataset.
bool is_delimiter(string_view line) { return trimmed(line) == "-1"; }

// The next blank-separated field of a line from `column` on (which moves past
// it); false when none is left.
bool next_field(string_view line, std::size_t& column, string_view& field) {
    while (column < line.size() && is_blank(line[column])) ++column;
    if (column == line.size()) return false;
    const std::size_t start = column;
    while (column < line.size() && !is_blank(line[column])) ++column;
    field = line.substr(start, column - start);
    return true;
}

std::vector<string_view> fields_by_blanks(string_view line) {
    std::vector<string_view> fields;
    std::size_t column = 0;
    string_view field;
    while (next_field(line, column, field)) fields.push_back(field);
    return fields;
}

// Fixed-width fields from column `first`; those past the line's end are empty.
std::vector<string_view> fields_by_widths(string_view line, std::size_t first,
                                          const std::size_t* widths, std::size_t count) {
    std::vector<string_view> fields;
    std::size_t column = first;
    for (std::size_t i = 0; i < count; ++i) {
        fields.push_back(column < line.size() ? line.substr(column, widths[i]) : string_view());
        column += widths[i];
    }
    return fields;
}

// A field holding one whole number and nothing else (blanks around it aside).
bool whole_number(string_view field, long long& value) {
    field = trimmed(field);
    if (field.empty() || field.size() > kMaxNumberChars) return false;
    char text[kMaxNumberChars + 1];
    std::memcpy(text, field.data(), field.size());
    text[field.size()] = '\0';
    char* stop = nullptr;
    errno = 0;
    value = std::strtoll(text, &stop, 10);
    return errno == 0 && stop == text + field.size();
}

// A blank-free run of text copied for strtod, a Fortran exponent letter D read
// as E.  False when it is too long or hexadecimal (which strtod would take).
bool copy_for_strtod(string_view field, char (&text)[kMaxNumberChars + 1]) {
    if (field.empty() || field.size() > kMaxNumberChars) return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == 'x' || c == 'X') return false;
        text[i] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    text[field.size()] = '\0';
    return true;
}

// A field holding one finite number and nothing else (blanks around it aside).
bool finite_number(string_view field, double& value) {
    char text[kMaxNumberChars + 1];
    field = trimmed(field);
    if (!copy_for_strtod(field, text)) return false;
    char* stop = nullptr;
    value = std::strtod(text, &stop);
    return stop == text + field.size() && std::isfinite(value);
}

// The finite numbers of one blank-free field, appended to `values`: one number,
// or several written without blanks between them ("-1.23450E+00-2.34560E+00")
// when a value fills its field.  A sign may only start the next number after
// an exponent, since without one it could be the exponent's own sign (Fortran
// drops the E of three-digit exponents: "0.12345-100").  False, with `values`
// as it was, when the field is not such a run.
bool numbers_of_field(string_view field, std::vector<double>& values) {
    char text[kMaxNumberChars + 1];
    if (!copy_for_strtod(field, text)) return false;
    const std::size_t size_before = values.size();
    const char* start = text;
    while (*start != '\0') {
        char* stop = nullptr;
        const double value = std::strtod(start, &stop);
        const bool converted = stop != start && std::isfinite(value);
        const bool ends_field = converted && *stop == '\0';
        const bool touches_next = converted && (*stop == '+' || *stop == '-') &&
                                  std::find_if(start, static_cast<const char*>(stop), [](char c) {
                                      return c == 'E' || c == 'e';
                                  }) != stop;
        if (!ends_field && !touches_next) {
            values.resize(size_before);
            return false;
        }
        values.push_back(value);
        start = stop;
    }
    return true;
}

// Why a field is not a number, for a message.
std::string number_problem(string_view field) {
    char text[kMaxNumberChars + 1];
    field = trimmed(field);
    if (copy_for_strtod(field, text)) {
        char* stop = nullptr;
        const double value = std::strtod(text, &stop);
        if (stop == text + field.size() && !std::isfinite(value)) {
            return quoted(field) + " is not a finite number";
        }
    }
    return quoted(field) + " is not a number";
}

// ---- The file in memory ----------------------------------------------------------

struct FileText {
    std::string path;
    std::string bytes;  // the whole file

    const char* begin() const { return bytes.data(); }
    const char* end() const { return bytes.data() + bytes.size(); }
    // The 1-based line of the byte at p, as an editor counts lines.
    std::size_t line_at(const char* p) const {
        return 1 + static_cast<std::size_t>(std::count(begin(), p, '\n'));
    }
};

FileText whole_file(const std::string& path) {
    FILE* file = std::fopen(path_to_read(path).c_str(), "rb");
    if (file == nullptr) {
        throw input_error(path + ": cannot open it (" + std::strerror(errno) + ")");
    }
    FileText text;
    text.path = path;
    // Room for the whole file and one byte more, so that the first read ends
    // at the end of the file; a file that grows meanwhile is read on.
    std::size_t room = 1 << 16;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0) room = static_cast<std::size_t>(size) + 1;
        std::rewind(file);
    }
    text.bytes.resize(room);
    std::size_t used = 0;
    for (;;) {
        if (used == text.bytes.size()) text.bytes.resize(2 * used);
        const std::size_t got = std::fread(&text.bytes[used], 1, text.bytes.size() - used, file);
        used += got;
        if (got == 0 || std::feof(file) || std::ferror(file)) break;
    }
    text.bytes.resize(used);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw input_error(path + ": cannot read it");
    return text;
}

// ---- Datasets ----------------------------------------------------------------------

// What a dataset's number line says: "    58", "   151", "    58b ..." (binary).
struct DatasetId {
    long long number = 0;
    bool binary = false;
};

bool dataset_id_of(string_view line, DatasetId& id) {
    const string_view text = trimmed(line);
    const std::size_t kMaxDigits = 9;
    std::size_t i = 0;
    long long number = 0;
    while (i < text.size() && i < kMaxDigits && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0 || number == 0) return false;
    const bool binary = i < text.size() && (text[i] == 'b' || text[i] == 'B');
    if (binary) ++i;
    if (i < text.size() && !is_blank(text[i])) return false;
    id.number = number;
    id.binary = binary;
    return true;
}

// What a binary number line announces after "58b".
struct BinaryLayout {
    long long byte_order = 0;    // 1 little endian, 2 big endian
    long long float_format = 0;  // 1 DEC VMS, 2 IEEE 754, 3 IBM 5/370
    long long ascii_lines = 0;   // header lines before the bytes
    long long bytes = 0;         // bytes of values after them
};

bool layout_of_fields(const std::vector<string_view>& fields, std::size_t first,
                      BinaryLayout& layout) {
    long long* const targets[kBinaryLayoutFields] = {&layout.byte_order, &layout.float_format,
                                                     &layout.ascii_lines, &layout.bytes};
    if (fields.size() < first + kBinaryLayoutFields) return false;
    for (std::size_t i = 0; i < kBinaryLayoutFields; ++i) {
        if (!whole_number(fields[first + i], *targets[i])) return false;
    }
    return layout.ascii_lines >= 0 && layout.bytes >= 0;
}

bool binary_layout_of(string_view line, BinaryLayout& layout) {
    return layout_of_fields(fields_by_blanks(line), 1, layout) ||
           layout_of_fields(fields_by_widths(line, kBinaryIdWidth, kBinaryLayoutWidths,
                                             kBinaryLayoutFields),
                            0, layout);
}

// The data form of a dataset 58 (its 7th header line).
struct DataForm {
    long long ordinate_type = 0;
    long long values = 0;
    long long spacing = 0;
    double abscissa_min = 0.0;        // s for a time response
    double abscissa_increment = 0.0;  // s
};

// "" when the fields hold a data form, else what is wrong with the first bad one.
std::string data_form_problem(const std::vector<string_view>& fields, DataForm& form) {
    long long* const whole[] = {&form.ordinate_type, &form.values, &form.spacing};
    double* const real[] = {&form.abscissa_min, &form.abscissa_increment};
    for (std::size_t i = 0; i < kDataFormFields; ++i) {
        const std::string name = kDataFormNames[i];
        if (i >= fields.size() || trimmed(fields[i]).empty()) return "no " + name;
        if (i < 3 && !whole_number(fields[i], *whole[i])) {
            return quoted(trimmed(fields[i])) + " is not a whole number (" + name + ")";
        }
        if (i >= 3 && !finite_number(fields[i], *real[i - 3])) {
            return number_problem(fields[i]) + " (" + name + ")";
        }
    }
    return "";
}

// The data form by blank-separated fields, else by its fixed widths (fields
// that fill their width touch each other); "" when read, else the problem
// the blank-separated reading found.
std::string read_data_form(string_view line, DataForm& form) {
    const std::string problem = data_form_problem(fields_by_blanks(line), form);
    if (problem.empty()) return problem;
    const std::vector<string_view> fixed =
        fields_by_widths(line, 0, kDataFormWidths, kDataFormFields);
    if (data_form_problem(fixed, form).empty()) return "";
    return problem;
}

// Bytes of each ordinate value in a binary dataset; 0 for types not read.
std::size_t binary_value_bytes(long long ordinate_type) {
    if (ordinate_type == kRealSingle) return sizeof(float);
    if (ordinate_type == kRealDouble) return sizeof(double);
    return 0;
}

// One dataset as found in the file.
struct Dataset {
    DatasetId id;
    string_view number_line;           // its number line
    std::vector<string_view> header;   // dataset 58: its header lines found (11 when whole)
    BinaryLayout layout;               // binary datasets
    bool layout_read = false;
    const char* data_begin = nullptr;  // text: its data lines; binary: its bytes,
    const char* data_end = nullptr;    // as far as the file holds them
    bool closed = false;               // its closing "-1" was found
};

// Walks the datasets of a universal file held in memory.
class DatasetWalker {
public:
    DatasetWalker(const char* begin, const char* end) : p_(begin), end_(end) {}

    // The next dataset; false when the bytes hold no further one.
    bool next(Dataset& dataset) {
        dataset = Dataset();
        if (!find_number_line(dataset)) return false;
        if (dataset.id.binary) {
            take_binary_body(dataset);
        } else {
            take_text_body(dataset);
        }
        return true;
    }

private:
    // A number line after a "-1" (blank lines between tolerated), or directly
    // after the closing "-1" of the previous dataset.  Other lines are skipped.
    bool find_number_line(Dataset& dataset) {
        while (p_ < end_) {
            const string_view line = take_line(p_, end_);
            if (trimmed(line).empty()) continue;
            if (is_delimiter(line)) {
                after_dataset_ = false;
                const char* after_delimiter = p_;
                const string_view next = take_nonblank_line(p_, end_);
                if (dataset_id_of(next, dataset.id)) {
                    dataset.number_line = next;
                    return true;
                }
                p_ = after_delimiter;  // the line after gets its own turn (it may be "-1")
                continue;
            }
            if (after_dataset_ && dataset_id_of(line, dataset.id)) {
                after_dataset_ = false;
                dataset.number_line = line;
                return true;
            }
            after_dataset_ = false;
        }
        return false;
    }

    // Takes the line at p_ when it is the closing "-1" of the current dataset.
    bool take_closing_line() {
        const char* q = p_;
        if (!is_delimiter(take_line(q, end_))) return false;
        p_ = q;
        after_dataset_ = true;
        return true;
    }

    // Up to `count` lines before a "-1", kept in `header` when wanted; the
    // number of lines taken.
    long long take_header_lines(long long count, std::vector<string_view>* header) {
        long long taken = 0;
        for (; taken < count && p_ < end_; ++taken) {
            const char* start = p_;
            const string_view line = take_line(p_, end_);
            if (is_delimiter(line)) {
                p_ = start;
                break;
            }
            if (header != nullptr) header->push_back(line);
        }
        return taken;
    }

    // A text dataset: for dataset 58 its header lines, then data lines up to "-1".
    void take_text_body(Dataset& dataset) {
        if (dataset.id.number == 58) take_header_lines(kHeaderLines, &dataset.header);
        dataset.data_begin = p_;
        while (p_ < end_) {
            const char* start = p_;
            if (take_closing_line()) {
                dataset.data_end = start;
                dataset.closed = true;
                return;
            }
            take_line(p_, end_);
        }
        dataset.data_end = end_;
    }

    // A binary dataset: its ASCII lines, then its announced bytes, then "-1".
    void take_binary_body(Dataset& dataset) {
        dataset.layout_read = binary_layout_of(dataset.number_line, dataset.layout);
        dataset.data_begin = dataset.data_end = p_;
        if (!dataset.layout_read) return;  // its extent is unknown: look for the next "-1"
        const bool function = dataset.id.number == 58;
        const long long lines = dataset.layout.ascii_lines;
        const bool whole_header =
            take_header_lines(lines, function ? &dataset.header : nullptr) == lines;
        dataset.data_begin = dataset.data_end = p_;
        if (!whole_header) {  // it ended within its ASCII lines (or the file did)
            dataset.closed = take_closing_line();
            return;
        }
        const std::size_t available = static_cast<std::size_t>(end_ - p_);
        const std::size_t announced = static_cast<std::size_t>(dataset.layout.bytes);
        dataset.data_end = p_ + std::min(announced, available);
        if (announced <= available && closes_at(dataset.data_begin + announced)) {
            dataset.closed = true;
            return;
        }
        // Some writers announce a byte count other than the size of the values:
        // then the "-1" after the values themselves closes the dataset.
        const std::size_t value_bytes = function ? function_value_bytes(dataset) : 0;
        if (value_bytes > 0 && value_bytes <= available &&
            closes_at(dataset.data_begin + value_bytes)) {
            dataset.data_end = dataset.data_begin + value_bytes;
            dataset.closed = true;
            return;
        }
        p_ = dataset.data_end;
    }

    // Takes a closing "-1" at `at` (after a line end, which some writers add).
    bool closes_at(const char* at) {
        const char* q = at;
        if (q < end_ && *q == '\r') ++q;
        if (q < end_ && *q == '\n') ++q;
        const char* saved = p_;
        p_ = q;
        if (take_closing_line()) return true;
        p_ = saved;
        return false;
    }

    // Bytes of the values of a binary dataset 58 as its data form gives them
    // (0 when unknown).
    static std::size_t function_value_bytes(const Dataset& dataset) {
        DataForm form;
        if (dataset.header.size() <= kDataForm) return 0;
        if (!read_data_form(dataset.header[kDataForm], form).empty()) return 0;
        const std::size_t value_bytes = binary_value_bytes(form.ordinate_type);
        if (value_bytes == 0 || form.values <= 0) return 0;
        const std::size_t values = static_cast<std::size_t>(form.values);
        if (values > SIZE_MAX / value_bytes) return 0;
        return values * value_bytes;
    }

    const char* p_;
    const char* end_;
    bool after_dataset_ = false;  // the last line taken closed a dataset
};

// ---- Records ---------------------------------------------------------------------------

// A dataset 58 of the file.
struct Record {
    Dataset dataset;
    std::size_t number = 0;  // 1-based among the dataset-58 records
    std::string name;        // as listed
    std::string id_line_1;   // trimmed
    std::string id_line_4;   // trimmed
};

struct Catalogue {
    std::vector<Record> records;
    std::vector<long long> other_datasets;  // numbers of the other datasets, first seen first
};

std::string header_text(const Dataset& dataset, std::size_t line) {
    if (dataset.header.size() <= line) return "";
    return std::string(trimmed(dataset.header[line]));
}

// Writers put "NONE" in an ID line or label that holds nothing.
bool holds_nothing(const std::string& text) { return text.empty() || text == "NONE"; }

Catalogue catalogue_of(const FileText& file) {
    Catalogue catalogue;
    DatasetWalker walker(file.begin(), file.end());
    Dataset dataset;
    while (walker.next(dataset)) {
        if (dataset.id.number != 58) {
            std::vector<long long>& others = catalogue.other_datasets;
            if (std::find(others.begin(), others.end(), dataset.id.number) == others.end()) {
                others.push_back(dataset.id.number);
            }
            continue;
        }
        Record record;
        record.dataset = dataset;
        record.number = catalogue.records.size() + 1;
        record.id_line_1 = header_text(dataset, kIdLine1);
        record.id_line_4 = header_text(dataset, kIdLine4);
        record.name = holds_nothing(record.id_line_1) ? "record " + std::to_string(record.number)
                                                      : record.id_line_1;
        catalogue.records.push_back(record);
    }
    if (catalogue.records.empty()) {
        std::string found;
        for (long long number : catalogue.other_datasets) {
            found += (found.empty() ? "" : ", ") + std::to_string(number);
        }
        throw input_error(file.path + ": no type-58 record; " +
                          (found.empty() ? "no universal file dataset found"
                                         : "datasets found: " + found));
    }
    return catalogue;
}

std::string format_of(const Record& record) {
    return record.dataset.id.binary ? "universal file 58b" : "universal file 58";
}

const Record& requested_record(const FileText& file, const Catalogue& catalogue,
                               const std::string& channel) {
    const std::vector<Record>& records = catalogue.records;
    const string_view wanted = trimmed(channel);
    if (wanted.empty()) return records.front();
    long long number = 0;
    if (whole_number(wanted, number) && number >= 1 &&
        static_cast<unsigned long long>(number) <= records.size()) {
        return records[static_cast<std::size_t>(number - 1)];
    }
    for (const Record& record : records) {
        if (record.name == wanted || record.id_line_1 == wanted) return record;
    }
    for (const Record& record : records) {
        if (record.id_line_4 == wanted) return record;
    }
    std::string listed;
    for (std::size_t i = 0; i < records.size() && i < kRecordsNamedAtMost; ++i) {
        listed += (i == 0 ? "" : ", ") + std::to_string(records[i].number) + " " +
                  quoted(records[i].name);
    }
    if (records.size() > kRecordsNamedAtMost) {
        listed += ", ... (" + std::to_string(records.size()) + " records)";
    }
    throw input_error(file.path + ": no record " + quoted(wanted) + "; records: " + listed);
}

// ---- One record as a channel ---------------------------------------------------------

std::string record_place(const FileText& file, const Record& record) {
    return file.path + ", record " + std::to_string(record.number);
}

std::string line_place(const FileText& file, const Record& record, string_view line) {
    return record_place(file, record) + ", line " + std::to_string(file.line_at(line.data()));
}

const char* function_type_name(long long type) {
    static const char* const kNames[] = {
        "general or unknown", "time response", "auto spectrum", "cross spectrum",
        "frequency response function", "transmissibility", "coherence", "auto correlation",
        "cross correlation", "power spectral density", "energy spectral density",
        "probability density function", "spectrum", "cumulative frequency distribution",
        "peaks valley", "stress/cycles", "strain/cycles", "orbit", "mode indicator function",
        "force pattern", "partial power", "partial coherence", "eigenvalue", "eigenvector",
        "shock response spectrum", "finite impulse response filter", "multiple coherence",
        "order function"};
    const long long known = static_cast<long long>(sizeof kNames / sizeof kNames[0]);
    return type >= 0 && type < known ? kNames[type] : "unknown";
}

const char* float_format_name(long long format) {
    if (format == 1) return "DEC VMS";
    if (format == 3) return "IBM 5/370";
    return "unknown";
}

void check_binary_layout(const FileText& file, const Record& record) {
    const Dataset& dataset = record.dataset;
    const BinaryLayout& layout = dataset.layout;
    const std::string place = line_place(file, record, dataset.number_line);
    if (!dataset.layout_read) {
        throw input_error(place + ": " + quoted(trimmed(dataset.number_line)) +
                          " does not give the byte ordering, floating-point format, "
                          "ASCII lines and bytes of a binary record");
    }
    if (layout.byte_order != kLittleEndian && layout.byte_order != kBigEndian) {
        throw input_error(place + ": byte ordering " + std::to_string(layout.byte_order) +
                          " is unknown (1 = little endian, 2 = big endian)");
    }
    if (layout.float_format != kIeee754) {
        throw input_error(place + ": floating-point format " +
                          std::to_string(layout.float_format) + " (" +
                          float_format_name(layout.float_format) +
                          ") cannot be read, only IEEE 754 (2)");
    }
    if (layout.ascii_lines != static_cast<long long>(kHeaderLines)) {
        throw input_error(place + ": " + std::to_string(layout.ascii_lines) +
                          " ASCII header lines announced, a binary record 58 has 11");
    }
}

long long function_type_of(const FileText& file, const Record& record) {
    const string_view line = record.dataset.header[kDofIdentification];
    long long type = 0;
    if (whole_number(line.substr(0, kFunctionTypeWidth), type)) return type;
    const std::vector<string_view> fields = fields_by_blanks(line);
    if (!fields.empty() && whole_number(fields.front(), type)) return type;
    throw input_error(line_place(file, record, line) + ": " +
                      quoted(fields.empty() ? string_view() : fields.front()) +
                      " is not a whole number (function type)");
}

DataForm data_form_of(const FileText& file, const Record& record) {
    const string_view line = record.dataset.header[kDataForm];
    DataForm form;
    const std::string problem = read_data_form(line, form);
    if (!problem.empty()) throw input_error(line_place(file, record, line) + ": " + problem);
    return form;
}

void check_data_form(const FileText& file, const Record& record, const DataForm& form) {
    const std::string place = record_place(file, record) + ": ";
    const std::string type = std::to_string(form.ordinate_type);
    if (form.ordinate_type == kComplexSingle || form.ordinate_type == kComplexDouble) {
        throw input_error(place + "complex ordinates (data type " + type +
                          "), only real ordinates (data type 2 or 4) can be read");
    }
    if (form.ordinate_type != kRealSingle && form.ordinate_type != kRealDouble) {
        throw input_error(place + "ordinate data type " + type +
                          " is unknown (2 = real single, 4 = real double precision)");
    }
    if (form.spacing == kUnevenSpacing) {
        throw input_error(place + "unevenly spaced abscissa (spacing 0), only evenly "
                                  "spaced records can be read");
    }
    if (form.spacing != kEvenSpacing) {
        throw input_error(place + "abscissa spacing " + std::to_string(form.spacing) +
                          " is unknown (0 = uneven, 1 = even)");
    }
    if (form.values < 1) {
        throw input_error(place + "no values (number of values " +
                          std::to_string(form.values) + ")");
    }
    if (!(form.abscissa_increment > 0.0)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", form.abscissa_increment);
        throw input_error(place + "abscissa increment " + text +
                          " is not a time step (it must be above 0 s)");
    }
}

// The units label of the ordinate characteristics ("" when blank or "NONE").
std::string ordinate_unit(const Record& record) {
    const string_view line = record.dataset.header[kOrdinateLine];
    if (line.size() <= kUnitsLabelColumn) return "";
    const std::string label(trimmed(line.substr(kUnitsLabelColumn, kUnitsLabelWidth)));
    return holds_nothing(label) ? "" : label;
}

[[noreturn]] void throw_truncated(const FileText& file, const Record& record,
                                  std::size_t announced, std::size_t found) {
    throw input_error(record_place(file, record) + ": truncated: " + std::to_string(announced) +
                      " values announced, " + std::to_string(found) + " found");
}

// The values on one text data line, appended to `values`: the blank-separated
// fields (each perhaps several fused values), else, when the line is a whole
// number of fields of `width` characters, those fields.  False, with `values`
// as it was and the first field that is not a number, when neither works.
bool take_line_values(string_view line, std::size_t width, std::vector<double>& values,
                      string_view& bad_field) {
    const std::size_t size_before = values.size();
    std::size_t column = 0;
    string_view field;
    bool by_blanks = true;
    while (by_blanks && next_field(line, column, field)) {
        by_blanks = numbers_of_field(field, values);
    }
    if (by_blanks) return true;
    bad_field = field;
    values.resize(size_before);
    const string_view text = line.substr(0, line.find_last_not_of(" \t") + 1);
    if (text.size() % width != 0) return false;
    for (std::size_t column = 0; column < text.size(); column += width) {
        double value = 0.0;
        if (!finite_number(text.substr(column, width), value)) {
            values.resize(size_before);
            return false;
        }
        values.push_back(value);
    }
    return true;
}

std::vector<double> text_ordinates(const FileText& file, const Record& record,
                                   const DataForm& form) {
    const Dataset& dataset = record.dataset;
    const std::size_t announced = static_cast<std::size_t>(form.values);
    const std::size_t width =
        form.ordinate_type == kRealDouble ? kDoubleFieldWidth : kSingleFieldWidth;
    // Every value takes two bytes at least (a digit and a separator): the
    // reservation stays within what the file can hold.
    const std::size_t text_bytes = static_cast<std::size_t>(dataset.data_end - dataset.data_begin);
    const std::size_t at_most = text_bytes / 2 + 1;
    std::vector<double> values;
    values.reserve(std::min(announced, at_most));
    const char* p = dataset.data_begin;
    while (p < dataset.data_end && values.size() < announced) {
        const string_view line = take_line(p, dataset.data_end);
        string_view bad_field;
        if (!take_line_values(line, width, values, bad_field)) {
            throw input_error(line_place(file, record, line) + ": " + number_problem(bad_field));
        }
    }
    if (values.size() < announced) throw_truncated(file, record, announced, values.size());
    values.resize(announced);
    return values;
}

// The IEEE value of `size` (4 or 8) bytes stored in the given byte order,
// assembled most significant byte first, so the host's own order never shows.
double ieee_value(const unsigned char* bytes, std::size_t size, bool big_endian) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | bytes[big_endian ? i : size - 1 - i];
    }
    if (size == sizeof(float)) {
        const std::uint32_t bits32 = static_cast<std::uint32_t>(bits);
        float value = 0.0f;
        std::memcpy(&value, &bits32, sizeof value);
        return value;  // exact: every float is a double
    }
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<double> binary_ordinates(const FileText& file, const Record& record,
                                     const DataForm& form) {
    const Dataset& dataset = record.dataset;
    const std::size_t announced = static_cast<std::size_t>(form.values);
    const std::size_t size = binary_value_bytes(form.ordinate_type);
    const std::size_t bytes_found = static_cast<std::size_t>(dataset.data_end - dataset.data_begin);
    const std::size_t found = bytes_found / size;
    if (found < announced) throw_truncated(file, record, announced, found);
    const bool big_endian = dataset.layout.byte_order == kBigEndian;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(dataset.data_begin);
    std::vector<double> values(announced);
    for (std::size_t i = 0; i < announced; ++i) {
        values[i] = ieee_value(bytes + i * size, size, big_endian);
        if (!std::isfinite(values[i])) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", values[i]);
            throw input_error(record_place(file, record) + ": value " + std::to_string(i + 1) +
                              " is not a finite number (" + text + ")");
        }
    }
    return values;
}

MeasuredChannel channel_of(const FileText& file, const Catalogue& catalogue,
                           const Record& record) {
    const Dataset& dataset = record.dataset;
    if (dataset.id.binary) check_binary_layout(file, record);
    if (dataset.header.size() < kHeaderLines) {
        throw input_error(record_place(file, record) + ": truncated: the record ends after " +
                          std::to_string(dataset.header.size()) + " of its 11 header lines");
    }
    const long long function_type = function_type_of(file, record);
    if (function_type != kTimeResponse) {
        throw input_error(record_place(file, record) + ": function type " +
                          std::to_string(function_type) + " (" +
                          function_type_name(function_type) +
                          "), only time responses (type 1) can be read");
    }
    const DataForm form = data_form_of(file, record);
    check_data_form(file, record, form);

    MeasuredChannel channel;
    channel.format = format_of(record);
    channel.name = record.name;
    channel.unit = ordinate_unit(record);
    channel.channels_found = catalogue.records.size();
    channel.force = dataset.id.binary ? binary_ordinates(file, record, form)
                                      : text_ordinates(file, record, form);
    channel.time_step = form.abscissa_increment;
    channel.t_first = form.abscissa_min;
    return channel;
}

}  // namespace

bool looks_like_universal_file(const char* head, std::size_t n) {
    if (head == nullptr || n == 0) return false;
    const char* end = head + n;
    const char* p = head;
    if (!is_delimiter(take_nonblank_line(p, end))) return false;
    DatasetId id;
    if (!dataset_id_of(take_nonblank_line(p, end), id)) return false;
    DatasetWalker walker(head, end);
    Dataset dataset;
    while (walker.next(dataset)) {
        if (dataset.id.number == 58) return true;
        if (!dataset.closed) return true;  // the bytes end within it: a 58 may follow
    }
    return false;
}

ChannelList universal_file_channels(const std::string& path) {
    const FileText file = whole_file(path);
    const Catalogue catalogue = catalogue_of(file);
    ChannelList list;
    list.format = format_of(catalogue.records.front());
    for (const Record& record : catalogue.records) list.names.push_back(record.name);
    return list;
}

MeasuredChannel read_universal_file(const std::string& path, const ChannelRequest& request) {
    const FileText file = whole_file(path);
    const Catalogue catalogue = catalogue_of(file);
    return channel_of(file, catalogue, requested_record(file, catalogue, request.channel));
}
