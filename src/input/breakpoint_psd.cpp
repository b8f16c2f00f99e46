// breakpoint_psd.cpp - a force PSD given as breakpoints.
#include "breakpoint_psd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "forcepsd.h"

namespace {

// Relative distance from an end breakpoint within which a grid point counts
// as on it: best.psd holds six significant digits.
const double kEndTolerance = 1e-5;

// Outside the table: this factor times the table's smallest value (-120 dB).
const double kAbsentFactor = 1e-12;

[[noreturn]] void fail(const std::string& message) {
    throw forcepsd::RunError(forcepsd::ErrorKind::input, message);
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// The numbers of one line, as strtod reads them between separators; false
// when a word is not a whole number.
bool numbers_of(const std::string& line, std::vector<double>& numbers) {
    numbers.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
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

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

BreakpointPsd read_breakpoint_psd(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path + ": cannot open it (" + std::strerror(errno ? errno : ENOENT) + ")");
    BreakpointPsd psd;
    std::string line;
    std::vector<double> numbers;
    for (long number = 1; std::getline(in, line); ++number) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        if (!numbers_of(line, numbers) || numbers.size() != 2) {
            fail(where + "not a breakpoint (a frequency in Hz and a PSD value)");
        }
        const double f = numbers[0], value = numbers[1];
        if (!std::isfinite(f) || !(f > 0.0)) fail(where + "the frequency must be finite and above 0, not " + shown(f));
        if (!psd.freq.empty() && !(f > psd.freq.back())) {
            fail(where + "frequencies must rise, but " + shown(f) + " follows " + shown(psd.freq.back()));
        }
        if (!std::isfinite(value) || !(value > 0.0)) {
            fail(where + "the PSD value must be finite and above 0, not " + shown(value));
        }
        psd.freq.push_back(f);
        psd.value.push_back(value);
    }
    if (in.bad()) fail(path + ": cannot read it");
    if (psd.freq.size() < 2) {
        fail(path + ": a breakpoint PSD needs at least two lines, not " + std::to_string(psd.freq.size()));
    }
    return psd;
}

double breakpoint_psd_rms(const BreakpointPsd& psd) {
    double sum = 0.0;
    for (std::size_t j = 0; j + 1 < psd.freq.size(); ++j) {
        const double f1 = psd.freq[j], f2 = psd.freq[j + 1];
        const double g1 = psd.value[j], g2 = psd.value[j + 1];
        const double slope = std::log(g2 / g1) / std::log(f2 / f1);
        // integral of g1 (f/f1)^s from f1 to f2: g1 f1 ((f2/f1)^(s+1) - 1) / (s+1),
        // or g1 f1 ln(f2/f1) when s = -1.
        if (std::fabs(slope + 1.0) < 1e-12) {
            sum += g1 * f1 * std::log(f2 / f1);
        } else {
            sum += g1 * f1 * (std::pow(f2 / f1, slope + 1.0) - 1.0) / (slope + 1.0);
        }
    }
    return std::sqrt(sum);
}

void breakpoint_psd_on_grid(const BreakpointPsd& psd, const std::vector<double>& fn,
                            std::vector<double>& grid_psd) {
    const std::size_t n = psd.freq.size();
    const double absent = kAbsentFactor * *std::min_element(psd.value.begin(), psd.value.end());
    const double low = psd.freq.front() * (1.0 - kEndTolerance);
    const double high = psd.freq.back() * (1.0 + kEndTolerance);
    grid_psd.assign(fn.size(), absent);
    for (std::size_t k = 0; k < fn.size(); ++k) {
        const double f = fn[k];
        if (f < low || f > high) continue;
        if (f <= psd.freq.front()) {
            grid_psd[k] = psd.value.front();
            continue;
        }
        if (f >= psd.freq.back()) {
            grid_psd[k] = psd.value.back();
            continue;
        }
        std::size_t j = 0;
        while (j + 2 < n && f > psd.freq[j + 1]) ++j;
        const double slope = std::log(psd.value[j + 1] / psd.value[j]) / std::log(psd.freq[j + 1] / psd.freq[j]);
        grid_psd[k] = psd.value[j] * std::pow(f / psd.freq[j], slope);
    }
}
