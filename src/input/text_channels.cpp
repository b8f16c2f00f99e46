// text_channels.cpp - one channel of a text export with several columns.
//
// The file is read once, in blocks of 1 MB.  Lines are handed out in place
// (no copy, no allocation per line); the lines before the data are looked at
// whole, to find the delimiter and the header; each data line is cut only up
// to the last chosen column, and only the chosen cells are converted.  The
// samples go straight into the output vectors, whose room is estimated from
// the bytes per data line seen so far.
#include "text_channels.h"

#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "forcepsd.h"
#include "input_copy.h"
#include "sample_memory.h"

namespace {

using forcepsd::ErrorKind;
using forcepsd::RunError;

// Bytes read from the file at a time.
const std::size_t kBlockBytes = std::size_t(1) << 20;
// Longest line taken: a longer one means the file is not a text export (or
// has no line ends).
const std::size_t kMaxLineBytes = std::size_t(1) << 24;
// Bytes of a cell shown in a message.
const std::size_t kShownCellBytes = 40;
// Columns listed in the message for a column that does not exist.
const std::size_t kListedColumns = 20;
// Samples the output has room for before the bytes per line are known.
const std::size_t kFirstRoom = 4096;
// Room given beyond the estimated count of samples still to come: lines tend
// to grow longer down the file (times gain digits), and room never written
// costs address space only.
const double kRoomMargin = 1.25;

[[noreturn]] void fail(const std::string& message) { throw RunError(ErrorKind::input, message); }

std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// ---- Lines of the file -----------------------------------------------------------

// One line: its bytes without the line end ("\n" or "\r\n") and its 1-based
// number.  The bytes stay valid until the next line is read.
struct Line {
    const char* begin = nullptr;
    const char* end = nullptr;
    long number = 0;
    std::uint64_t offset = 0;  // of its first byte in the file
};

std::string where(const std::string& path, const Line& line) {
    return path + ", line " + std::to_string(line.number);
}

// Bytes read ahead, left uninitialized until read into: a small file does
// not pay for clearing a whole block.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t size) : bytes_(new char[size]), size_(size) {}
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // Twice the size, the first `kept` bytes kept.
    void double_size(std::size_t kept) {
        std::unique_ptr<char[]> larger(new char[2 * size_]);
        std::memcpy(larger.get(), bytes_.get(), kept);
        bytes_ = std::move(larger);
        size_ *= 2;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

FILE* open_or_fail(const std::string& path) {
    FILE* file = std::fopen(path_to_read(path).c_str(), "rb");
    if (file == nullptr) fail(path + ": cannot open (" + std::strerror(errno) + ")");
    return file;
}

// Size of an open file, bytes; 0 when not known (not a regular file).
std::uint64_t size_of(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// A block, or less for a file known to be smaller.
std::size_t first_buffer_bytes(std::uint64_t file_bytes) {
    if (file_bytes == 0 || file_bytes >= kBlockBytes) return kBlockBytes;
    return static_cast<std::size_t>(file_bytes) + 1;
}

// The lines of a file read in blocks.  A line cut by the end of a block is
// moved to the front of the buffer and the next block read behind it; a line
// longer than the buffer doubles it.
class LineReader {
public:
    explicit LineReader(const std::string& path)
        : path_(path),
          file_(open_or_fail(path)),
          file_bytes_(size_of(file_)),
          buffer_(first_buffer_bytes(file_bytes_)) {}
    ~LineReader() { std::fclose(file_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; false at the end of the file.
    bool next(Line& line) {
        for (;;) {
            const char* start = buffer_.data() + next_;
            const std::size_t available = end_ - next_;
            const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
            if (feed != nullptr) {
                next_ += static_cast<std::size_t>(feed - start) + 1;
                hand_out(start, feed, line);
                return true;
            }
            if (at_end_) {
                if (available == 0) return false;
                next_ = end_;
                hand_out(start, start + available, line);
                return true;
            }
            read_block();
        }
    }

    // Bytes of the file handed out as lines so far, line ends included.
    std::uint64_t bytes_consumed() const { return buffer_offset_ + next_; }
    // Size of the file, bytes; 0 when not known (not a regular file).
    std::uint64_t file_bytes() const { return file_bytes_; }

private:
    void hand_out(const char* begin, const char* end, Line& line) {
        if (end > begin && end[-1] == '\r') --end;
        // A byte-order mark that some spreadsheets write before the first line.
        if (number_ == 0 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
            begin += 3;
        }
        line.begin = begin;
        line.end = end;
        line.number = ++number_;
        line.offset = buffer_offset_ + static_cast<std::uint64_t>(begin - buffer_.data());
    }

    // Keeps the unfinished line and reads the next block behind it.
    void read_block() {
        const std::size_t unfinished = end_ - next_;
        if (next_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + next_, unfinished);
            buffer_offset_ += next_;
            next_ = 0;
            end_ = unfinished;
        }
        if (end_ == buffer_.size()) {
            if (buffer_.size() >= kMaxLineBytes) {
                fail(path_ + ", line " + std::to_string(number_ + 1) + ": longer than " +
                     std::to_string(kMaxLineBytes >> 20) + " MB; not a text file?");
            }
            buffer_.double_size(end_);
        }
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0) {
            if (std::ferror(file_)) fail(path_ + ": cannot read (" + std::strerror(errno) + ")");
            at_end_ = true;
        }
    }

    const std::string& path_;
    FILE* file_;
    std::uint64_t file_bytes_;
    ReadBuffer buffer_;
    std::size_t next_ = 0;               // first byte not yet handed out
    std::size_t end_ = 0;                // one past the last byte read
    std::uint64_t buffer_offset_ = 0;    // file offset of buffer_[0]
    bool at_end_ = false;
    long number_ = 0;                    // lines handed out
};

// ---- Cells of a line ----------------------------------------------------------------

// What separates the cells of a line; blanks means runs of blanks.
enum class Delimiter : char { tab = '\t', semicolon = ';', comma = ',', blanks = ' ' };

// How the cells of the file's data lines are cut and read.
struct CellRules {
    Delimiter delimiter = Delimiter::blanks;
    bool decimal_comma = false;  // ',' reads as '.' (tab or semicolon delimiter)
};

// A line's delimiter: a tab if it holds one, else a semicolon, else a comma,
// else blanks.
CellRules rules_of(const Line& line) {
    const std::size_t n = static_cast<std::size_t>(line.end - line.begin);
    CellRules rules;
    if (std::memchr(line.begin, '\t', n)) {
        rules.delimiter = Delimiter::tab;
    } else if (std::memchr(line.begin, ';', n)) {
        rules.delimiter = Delimiter::semicolon;
    } else if (std::memchr(line.begin, ',', n)) {
        rules.delimiter = Delimiter::comma;
    }
    rules.decimal_comma =
        rules.delimiter == Delimiter::tab || rules.delimiter == Delimiter::semicolon;
    return rules;
}

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_quote(char c) { return c == '"' || c == '\''; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cell's text: trimmed, and inside its quotes when quoted.
struct Cell {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool empty() const { return begin == end; }
};

// Walks the cells of one line from the left.  With a delimiter character the
// line has one cell more than delimiters (outside quotes), empty ones
// included; with blanks a cell is a run of non-blanks.  A cell that starts
// with a quote runs to the matching quote, delimiters and blanks included;
// text between that quote and the next delimiter is dropped.
class CellCursor {
public:
    CellCursor(const Line& line, Delimiter delimiter)
        : p_(line.begin), end_(line.end), delimiter_(static_cast<char>(delimiter)) {}

    // The next cell; false when the line has no more.
    bool next(Cell& cell) {
        if (finished_) return false;
        if (delimiter_ == ' ') return next_blank_separated(cell);
        const char* p = skip_padding(p_);
        const char* search_from = p;
        bool quoted = false;
        if (p < end_ && is_quote(*p)) {
            const char* close = static_cast<const char*>(
                std::memchr(p + 1, *p, static_cast<std::size_t>(end_ - p - 1)));
            if (close != nullptr) {
                cell = trimmed(p + 1, close);
                search_from = close + 1;
                quoted = true;
            }
        }
        const char* delimiter = static_cast<const char*>(
            std::memchr(search_from, delimiter_, static_cast<std::size_t>(end_ - search_from)));
        if (!quoted) cell = trimmed(p, delimiter != nullptr ? delimiter : end_);
        if (delimiter != nullptr) {
            p_ = delimiter + 1;
        } else {
            finished_ = true;
        }
        return true;
    }

private:
    // Blanks around a cell; a tab delimiter is not one.
    bool is_padding(char c) const {
        return is_blank(c) && (c != delimiter_ || delimiter_ == ' ');
    }

    const char* skip_padding(const char* p) const {
        while (p < end_ && is_padding(*p)) ++p;
        return p;
    }

    Cell trimmed(const char* begin, const char* end) const {
        while (begin < end && is_padding(*begin)) ++begin;
        while (end > begin && is_padding(end[-1])) --end;
        return Cell{begin, end};
    }

    bool next_blank_separated(Cell& cell) {
        const char* p = skip_padding(p_);
        if (p == end_) {
            finished_ = true;
            return false;
        }
        if (is_quote(*p)) {
            const char* close = static_cast<const char*>(
                std::memchr(p + 1, *p, static_cast<std::size_t>(end_ - p - 1)));
            if (close != nullptr) {
                cell = trimmed(p + 1, close);
                p = close + 1;
                while (p < end_ && !is_padding(*p)) ++p;
                p_ = p;
                return true;
            }
        }
        const char* start = p;
        while (p < end_ && !is_padding(*p)) ++p;
        cell = Cell{start, p};
        p_ = p;
        return true;
    }

    const char* p_;
    const char* end_;
    char delimiter_;
    bool finished_ = false;
};

// All cells of a line, without the empty ones at its end (a trailing
// delimiter makes no column).
std::vector<Cell> cells_of(const Line& line, Delimiter delimiter) {
    std::vector<Cell> cells;
    CellCursor cursor(line, delimiter);
    Cell cell;
    while (cursor.next(cell)) cells.push_back(cell);
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    return cells;
}

// Cells separated by two blanks or more, as fixed-width exports set out a
// header whose names hold single blanks ("Time [s]    Fx [N]").
std::vector<Cell> cells_between_wide_gaps(const Line& line) {
    std::vector<Cell> cells;
    const char* p = line.begin;
    while (p < line.end && is_blank(*p)) ++p;
    while (p < line.end) {
        const char* start = p;
        const char* stop = p;
        while (p < line.end) {
            if (is_blank(*p) && p + 1 < line.end && is_blank(p[1])) break;
            ++p;
            if (!is_blank(p[-1])) stop = p;
        }
        Cell cell{start, stop};
        if (cell.end - cell.begin >= 2 && is_quote(*cell.begin) && cell.end[-1] == *cell.begin) {
            cell = Cell{cell.begin + 1, cell.end - 1};
        }
        cells.push_back(cell);
        while (p < line.end && is_blank(*p)) ++p;
    }
    return cells;
}

// A blank line, or a comment: the first non-blank character is '#'.
bool is_blank_or_comment(const Line& line) {
    const char* p = line.begin;
    while (p < line.end && is_blank(*p)) ++p;
    return p == line.end || *p == '#';
}

// A line of delimiters and blanks only, as spreadsheets write for empty rows.
bool holds_delimiters_only(const Line& line, Delimiter delimiter) {
    for (const char* p = line.begin; p < line.end; ++p) {
        if (!is_blank(*p) && *p != static_cast<char>(delimiter)) return false;
    }
    return true;
}

// ---- Numbers ----------------------------------------------------------------------

// Powers of ten that a double holds exactly: 10^0 .. 10^22.
const double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const int kMaxExactPow10 = 22;
// Largest integer mantissa a double holds exactly: 2^53.
const std::uint64_t kMaxExactMantissa = std::uint64_t(1) << 53;
// Mantissa digits that fit an unsigned 64-bit accumulator.
const int kMaxMantissaDigits = 19;
// Longest cell converted from a copy on the stack; longer ones use the heap.
const std::size_t kStackCellBytes = 64;

enum class Decimal {
    exact,         // value holds the correctly rounded double
    needs_strtod,  // a decimal number, but the quick conversion cannot round it
    not_decimal,   // not of the form below
};

// Appends the run of digits at p to mantissa (wrapping past 19 digits, when
// the caller no longer uses it) and returns the end of the run.
inline const char* append_digits(const char* p, const char* end, std::uint64_t& mantissa) {
    for (; p < end && is_digit(*p); ++p) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return p;
}

// A decimal number filling [p, end): [+-] digits [. digits] [(e|E) [+-]
// digits] with at least one mantissa digit; with decimal_comma ',' may stand
// for '.'.  With mantissa m < 2^53 and |k| <= 22 both m and 10^k are exact
// doubles, so value = m * 10^k (or m / 10^-k) rounds once, as strtod rounds.
// Mantissas of more than 19 digits, leading zeros included, go to strtod.
Decimal parse_decimal(const char* p, const char* end, bool decimal_comma, double& value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    std::uint64_t mantissa = 0;
    const char* integer_start = p;
    p = append_digits(p, end, mantissa);
    long mantissa_digits = p - integer_start;
    int exp10 = 0;
    if (p < end && (*p == '.' || (*p == ',' && decimal_comma))) {
        const char* fraction_start = ++p;
        p = append_digits(p, end, mantissa);
        mantissa_digits += p - fraction_start;
        // Only read when the mantissa has at most 19 digits.
        exp10 = -static_cast<int>(std::min<long>(p - fraction_start, kMaxMantissaDigits + 1));
    }
    if (mantissa_digits == 0) return Decimal::not_decimal;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            exp_negative = (*p == '-');
            ++p;
        }
        if (p == end || !is_digit(*p)) return Decimal::not_decimal;
        int e = 0;
        for (; p < end && is_digit(*p); ++p) {
            if (e < 100000) e = e * 10 + (*p - '0');
        }
        exp10 += exp_negative ? -e : e;
    }
    if (p != end) return Decimal::not_decimal;
    if (mantissa_digits > kMaxMantissaDigits) return Decimal::needs_strtod;
    if (mantissa == 0) {
        value = negative ? -0.0 : 0.0;
        return Decimal::exact;
    }
    if (mantissa > kMaxExactMantissa || exp10 < -kMaxExactPow10 || exp10 > kMaxExactPow10) {
        return Decimal::needs_strtod;
    }
    const double m = static_cast<double>(mantissa);
    const double magnitude = exp10 < 0 ? m / kExactPow10[-exp10] : m * kExactPow10[exp10];
    value = negative ? -magnitude : magnitude;
    return Decimal::exact;
}

// The C locale's numeric rules, whatever locale the process runs under.
locale_t c_numeric_locale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return locale;
}

// strtod of the cell copied out (',' as '.' with decimal_comma); whole is
// whether it converted every byte.
double strtod_of(const Cell& cell, bool decimal_comma, bool& whole) {
    const std::size_t n = static_cast<std::size_t>(cell.end - cell.begin);
    char on_stack[kStackCellBytes];
    std::string on_heap;
    char* text = on_stack;
    if (n >= kStackCellBytes) {
        on_heap.assign(n + 1, '\0');
        text = &on_heap[0];
    }
    std::memcpy(text, cell.begin, n);
    text[n] = '\0';
    if (decimal_comma) {
        for (char* c = text; c < text + n; ++c) {
            if (*c == ',') *c = '.';
        }
    }
    char* stop = nullptr;
    const double value = strtod_l(text, &stop, c_numeric_locale());
    whole = (stop == text + n);
    return value;
}

enum class CellValue { number, not_finite, empty, text };

// nan, inf, infinity (any case, signed), as strtod reads them.
bool names_nan_or_infinity(const Cell& cell, bool decimal_comma) {
    const char* p = cell.begin;
    if (p < cell.end && (*p == '+' || *p == '-')) ++p;
    if (p == cell.end || !(*p == 'n' || *p == 'N' || *p == 'i' || *p == 'I')) return false;
    bool whole = false;
    const double value = strtod_of(cell, decimal_comma, whole);
    return whole && !std::isfinite(value);
}

// What a cell holds; value is set for a number.
CellValue read_cell(const Cell& cell, bool decimal_comma, double& value) {
    if (cell.empty()) return CellValue::empty;
    switch (parse_decimal(cell.begin, cell.end, decimal_comma, value)) {
    case Decimal::exact:
        return CellValue::number;
    case Decimal::needs_strtod: {
        bool whole = false;
        value = strtod_of(cell, decimal_comma, whole);
        return std::isfinite(value) ? CellValue::number : CellValue::not_finite;
    }
    case Decimal::not_decimal:
        break;
    }
    return names_nan_or_infinity(cell, decimal_comma) ? CellValue::not_finite : CellValue::text;
}

// A data line: at least one cell, and every cell that is not empty reads as a
// number (finite or not: a nan in a data line is reported as such, not taken
// for a header).
bool is_data_line(const Line& line, const CellRules& rules) {
    CellCursor cursor(line, rules.delimiter);
    Cell cell;
    bool any_number = false;
    while (cursor.next(cell)) {
        if (cell.empty()) continue;
        double value;
        if (read_cell(cell, rules.decimal_comma, value) == CellValue::text) return false;
        any_number = true;
    }
    return any_number;
}

// ---- Decimal commas under a comma ------------------------------------------------------

// What decimal commas need, for the messages that find them where a comma is
// the delimiter.
const char kDecimalCommaAdvice[] = "decimal commas need a semicolon or tab delimiter";

// A cell that reads as a number only with its comma for the decimal point.
bool is_decimal_comma_number(const Cell& cell) {
    if (std::memchr(cell.begin, ',', static_cast<std::size_t>(cell.end - cell.begin)) == nullptr) {
        return false;
    }
    double value;
    return read_cell(cell, true, value) == CellValue::number;
}

// Every non-empty cell a number once its comma reads as a decimal point, and
// one of them at least with a decimal comma: the first such cell in `found`.
bool numbers_with_decimal_commas(const std::vector<Cell>& cells, Cell& found) {
    bool any = false;
    for (const Cell& cell : cells) {
        if (cell.empty()) continue;
        double value;
        if (read_cell(cell, true, value) != CellValue::number) return false;
        if (!any && is_decimal_comma_number(cell)) {
            found = cell;
            any = true;
        }
    }
    return any;
}

// What a line that is no data line under its comma delimiter holds when its
// numbers carry decimal commas, cut as that delimiter cuts it (quoted:
// "0,0005","12,5") or at its blanks (0,0005 12,5); "" for any other line.
std::string decimal_comma_problem(const Line& line) {
    Cell found;
    if (numbers_with_decimal_commas(cells_of(line, Delimiter::comma), found)) {
        return "\"" + std::string(found.begin, found.end) +
               "\" has a decimal comma where the delimiter is a comma (" + kDecimalCommaAdvice + ")";
    }
    if (numbers_with_decimal_commas(cells_of(line, Delimiter::blanks), found)) {
        return "\"" + std::string(found.begin, found.end) +
               "\" has a decimal comma in blank-separated columns, where a comma is taken for the "
               "delimiter (" + kDecimalCommaAdvice + ")";
    }
    return "";
}

// A cell's text for a message: at most kShownCellBytes bytes, control
// characters as '?', so that the message stays one line.
std::string shown(const Cell& cell) {
    std::string text;
    for (const char* p = cell.begin; p < cell.end && text.size() < kShownCellBytes; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        text += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (static_cast<std::size_t>(cell.end - cell.begin) > kShownCellBytes) text += "...";
    return text;
}

// The shortest text that reads back as x ("0.039", not "0.039000000000000000").
std::string shortest_text(double x) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (strtod_l(text, nullptr, c_numeric_locale()) == x) break;
    }
    return text;
}

// ---- Header and columns -------------------------------------------------------------

// What the lines up to the first data line tell.
struct Layout {
    CellRules rules;
    std::vector<std::string> names;    // one per column: the header's, or "column N"
    bool header_names_columns = false;
    // The first line before the data that holds numbers with decimal commas
    // under a comma delimiter, and what it holds (see decimal_comma_problem).
    long decimal_comma_line = 0;
    std::string decimal_comma_problem;
};

std::string default_name(std::size_t index) { return "column " + std::to_string(index + 1); }

// The header's cells as names of `columns` columns, when it has that many:
// with blanks as the delimiter, cut at every run of blanks or else at runs
// of two or more.
bool header_names(const Line& header, const CellRules& rules, std::size_t columns,
                  std::vector<std::string>& names) {
    std::vector<Cell> cells = cells_of(header, rules.delimiter);
    if (cells.size() != columns && rules.delimiter == Delimiter::blanks) {
        cells = cells_between_wide_gaps(header);
    }
    if (cells.size() != columns || columns == 0) return false;
    names.clear();
    for (std::size_t i = 0; i < columns; ++i) {
        names.push_back(cells[i].empty() ? default_name(i)
                                         : std::string(cells[i].begin, cells[i].end));
    }
    return true;
}

// Reads the lines up to the first data line, which `line` then holds, and
// returns the layout it and the header before it give; false when the file
// has no data line.
bool read_layout(LineReader& lines, Line& line, Layout& layout) {
    std::string last_header;  // copy of the last header line seen
    bool has_header = false;
    while (lines.next(line)) {
        if (is_blank_or_comment(line)) continue;
        const CellRules rules = rules_of(line);
        if (holds_delimiters_only(line, rules.delimiter)) continue;
        if (!is_data_line(line, rules)) {
            last_header.assign(line.begin, line.end);
            has_header = true;
            if (layout.decimal_comma_line == 0 && rules.delimiter == Delimiter::comma) {
                layout.decimal_comma_problem = decimal_comma_problem(line);
                if (!layout.decimal_comma_problem.empty()) layout.decimal_comma_line = line.number;
            }
            continue;
        }
        layout.rules = rules;
        const std::size_t columns = cells_of(line, rules.delimiter).size();
        if (has_header) {
            const Line header{last_header.data(), last_header.data() + last_header.size(), 0, 0};
            layout.header_names_columns = header_names(header, rules, columns, layout.names);
        }
        if (!layout.header_names_columns) {
            layout.names.clear();
            for (std::size_t i = 0; i < columns; ++i) layout.names.push_back(default_name(i));
        }
        return true;
    }
    return false;
}

std::string trimmed_text(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The unit bracket at the end of a name: "[N]" or "(N)"; npos when none.
std::size_t unit_bracket_start(const std::string& name) {
    if (name.empty()) return std::string::npos;
    const char close = name.back();
    if (close != ']' && close != ')') return std::string::npos;
    return name.rfind(close == ']' ? '[' : '(');
}

// The unit a name ends with: "N" for "Fx [N]" or "Fx (N)"; "" when none.
std::string unit_of(const std::string& name) {
    const std::size_t open = unit_bracket_start(name);
    if (open == std::string::npos) return "";
    return trimmed_text(name.substr(open + 1, name.size() - open - 2));
}

// A name without its unit bracket: "Fx" for "Fx [N]".
std::string name_without_unit(const std::string& name) {
    const std::size_t open = unit_bracket_start(name);
    return open == std::string::npos ? name : trimmed_text(name.substr(0, open));
}

const std::size_t kNoColumn = static_cast<std::size_t>(-1);

bool is_column_number(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A column's name in quotes, as a message shows it.
std::string quoted_name(const Layout& layout, std::size_t index) {
    const std::string& name = layout.names[index];
    return "\"" + shown(Cell{name.data(), name.data() + name.size()}) + "\"";
}

std::string column_list(const Layout& layout) {
    std::string list;
    for (std::size_t i = 0; i < layout.names.size() && i < kListedColumns; ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(i + 1) + " " + quoted_name(layout, i);
    }
    if (layout.names.size() > kListedColumns) {
        list += ", ... (" + plural(layout.names.size(), "column") + ")";
    }
    return list;
}

// Columns whose name, or name without unit, is `wanted`.
std::vector<std::size_t> columns_named(const Layout& layout, const std::string& wanted,
                                       bool without_unit) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const std::string name =
            without_unit ? name_without_unit(layout.names[i]) : layout.names[i];
        if (name == wanted) found.push_back(i);
    }
    return found;
}

// The 0-based column `asked` names: a 1-based number (digits only, even where
// a header name is digits too), a name as the header gives it, or the name
// without its unit.
std::size_t find_column(const std::string& path, const Layout& layout, const std::string& asked) {
    const std::string wanted = trimmed_text(asked);
    if (is_column_number(wanted)) {
        const std::size_t number = std::stoul(wanted);
        if (number >= 1 && number <= layout.names.size()) return number - 1;
        fail(path + ": no column " + wanted + "; the lines have " +
             plural(layout.names.size(), "column"));
    }
    for (bool without_unit : {false, true}) {
        const std::vector<std::size_t> found = columns_named(layout, wanted, without_unit);
        if (found.size() == 1) return found[0];
        if (found.size() > 1) {
            fail(path + ": " + std::to_string(found.size()) + " columns are named \"" + wanted +
                 "\" (" + std::to_string(found[0] + 1) + " and " + std::to_string(found[1] + 1) +
                 "); choose one by number");
        }
    }
    fail(path + ": no column \"" + wanted + "\"; columns: " + column_list(layout));
}

// The columns a request reads, 0-based.
struct ChosenColumns {
    std::size_t time = 0;   // kNoColumn: evenly spaced samples, no time column
    std::size_t force = 1;
};

bool wants_no_time_column(const ChannelRequest& request) {
    return trimmed_text(request.time_column) == "none";
}

ChosenColumns choose_columns(const std::string& path, const Layout& layout,
                             const ChannelRequest& request) {
    ChosenColumns chosen;
    if (wants_no_time_column(request)) {
        chosen.time = kNoColumn;
    } else if (!trimmed_text(request.time_column).empty()) {
        chosen.time = find_column(path, layout, request.time_column);
    }
    if (trimmed_text(request.channel).empty()) {
        // The first column that is not the time column.
        chosen.force = chosen.time == 0 ? 1 : 0;
        if (chosen.force >= layout.names.size()) {
            fail(path + ": no column " + std::to_string(chosen.force + 1) + "; the lines have " +
                 plural(layout.names.size(), "column"));
        }
    } else {
        chosen.force = find_column(path, layout, request.channel);
    }
    if (chosen.force == chosen.time) {
        fail(path + ": column " + std::to_string(chosen.force + 1) + " " +
             quoted_name(layout, chosen.force) + " is the time column; choose a force column");
    }
    return chosen;
}

// ---- Data lines ---------------------------------------------------------------------

[[noreturn]] void fail_cell(const std::string& path, const Line& line, std::size_t column,
                            const Cell& cell, CellValue what) {
    std::string message = where(path, line) + ", column " + std::to_string(column + 1) + ": ";
    if (what == CellValue::empty) {
        message += "empty";
    } else {
        message += "\"" + shown(cell) + "\" is not a " +
                   (what == CellValue::not_finite ? "finite number" : "number");
        // Only a semicolon or tab delimiter reads a decimal comma.
        if (what == CellValue::text && is_decimal_comma_number(cell)) {
            message += std::string(": it has a decimal comma (") + kDecimalCommaAdvice + ")";
        }
    }
    fail(message);
}

[[noreturn]] void fail_too_few_cells(const std::string& path, const Line& line,
                                     Delimiter delimiter, std::size_t last_column) {
    fail(where(path, line) + ": " + plural(cells_of(line, delimiter).size(), "cell") +
         ", column " + std::to_string(last_column + 1) + " asked for");
}

// Room for samples when the vectors are full: the count of samples so far
// plus those the rest of the file will give at the bytes per data line read
// so far.
std::size_t room_for_samples(std::size_t have, const LineReader& lines,
                             std::uint64_t first_data_byte) {
    const std::uint64_t read = lines.bytes_consumed() - first_data_byte;
    if (lines.file_bytes() == 0) return 2 * have + kFirstRoom;
    if (have == 0 || read == 0 || lines.file_bytes() <= lines.bytes_consumed()) {
        return have + kFirstRoom;
    }
    const double bytes_per_line = static_cast<double>(read) / static_cast<double>(have);
    const double to_come =
        static_cast<double>(lines.file_bytes() - lines.bytes_consumed()) / bytes_per_line;
    return have + static_cast<std::size_t>(to_come * kRoomMargin) + kFirstRoom;
}


// The reading of the data lines: the chosen columns and where the samples go.
struct DataReader {
    const std::string& path;
    CellRules rules;
    ChosenColumns chosen;
    std::size_t last_column;  // the chosen column furthest right
    MeasuredChannel& out;
};

// Converts the chosen cells of one data line into time and force; false for
// a line of empty cells only.
bool read_data_line(const DataReader& reader, const Line& line, double& time, double& force) {
    CellCursor cursor(line, reader.rules.delimiter);
    Cell cell;
    for (std::size_t column = 0; column <= reader.last_column; ++column) {
        if (!cursor.next(cell)) {
            fail_too_few_cells(reader.path, line, reader.rules.delimiter, reader.last_column);
        }
        const bool is_time = column == reader.chosen.time;
        if (!is_time && column != reader.chosen.force) continue;
        double value;
        if (parse_decimal(cell.begin, cell.end, reader.rules.decimal_comma, value) !=
            Decimal::exact) {
            const CellValue what = read_cell(cell, reader.rules.decimal_comma, value);
            if (what == CellValue::empty && holds_delimiters_only(line, reader.rules.delimiter)) {
                return false;
            }
            if (what != CellValue::number) fail_cell(reader.path, line, column, cell, what);
        }
        (is_time ? time : force) = value;
    }
    return true;
}

// Reads the data lines from `line` (the first) to the end of the file.
void read_data_lines(const DataReader& reader, LineReader& lines, Line& line) {
    std::vector<double>& time = reader.out.time;
    std::vector<double>& force = reader.out.force;
    const bool has_time = reader.chosen.time != kNoColumn;
    const std::uint64_t first_data_byte = line.offset;
    double previous_time = 0.0;
    do {
        if (is_blank_or_comment(line)) continue;
        double t = 0.0;
        double f = 0.0;
        if (!read_data_line(reader, line, t, f)) continue;
        if (force.size() == force.capacity()) {
            const std::size_t room = room_for_samples(force.size(), lines, first_data_byte);
            reserve_samples(force, room);
            if (has_time) reserve_samples(time, room);
        }
        if (has_time) {
            if (!force.empty() && t < previous_time) {
                fail(where(reader.path, line) + ": time " + shortest_text(t) + " after " +
                     shortest_text(previous_time) + " (times must not decrease)");
            }
            previous_time = t;
            time.push_back(t);
        }
        force.push_back(f);
    } while (lines.next(line));
}

// Reads up to the first data line; throws when the file has none.
Layout layout_or_fail(const std::string& path, LineReader& lines, Line& line) {
    Layout layout;
    if (!read_layout(lines, line, layout)) {
        // No data line: numbers with decimal commas under a comma are the
        // likely cause, and the message says so rather than count 0 lines.
        if (layout.decimal_comma_line > 0) {
            fail(path + ", line " + std::to_string(layout.decimal_comma_line) + ": " +
                 layout.decimal_comma_problem);
        }
        fail(path + ": 0 data lines; at least two are needed");
    }
    return layout;
}

}  // namespace

ChannelList text_channels(const std::string& path) {
    LineReader lines(path);
    Line line;
    const Layout layout = layout_or_fail(path, lines, line);
    ChannelList list;
    list.format = "text";
    list.names.assign(layout.names.begin() + 1, layout.names.end());
    return list;
}

bool text_header_names_columns(const std::string& path) {
    try {
        LineReader lines(path);
        Line line;
        Layout layout;
        return read_layout(lines, line, layout) && layout.header_names_columns;
    } catch (const RunError&) {
        return false;
    }
}

MeasuredChannel read_text_channel(const std::string& path, const ChannelRequest& request) {
    const bool evenly_spaced = wants_no_time_column(request);
    if (evenly_spaced && !(request.sample_rate > 0.0 && std::isfinite(request.sample_rate))) {
        fail(path + ": time column \"none\" needs a sample rate above 0");
    }
    LineReader lines(path);
    Line line;
    const Layout layout = layout_or_fail(path, lines, line);
    const ChosenColumns chosen = choose_columns(path, layout, request);

    MeasuredChannel out;
    out.format = "text";
    out.name = layout.names[chosen.force];
    out.unit = unit_of(out.name);
    out.channels_found = layout.names.size() - (evenly_spaced ? 0 : 1);
    const std::size_t last_column =
        evenly_spaced || chosen.force > chosen.time ? chosen.force : chosen.time;
    const DataReader reader{path, layout.rules, chosen, last_column, out};
    read_data_lines(reader, lines, line);

    if (out.force.size() < 2) {
        fail(path + ": " + plural(out.force.size(), "data line") + "; at least two are needed");
    }
    if (evenly_spaced) {
        out.time_step = 1.0 / request.sample_rate;
        out.t_first = 0.0;
    }
    return out;
}
