// rainflow_oracle.h - the rainflow counting rule written out literally, as
// the reference for the streaming counter and the input stage.
#ifndef FORCEPSD_TESTS_RAINFLOW_ORACLE_H
#define FORCEPSD_TESTS_RAINFLOW_ORACLE_H

#include <cmath>
#include <vector>

namespace rainflow_oracle {

struct Entry {
    double range;
    double count;
};

// Reversals of y as floats: the first and last points and every y[k] with
// (y[k] - y[k-1]) (y[k+1] - y[k]) <= 0.
inline std::vector<float> literal_reversals(const std::vector<double>& y) {
    std::vector<float> r;
    const std::size_t n = y.size();
    r.push_back(static_cast<float>(y[0]));
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if ((y[k] - y[k - 1]) * (y[k + 1] - y[k]) <= 0) r.push_back(static_cast<float>(y[k]));
    }
    r.push_back(static_cast<float>(y[n - 1]));
    return r;
}

// The counting rule written out literally: scan from the first point after
// every counted range, removal by erase.
inline std::vector<Entry> literal_count(std::vector<float> r) {
    std::vector<Entry> entries;
    std::size_t i = 0;
    while (i + 2 < r.size()) {
        double Y = std::fabs(static_cast<double>(r[i]) - static_cast<double>(r[i + 1]));
        double X = std::fabs(static_cast<double>(r[i + 1]) - static_cast<double>(r[i + 2]));
        if (X >= Y && Y > 0) {
            if (i == 0) {
                entries.push_back({Y, 0.5});
                r.erase(r.begin());
            } else {
                entries.push_back({Y, 1.0});
                r.erase(r.begin() + i, r.begin() + i + 2);
            }
            i = 0;
        } else {
            ++i;
        }
    }
    for (std::size_t j = 0; j + 1 < r.size(); ++j) {
        double Y = std::fabs(static_cast<double>(r[j]) - static_cast<double>(r[j + 1]));
        if (Y > 0) entries.push_back({Y, 0.5});
    }
    return entries;
}

inline std::vector<Entry> literal_rainflow(const std::vector<double>& y) {
    return literal_count(literal_reversals(y));
}

inline std::vector<float> literal_damage_row(const std::vector<Entry>& entries,
                                             const std::vector<double>& bexp) {
    std::vector<float> row;
    for (double b : bexp) {
        double sum = 0.0;
        for (const Entry& e : entries) sum += std::pow(e.range / 2, b) * e.count;
        row.push_back(static_cast<float>(sum));
    }
    return row;
}

}  // namespace rainflow_oracle

#endif
