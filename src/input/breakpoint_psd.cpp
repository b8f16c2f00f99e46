// breakpoint_psd.cpp - a PSD table file read into its rows.
#include "breakpoint_psd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "forcepsd.h"
#include "small_text_file.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw forcepsd::RunError(forcepsd::ErrorKind::input, message);
}

// Counting '\r' as a separator keeps a CRLF line's last word clean; otherwise strtod would stop at
// it and the line would be rejected. Runs of separators act as one, so "1, 2" and "1,,2" both give
// two numbers.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// The numbers of one line, as strtod reads them between separators; false
// when a word is not a whole number.
bool numbers_of(const std::string& line, std::vector<double>& numbers) {
    numbers.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        // Without this break, trailing blanks would leave an empty word, which strtod turns into 0
        // with stop at the terminator, adding a number the line does not have.
        if (i == line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !is_separator(line[end])) ++end;
        const std::string word = line.substr(i, end - i);
        char* stop = nullptr;
        const double value = std::strtod(word.c_str(), &stop);
        if (*stop != '\0') return false;
        numbers.push_back(value);
        i = end;
    }
    return true;
}

}  // namespace

PsdTable read_psd_table(const std::string& path, forcepsd::Interpolation form) {
    std::string text, error;
    if (!read_small_text_file(path, text, error)) fail(path + ": " + error);
    std::istringstream in(text);
    const bool bands = form == forcepsd::Interpolation::bands;
    const std::size_t columns = bands ? 3 : 2;
    PsdTable table;
    table.form = form;
    std::vector<long> line_of_row;
    std::string line;
    std::vector<double> numbers;
    // Skipped lines are counted too, so the number in a message is the line's position in the
    // file.
    for (long number = 1; std::getline(in, line); ++number) {
        // Commas are not skipped here: a line of commas alone goes on to numbers_of, yields no
        // numbers and fails the column count.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!numbers_of(line, numbers) || numbers.size() != columns) {
            fail(path + ", line " + std::to_string(number) + ": " +
                 (bands ? "not a band (its start and end in Hz and a PSD level)"
                        : "not a breakpoint (a frequency in Hz and a PSD value)"));
        }
        table.freq.push_back(numbers[0]);
        if (bands) table.band_end.push_back(numbers[1]);
        // The level is the last column: with bands, "10 20 0.5" gives freq 10, band_end 20 and
        // value 0.5; otherwise it is numbers[1].
        table.value.push_back(numbers[columns - 1]);
        // Grows in step with table.freq, so a row can be traced back to its line despite skipped
        // ones.
        line_of_row.push_back(number);
    }
    const std::size_t least = bands ? 1 : 2;
    if (table.freq.size() < least) {
        fail(path + ": a PSD table needs at least " + (bands ? std::string("one band") : std::string("two lines")) +
             ", not " + std::to_string(table.freq.size()));
    }
    const std::string problem = table_problem(form, table.freq, table.value, table.band_end);
    if (!problem.empty()) {
        // "row N: ..." -> "path, line L: ..."
        const std::size_t colon = problem.find(':');
        // Rows count from 1: in "row 12: ..." the colon is at 6, substr(4, 2) is "12", and the
        // line is line_of_row[11]. This depends on table_problem keeping that wording.
        const std::size_t row = std::stoul(problem.substr(4, colon - 4));
        fail(path + ", line " + std::to_string(line_of_row[row - 1]) + problem.substr(colon));
    }
    return table;
}

GivenSpectrum spectrum_of(const PsdTable& table) {
    return spectrum_of_table(table.form, table.freq, table.value, table.band_end);
}

// The spectrum is built anew on each call.
double psd_table_rms(const PsdTable& table) { return std::sqrt(spectrum_mean_square(spectrum_of(table))); }
