// time_history.cpp - reading the force time history.
//
// The input file is text, one record per line.  A header line (titles, units,
// blank lines, comments) is echoed and skipped wherever it stands; a data line
// holds the time in s and the force, separated by a comma ("%lf, %f") or by
// blanks ("%lf %f").  Only the force samples are stored; the time step is
// measured on the fly from the first, previous and current times.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "fds.h"
#include "history_statistics.h"
#include "platform.h"

namespace {

// Data lines read at most; the rest of a longer file is ignored.
const long kMaxDataLines = 40000000;
// The step counts as constant while the smallest step is at least 99% of the
// largest: the dialogue starts when 0.99 * dtmax > dtmin.
const double kConstantStepFraction = 0.99;
// Rough size of one data line in bytes, for the first reservation of force.
const long kTypicalLineBytes = 16;

// ---- Header test ------------------------------------------------------------

// Character classes of the header test.  A line is a header line when it holds
// an e/E but no signed exponent ("e+", "e-", "E+", "E-"), any other letter, any
// of the specials "!@#$%^&*/<>?()=;", or no digit at all.
enum CharClass : unsigned char {
    kPlain = 0,          // blanks, '.', ',', '+', '-', ':', quotes, ...
    kDigit = 1,
    kExponentLetter = 2, // 'e' or 'E'
    kOtherLetter = 4,
    kSpecial = 8,
};

struct CharClassTable {
    unsigned char of[256];
    CharClassTable() : of() {
        for (const char* p = "0123456789"; *p; ++p) of[static_cast<unsigned char>(*p)] = kDigit;
        for (const char* p = "ABCDFGHIJKLMNOPQRSTUVWXYZabcdfghijklmnopqrstuvwxyz"; *p; ++p) {
            of[static_cast<unsigned char>(*p)] = kOtherLetter;
        }
        for (const char* p = "!@#$%^&*/<>?()=;"; *p; ++p) {
            of[static_cast<unsigned char>(*p)] = kSpecial;
        }
        of[static_cast<unsigned char>('e')] = kExponentLetter;
        of[static_cast<unsigned char>('E')] = kExponentLetter;
    }
};

const CharClassTable kCharClass;

// One pass over the line: the union of the classes seen, and whether any e/E
// is directly followed by a sign.
bool is_header_line(const char* line) {
    unsigned seen = kPlain;
    bool signed_exponent = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
        unsigned char c = kCharClass.of[*p];
        seen |= c;
        if (c == kExponentLetter && (p[1] == '+' || p[1] == '-')) signed_exponent = true;
    }
    bool unsigned_exponent_only = (seen & kExponentLetter) && !signed_exponent;
    bool other_letter = (seen & kOtherLetter) != 0;
    bool special = (seen & kSpecial) != 0;
    bool no_digit = (seen & kDigit) == 0;
    return unsigned_exponent_only || other_letter || special || no_digit;
}

// ---- Number conversion --------------------------------------------------------
//
// The fields are converted as sscanf with "%lf, %f" or "%lf %f" converts them.
// The common plain decimal forms take a fast path whose result is provably the
// one sscanf gives (a correctly rounded double and float); everything else
// (partial conversions, long mantissas, large exponents, float midpoints) goes
// to sscanf itself.

// Powers of ten that a double holds exactly: 10^0 .. 10^22.
const double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const int kMaxExactPow10 = 22;
// Largest integer mantissa a double holds exactly: 2^53.
const std::uint64_t kMaxExactMantissa = std::uint64_t(1) << 53;
// Mantissa digits that fit an unsigned 64-bit accumulator.
const int kMaxMantissaDigits = 19;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The blanks that scanf skips: ' ', \t, \n, \v, \f, \r.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// Plain decimal number at p: [+-] digits [. digits] [(e|E) [+-] digits], at
// least one mantissa digit.  On success value is the correctly rounded double
// and end points past the number.  With mantissa m < 2^53 and |k| <= 22 both m
// and 10^k are exact doubles, so the one division or multiplication
// value = m * 10^k rounds once, as strtod does.  Returns false for any other
// text or when that guarantee does not hold.
bool parse_plain_decimal(const char* p, const char*& end, double& value) {
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    std::uint64_t mantissa = 0;
    int significant_digits = 0;
    int mantissa_digits = 0;
    int exp10 = 0;
    bool in_fraction = false;
    for (;; ++p) {
        if (*p == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (!is_digit(*p)) break;
        ++mantissa_digits;
        if (in_fraction) --exp10;
        int d = *p - '0';
        if (mantissa == 0 && d == 0) continue;  // leading zero
        if (++significant_digits > kMaxMantissaDigits) return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(d);
    }
    if (mantissa_digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool exp_negative = false;
        if (*q == '+' || *q == '-') {
            exp_negative = (*q == '-');
            ++q;
        }
        if (!is_digit(*q)) return false;
        int e = 0;
        for (; is_digit(*q); ++q) {
            if (e < 100000) e = e * 10 + (*q - '0');
        }
        exp10 += exp_negative ? -e : e;
        p = q;
    }
    double magnitude;
    if (mantissa == 0) {
        magnitude = 0.0;
    } else {
        if (mantissa > kMaxExactMantissa) return false;
        if (exp10 < -kMaxExactPow10 || exp10 > kMaxExactPow10) return false;
        double m = static_cast<double>(mantissa);
        magnitude = exp10 < 0 ? m / kExactPow10[-exp10] : m * kExactPow10[exp10];
    }
    value = negative ? -magnitude : magnitude;
    end = p;
    return true;
}

// Narrows a correctly rounded double d to the float nearest the decimal value
// it came from.  Rounding twice (decimal -> double -> float) can differ from
// rounding once only when d lies exactly halfway between two floats: every
// float and every such midpoint is a double, so a decimal value strictly on
// one side of a midpoint rounds to a double on that side or onto the midpoint
// itself.  Returns false for a midpoint.
bool narrow_to_float(double d, float& out) {
    float f = static_cast<float>(d);
    if (static_cast<double>(f) != d) {
        float other = std::nextafter(f, d > f ? HUGE_VALF : -HUGE_VALF);
        // The sum of two neighbouring floats is exact in double.
        if ((static_cast<double>(f) + static_cast<double>(other)) * 0.5 == d) return false;
    }
    out = f;
    return true;
}

// A number ends safely where scanf would stop too: at a blank, a comma or the
// end of the string.  Anything else (a second point, a stray letter) goes to
// sscanf.
inline bool ends_number(char c) { return c == '\0' || c == ',' || is_blank(c); }

// Fast conversion of a data line whose two fields both convert in plain
// decimal form.  Returns false, having changed nothing, when the line needs
// sscanf.
bool read_fields_fast(const char* line, bool comma_form, double& time, float& force) {
    const char* p = skip_blanks(line);
    double t;
    if (!parse_plain_decimal(p, p, t)) return false;
    if (comma_form) {
        if (*p != ',') return false;  // "%lf, %f": the comma directly after the time
        ++p;
    } else if (!is_blank(*p)) {
        return false;
    }
    p = skip_blanks(p);
    double f_wide;
    if (!parse_plain_decimal(p, p, f_wide)) return false;
    if (!ends_number(*p)) return false;
    float f;
    if (!narrow_to_float(f_wide, f)) return false;
    time = t;
    force = f;
    return true;
}

// ---- Lines of the input file -----------------------------------------------------

// Bytes of the input file read ahead of the line being handled.
struct BlockBuffer {
    std::vector<char> bytes;
    std::size_t next = 0;  // first byte not yet handed out
    std::size_t end = 0;   // one past the last byte read
};

bool refill(FILE* file, BlockBuffer& block) {
    block.next = 0;
    block.end = std::fread(block.bytes.data(), 1, block.bytes.size(), file);
    return block.end > 0;
}

// The next line of the file into line, as fgets(line, capacity, file) gives
// it: up to and including the line feed, at most capacity - 1 bytes (a longer
// line comes out in pieces), terminated by '\0'.  Returns false at the end of
// the file.  One memchr and one memcpy per line instead of a locked stdio call.
bool next_line(FILE* file, BlockBuffer& block, char* line, int capacity) {
    std::size_t length = 0;
    const std::size_t max_length = static_cast<std::size_t>(capacity) - 1;
    while (length < max_length) {
        if (block.next == block.end && !refill(file, block)) break;
        const char* start = block.bytes.data() + block.next;
        std::size_t available = block.end - block.next;
        if (available > max_length - length) available = max_length - length;
        const void* line_feed = std::memchr(start, '\n', available);
        std::size_t take = line_feed
            ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1
            : available;
        std::memcpy(line + length, start, take);
        length += take;
        block.next += take;
        if (line_feed) break;
    }
    if (length == 0) return false;
    line[length] = '\0';
    return true;
}

// Byte count left in the file from the current position, or -1 when the
// stream cannot seek.
long bytes_left(FILE* file) {
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return size < 0 ? -1 : size - here;
}

// Time order broken by the data line just read: the line and both times are
// shown, then the run ends.
[[noreturn]] void report_descending_time(FDS& fds, const char* line, double t, double tb) {
    char text[kLineLength + 200];
    std::snprintf(text, sizeof text,
                  "\n Error: time values must ascend. \n\n %s \n\n t=%11.7e \t tb=%11.7e \n"
                  "\n Press any key to exit  \n",
                  line, t, tb);
    char message[kLineLength + 200];
    std::snprintf(message, sizeof message,
                  "%s: time values must ascend (t=%.7g after %.7g, data line \"%s\")",
                  fds.input_filename, t, tb, line);
    fds.fail(forcepsd::ErrorKind::input, message, text);
}

// ---- Decimal commas -------------------------------------------------------------

// A number with a decimal comma or point or neither, as a field of the
// check below holds it: [+-] digits [(,|.) digits] [(e|E) [+-] digits].
// comma: it has the decimal comma.
bool is_number_field(const char* p, const char* end, bool& comma) {
    comma = false;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits) return false;
    if (p < end && (*p == ',' || *p == '.')) {
        comma = *p == ',';
        const char* fraction = ++p;
        while (p < end && is_digit(*p)) ++p;
        if (p == fraction) return false;  // "0," is a time and its comma
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && is_digit(*p)) ++p;
        if (p == exponent) return false;
    }
    return p == end;
}

// The first number of a data line whose numbers carry decimal commas, which
// the two-column rules cannot read (a comma there separates time and
// force): numbers between blanks ("0,0005 12,5") or quoted and separated by
// commas ("\"0,0005\",\"12,5\""), two at least.  "" for any other line.
std::string decimal_comma_number(const char* line) {
    std::string first;
    int fields = 0;
    const char* p = skip_blanks(line);
    while (*p != '\0') {
        const char* begin = p;
        const char* end;
        if (*p == '"' || *p == '\'') {
            const char* close = std::strchr(p + 1, *p);
            if (close == nullptr) return "";
            begin = p + 1;
            end = close;
            p = skip_blanks(close + 1);
            if (*p == ',') p = skip_blanks(p + 1);
        } else {
            while (*p != '\0' && !is_blank(*p)) ++p;
            end = p;
            p = skip_blanks(p);
        }
        bool comma = false;
        if (!is_number_field(begin, end, comma)) return "";
        if (comma && first.empty()) first.assign(begin, end);
        ++fields;
    }
    return fields >= 2 ? first : "";
}

// Counts a doubtful line and keeps the first few line numbers for the warning.
void note_line(long& count, std::vector<long>& first, long line) {
    const std::size_t kLinesNamed = 3;
    ++count;
    if (first.size() < kLinesNamed) first.push_back(line);
}

std::string line_numbers(const std::vector<long>& lines, long count) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(lines[i]);
    }
    return count > static_cast<long>(lines.size()) ? text + ", ..." : text;
}

// One warning on standard error when the two-column rules dropped or kept
// values silently: lines with digits skipped as headers after the data
// began, and data lines whose fields did not all convert.
void warn_of_doubtful_lines(FDS& fds, const HistoryFigures& figures) {
    if (figures.skipped_lines == 0 && figures.kept_fields == 0) return;
    std::string text = std::string("forcepsd: warning: ") + fds.input_filename + ":";
    if (figures.skipped_lines > 0) {
        text += " " + std::to_string(figures.skipped_lines) +
                " line(s) with digits among the data were skipped as header lines (line " +
                line_numbers(figures.first_skipped, figures.skipped_lines) + ")";
    }
    if (figures.kept_fields > 0) {
        text += std::string(figures.skipped_lines > 0 ? ";" : "") + " " +
                std::to_string(figures.kept_fields) +
                " data line(s) kept a value of the line before for a field that did not convert"
                " (line " + line_numbers(figures.first_kept, figures.kept_fields) + ")";
    }
    fds.say(forcepsd::Report::warning, "%s\n", text.c_str());
}

// The first data line (number `line`) must not hold numbers with decimal
// commas: read by the two-column rules they give wrong times and forces
// without a word.
void refuse_decimal_commas(FDS& fds, const char* text, long line) {
    const std::string problem = FDS::decimal_comma_problem(text);
    if (problem.empty()) return;
    fds.fail(forcepsd::ErrorKind::input,
             std::string(fds.input_filename) + ", line " + std::to_string(line) + ": " + problem,
             "\n Error: line " + std::to_string(line) + ": " + problem + ". \n\n Press any key to exit  \n");
}

// A sample is held in single precision: a value beyond its range (FLT_MAX,
// 3.4e38, after the scale) would be inf, and every damage with it.  `where`
// names it ("line 87", "sample 12"), `value` shows it.
void refuse_sample_beyond_float(FDS& fds, const std::string& where, const std::string& value) {
    char text[300];
    std::snprintf(text, sizeof text, "%.60s is beyond the %g a sample may hold; give the input in a larger unit",
                  value.c_str(), static_cast<double>(std::numeric_limits<float>::max()));
    fds.fail(forcepsd::ErrorKind::input, std::string(fds.input_filename) + ", " + where + ": " + text,
             "\n Error: " + where + ": " + text + ". \n\n Press any key to exit  \n");
}

std::string shown_value(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "the value %g", value);
    return text;
}

// Time span, step and sample-rate spread, and the largest force.
void print_step_statistics(FDS& fds, double t_first, double t_last, double dtmin, double dt,
                           double dtmax, double sr, double ymax) {
    using forcepsd::Report;
    fds.say(Report::history, "\n Time span: %10.5g to %10.5g sec \n", t_first, t_last);
    fds.say(Report::history, "\n dtmin= %11.6g sec\t   ", dtmin);
    fds.say(Report::history, "\n dt   = %11.6g sec\t   ", dt);
    fds.say(Report::history, "\n dtmax= %11.6g sec\t \n", dtmax);
    fds.say(Report::history, "\n srmin= %11.6g samples/sec\t   ", 1.0 / dtmax);
    fds.say(Report::history, "\n sr   = %11.6g samples/sec\t   ", sr);
    fds.say(Report::history, "\n srmax= %11.6g samples/sec\t \n", 1.0 / dtmin);
    fds.say(Report::history, "\n ymax=%8.4g \n", ymax);
}

// The step varies by more than 1%: go on with a sample rate given beforehand
// or chosen by the observer (the dialogue asks for one), or end the run.
void settle_varying_step(FDS& fds, double dtmin, double dtmax, double& dt, double& sr) {
    using forcepsd::Report;
    fds.say(Report::history, "\n *** Time Step Warning ***   \n");
    fds.say(Report::history, "\n dtmax = %8.4g   dtmin = %8.4g \n", dtmax, dtmin);
    fds.say(Report::history, "\n The time step must be constant. \n");
    double chosen = fds.preset_sample_rate;
    if (!(chosen > 0.0 && std::isfinite(chosen)) &&
        !fds.observer->sample_rate_for_varying_step(dtmin, dtmax, chosen)) {
        char message[kLineLength + 200];
        std::snprintf(message, sizeof message,
                      "%s: the time step varies from %.6g to %.6g sec (more than 1%%);"
                      " give a sample rate to assume (--sample-rate)",
                      fds.input_filename, dtmin, dtmax);
        fds.fail(forcepsd::ErrorKind::input, message, "\n Press any key to exit \n");
    }
    sr = chosen;
    dt = 1.0 / sr;
    fds.say(Report::history, "\n\n sr   = %11.6g samples/sec\t   ", sr);
    fds.say(Report::history, "\n Nyquist Freq = %lf Hz \n", sr / 2.0);
    fds.say(Report::history, "\n dt   = %11.6g sec\t   \n", dt);
}

}  // namespace

// dt = (t_last - t_first) / (lines - 1): the mean step over the span, and
// sr = 1 / dt.  False, leaving both alone, with fewer than two data lines.
bool mean_time_step(long lines, double t_first, double t_last, double& dt, double& sr) {
    if (lines < 2) return false;
    dt = (t_last - t_first) / static_cast<double>(lines - 1);
    sr = 1.0 / dt;
    return true;
}

// The step counts as constant unless 0.99 * dtmax > dtmin.
bool time_step_is_constant(double dtmin, double dtmax) {
    return !(kConstantStepFraction * dtmax > dtmin);
}

// Reads the lines of input_file from where it stands: header lines are
// echoed, data lines converted into force (one sample each), t_first, t_cur
// and the running figures; counter counts the data lines.  Stops at the end
// of the file, at the 40,000,000th data line, or (returning false) at the
// first data line whose time is below the previous one: line_buf and t_cur
// then hold that line and figures.previous_time the time before it.
bool FDS::read_data_lines(long& counter, HistoryFigures& figures) {
    num_points = 0;
    force.clear();
    long expected = bytes_left(input_file) / kTypicalLineBytes;
    if (expected > kMaxDataLines) expected = kMaxDataLines;
    if (expected > 0) force.reserve(static_cast<std::size_t>(expected));

    // A field that does not convert keeps the previous line's value; before the
    // first data line that value is 0.
    t_cur = 0.0;
    float force_value = 0.0f;
    double ymax = figures.ymax;
    double tb = figures.previous_time;
    double dtmin = figures.dtmin;
    double dtmax = figures.dtmax;
    bool ascending = true;
    BlockBuffer block;
    block.bytes.resize(reader_block_bytes > 0 ? reader_block_bytes : 1);
    while (next_line(input_file, block, line_buf, kLineLength)) {
        int is_header;
        line_test(is_header, line_buf);
        ++figures.lines;
        if (is_header) {
            say(forcepsd::Report::history, "H: %s ", line_buf);
            // A line with digits among the data was most likely data that the
            // header rule does not take (1.5E3, NaN): counted for a warning.
            if (counter > 0 && std::strpbrk(line_buf, "0123456789") != nullptr) {
                note_line(figures.skipped_lines, figures.first_skipped, figures.lines);
            }
            continue;
        }
        if (counter == 0) refuse_decimal_commas(*this, line_buf, figures.lines);
        if (data_line_fields(line_buf, t_cur, force_value) < 2) {
            note_line(figures.kept_fields, figures.first_kept, figures.lines);
        }
        // The scale (channel_request.scale, 1 by default) on the value as read;
        // force_value itself stays as read for the next line to keep.
        const float sample = static_cast<float>(force_value * channel_request.scale);
        if (!std::isfinite(sample)) {
            refuse_sample_beyond_float(*this, "line " + std::to_string(figures.lines),
                                       channel_request.scale == 1.0 ? std::string("its force")
                                                                    : std::string("its force times the scale"));
        }
        force.push_back(sample);
        if (sample > ymax) ymax = sample;
        ++num_points;
        if (counter == 0) t_first = t_cur;
        if (counter > 0 && t_cur < tb) {
            ascending = false;
            break;
        }
        if (counter > 0) {
            double step = t_cur - tb;
            if (step < dtmin) dtmin = step;
            if (step > dtmax) dtmax = step;
        }
        tb = t_cur;
        ++counter;
        if (counter == kMaxDataLines) {
            say(forcepsd::Report::history, "\n\n ** warning:  maximum line number reached. ** \n");
            break;
        }
    }
    figures.ymax = ymax;
    figures.previous_time = tb;
    figures.dtmin = dtmin;
    figures.dtmax = dtmax;
    return ascending;
}

// Reads input_file to its end: force gets one sample per data line, counter
// (nlines) counts the data lines, time_step (dt) is the mean step of the time
// span and sample_rate (sr) its inverse.  Ends the run on descending times or
// fewer than two data lines; asks for a sample rate when the step varies by
// more than 1%.  The file is left open and rewound.
void FDS::header_read(long& counter, double& time_step, double& sample_rate) {
    say(forcepsd::Report::history, "\n");
    HistoryFigures figures;
    if (!read_data_lines(counter, figures)) {
        report_descending_time(*this, line_buf, t_cur, figures.previous_time);
    }
    std::rewind(input_file);

    // The time step needs a span between at least two data lines.
    if (!mean_time_step(counter, t_first, t_cur, time_step, sample_rate)) {
        char text[200];
        std::snprintf(text, sizeof text, "the time history needs at least two data lines; found %ld",
                      counter);
        fail(forcepsd::ErrorKind::input, std::string(input_filename) + ": " + text,
             std::string("\n Error: ") + text + ". \n\n Press any key to exit  \n");
    }

    print_step_statistics(*this, t_first, t_cur, figures.dtmin, time_step, figures.dtmax, sample_rate,
                          figures.ymax);
    warn_of_doubtful_lines(*this, figures);
    if (!time_step_is_constant(figures.dtmin, figures.dtmax)) {
        settle_varying_step(*this, figures.dtmin, figures.dtmax, time_step, sample_rate);
    }
}

// Time and force of a data line by the separator rule: "%lf, %f" when the line
// holds a comma anywhere, "%lf %f" otherwise.
int FDS::data_line_fields(const char* line, double& time, float& force_value) {
    bool comma_form = std::strchr(line, ',') != nullptr;
    if (read_fields_fast(line, comma_form, time, force_value)) return 2;
    int converted = 0;
    if (comma_form) {
        converted = std::sscanf(line, "%lf, %f", &time, &force_value);
    } else {
        converted = std::sscanf(line, "%lf %f", &time, &force_value);
    }
    return converted < 0 ? 0 : converted;
}

std::string FDS::decimal_comma_problem(const char* line) {
    const std::string number = decimal_comma_number(line);
    if (number.empty()) return "";
    return "\"" + number +
           "\" has a decimal comma where the delimiter is a comma (a history of time and force pairs"
           " needs decimal points)";
}

// is_header: 1 for a header line, 0 for a data line.
void FDS::line_test(int& is_header, const char* line) {
    is_header = is_header_line(line) ? 1 : 0;
}

// A history given as arrays (s and force units) instead of a file: checked
// and reported as the reader checks and reports a file's data lines.
void FDS::take_history(const double* time, const double* force_values, std::size_t n) {
    force.clear();
    force.reserve(n);
    HistoryFigures figures;
    double tb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(time[i]) || !std::isfinite(force_values[i])) {
            fail(forcepsd::ErrorKind::input,
                 std::string(input_filename) + ": sample " + std::to_string(i) +
                     " is not a finite number",
                 "");
        }
        const float value = static_cast<float>(force_values[i]);
        if (!std::isfinite(value)) refuse_sample_beyond_float(*this, "sample " + std::to_string(i), shown_value(force_values[i]));
        force.push_back(value);
        if (value > figures.ymax) figures.ymax = value;
        if (i > 0) {
            if (time[i] < tb) {
                char line[kLineLength];
                std::snprintf(line, sizeof line, "%.17g %.9g", time[i], force_values[i]);
                report_descending_time(*this, line, time[i], tb);
            }
            const double step = time[i] - tb;
            if (step < figures.dtmin) figures.dtmin = step;
            if (step > figures.dtmax) figures.dtmax = step;
        }
        tb = time[i];
    }
    num_points = static_cast<int>(n);
    nlines = static_cast<long>(n);
    t_first = n > 0 ? time[0] : 0.0;
    t_cur = tb;
    if (!mean_time_step(nlines, t_first, t_cur, dt, sr)) {
        char text[200];
        std::snprintf(text, sizeof text, "the time history needs at least two samples; found %zu", n);
        fail(forcepsd::ErrorKind::input, std::string(input_filename) + ": " + text, "");
    }
    say(forcepsd::Report::history, "\n");
    print_step_statistics(*this, t_first, t_cur, figures.dtmin, dt, figures.dtmax, sr, figures.ymax);
    if (!time_step_is_constant(figures.dtmin, figures.dtmax)) {
        settle_varying_step(*this, figures.dtmin, figures.dtmax, dt, sr);
    }
}

void FDS::take_even_history(const double* force_values, std::size_t n, double first_time,
                            double time_step) {
    force.clear();
    force.reserve(n);
    float ymax = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(force_values[i])) {
            fail(forcepsd::ErrorKind::input,
                 std::string(input_filename) + ": sample " + std::to_string(i + 1) +
                     " is not a finite number",
                 "");
        }
        const float value = static_cast<float>(force_values[i]);
        if (!std::isfinite(value)) {
            refuse_sample_beyond_float(*this, "sample " + std::to_string(i + 1), shown_value(force_values[i]));
        }
        force.push_back(value);
        if (value > ymax) ymax = value;
    }
    if (n < 2) {
        fail(forcepsd::ErrorKind::input,
             std::string(input_filename) + ": the history needs at least two samples; found " +
                 std::to_string(n),
             "");
    }
    num_points = static_cast<int>(n);
    nlines = static_cast<long>(n);
    t_first = first_time;
    t_cur = first_time + static_cast<double>(n - 1) * time_step;
    dt = time_step;
    sr = 1.0 / time_step;
    say(forcepsd::Report::history, "\n");
    print_step_statistics(*this, t_first, t_cur, dt, dt, dt, sr, ymax);
}

// peak, rms, crest factor and kurtosis of force (history_statistics.h).
forcepsd::HistoryStatistics FDS::report_history_statistics() {
    const forcepsd::HistoryStatistics s = history_statistics(force.data(), force.size());
    say(forcepsd::Report::history_statistics,
        "\n peak=%8.4g   rms=%8.4g   crest factor=%6.4g   kurtosis=%6.4g (normal: 3) \n", s.peak,
        s.rms, s.crest_factor, s.kurtosis);
    return s;
}
