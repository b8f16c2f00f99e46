// input_damage.cpp - natural-frequency grid, transmitted-force filter,
// rainflow counting and the input damage tables and files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fds.h"
#include "platform.h"
#include "result_file.h"

// Points per octave of the natural-frequency grid.
const double kPointsPerOctave = 24.0;
// Smallest time step the filter can work with, s.
const double kSmallestTimeStep = 1e-10;

// Grid of natural frequencies: fn[0] is the starting frequency; each further
// point is fn[0] * 2^(j/24).  The grid ends with the first point above half the
// sample rate, or else with fend itself once a point reaches it.
void FDS::frequency() {
    std::printf("\n t1=%9.5g sec  dt=%8.4g sec\n", t_first, dt);
    std::printf("\n\n number of input points = %ld \n\n", static_cast<long>(num_points));
    if (!(dt >= kSmallestTimeStep)) {
        std::printf("\n Error: the time step of %g sec is too small (the smallest is 1e-10 sec). \n",
                    dt);
        exit_now();
    }
    const double f0 = fn[0];
    for (int j = 1;; ++j) {
        double f = f0 * std::pow(2.0, j / kPointsPerOctave);
        if (f > sr / 2.0) {
            fn.push_back(f);
            break;
        }
        if (f >= fend) {
            fn.push_back(fend);
            break;
        }
        fn.push_back(f);
    }
    last_fn = static_cast<int>(fn.size()) - 1;
    size_damage_tables();
}

void FDS::size_damage_tables() {
    std::size_t n = static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size();
    input_damage.assign(n, 0.0);
    sam_damage.assign(n, 0.0);
}

// Length of the exponent text in file names, terminator included.
const int kBTextLength = 10;
// Count of a range closed at the start of the history or left in the residue,
// and of a range closed between two later reversals.
const double kHalfCycle = 0.5;
const double kFullCycle = 1.0;

// "%g" text of a Q or exponent value for file names, bounded by the buffer,
// with its decimal point (if any) replaced by 'p': 12.5 -> "12p5", 10 -> "10".
// A text longer than the buffer is cut at its end.
static void format_case_text(char* text, std::size_t size, double value) {
    char full[32];  // any "%g" text of a double fits
    std::snprintf(full, sizeof full, "%g", value);
    char* point = std::strchr(full, '.');
    if (point != nullptr) *point = 'p';
    std::size_t length = std::min(std::strlen(full), size - 1);
    std::memcpy(text, full, length);
    text[length] = '\0';
}

// Input damage of damping case iq: the Q text, then the transmitted force of
// every grid point filtered and rainflow-counted into one row of dr, then the
// rows stored in input_damage and written to one file per exponent.
void FDS::SDOF_force_response() {
    format_case_text(qstr, sizeof qstr, Q[iq]);
    initialize_dr();
    for (std::size_t k = 0; k < fn.size(); ++k) {
        if (progress_mode == 1) {
            std::printf(".");
            std::fflush(stdout);
        }
        transmitted_force_coefficients(fn[k], damp[iq]);
        response();
    }
    write_damage();
}

void FDS::initialize_dr() { dr.clear(); }

// Ramp-invariant recursive filter from the force on the mass of an SDOF system
// to the force it transmits to its base, (1 + 2 z r i) / (1 - r^2 + 2 z r i) at
// frequency ratio r.  With wn = 2 pi fn, wd = wn sqrt(1 - z^2),
// E = exp(-z wn dt), h = wd dt, g = E sin(h) / h:
//   a1 = 2 E cos(h)   a2 = -E^2   b0 = 1 - g   b1 = 2 (g - E cos(h))   b2 = E^2 - g
// The coefficients depend only on fn dt and z, and b0 + b1 + b2 = 1 - a1 - a2
// (a constant force passes with gain 1).  Needs 0 < z < 1.
void FDS::transmitted_force_coefficients(const double& f_nat, const double& zeta) {
    double wn = 2.0 * pi * f_nat;
    double wd = wn * std::sqrt(1.0 - zeta * zeta);
    double e = std::exp(-zeta * wn * dt);
    double h = wd * dt;
    double ecos = e * std::cos(h);
    double esin = e * std::sin(h);
    double g = esin / h;
    a1 = 2.0 * ecos;
    a2 = -(e * e);
    b0 = 1.0 - g;
    b1 = 2.0 * (g - ecos);
    b2 = e * e - g;
}

// Storage for the reversals of an n-sample history (at most n + 1 of them: a
// single sample counts twice), kept from call to call.
static float* reversal_storage(std::vector<float>& storage, std::size_t n) {
    if (storage.size() < n + 1) storage.resize(n + 1);
    return storage.data();
}

// Transmitted force of one grid point: the filter runs from rest over the
// whole force history, and rainflow counts its output.
//   x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2]
// The five terms are added in this order.  The loop waits on the previous
// output, so the reversals of the output (rule in extract_reversals) are
// picked up in the same pass at no extra cost: x[i-1] is a reversal when
// (x[i-1] - x[i-2]) (x[i] - x[i-1]) <= 0.  Since the count needs nothing but
// the reversals, the output history itself is not stored: resp stays empty
// and rainflow takes the reversals left in reversal_stack.  (Called on a resp
// filled by hand, rainflow finds the reversals itself.)
void FDS::response() {
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(num_points, 0)), force.size());
    float* rev = reversal_storage(reversal_stack, n);
    // Locals, so that the stores below cannot be taken to change them.
    const double c_a1 = a1, c_a2 = a2, c_b0 = b0, c_b1 = b1, c_b2 = b2;
    const float* y_in = force.data();
    std::size_t m = 0;  // reversals taken
    double x1 = 0.0;    // x[i-1]
    double x2 = 0.0;    // x[i-2]
    double y1 = 0.0;    // y[i-1]
    double y2 = 0.0;    // y[i-2]
    for (std::size_t i = 0; i < n; ++i) {
        double y = y_in[i];
        double x = c_a1 * x1 + c_a2 * x2 + c_b0 * y + c_b1 * y1 + c_b2 * y2;
        // x[i-1] is a reversal (i >= 2), or the first point (i = 1).
        rev[m] = static_cast<float>(x1);
        m += (i >= 2) ? (((x1 - x2) * (x - x1) <= 0.0) ? 1 : 0) : i;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    if (n == 1) rev[m++] = static_cast<float>(x1);  // the first point
    if (n > 0) {
        x_cur = x1;
        rev[m++] = static_cast<float>(x1);  // the last point
    }
    reversals_of_resp = m;
    rainflow();
    resp.clear();
}

// Reversals of y[0..n-1] as floats into out, in time order; returns their
// number.  Taken: the first and the last point, and every y[k] with
//   (y[k] - y[k-1]) (y[k+1] - y[k]) <= 0,
// that is every peak and valley and every point in, at the start or at the
// end of a run of equal values.  One sample gives its value twice.
// out must hold n + 1 values.
static std::size_t extract_reversals(const double* y, std::size_t n, float* out) {
    std::size_t m = 0;
    out[m++] = static_cast<float>(y[0]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        out[m] = static_cast<float>(y[k]);
        m += ((y[k] - y[k - 1]) * (y[k + 1] - y[k]) <= 0.0) ? 1 : 0;
    }
    out[m++] = static_cast<float>(y[n - 1]);
    return m;
}

// Three-point rainflow count of the reversals r[0..num_reversals), entries
// (range, count) appended to ranges and counts in counting order.
//
// The reversals enter a stack one at a time.  While the stack holds three or
// more points, with Y = |r[top-3] - r[top-2]| the older and
// X = |r[top-2] - r[top-1]| the newer range of its top three points:
// if X >= Y and Y > 0, range Y is counted, as a half cycle (dropping the bottom
// point) when it starts at the bottom of the stack, otherwise as a full cycle
// (dropping its two points).  What stays on the stack at the end is the
// residue: each nonzero range between neighbours counts as a half cycle.
// Every three-point group below the top has already failed the rule, so the
// entries come out in the order of a count that rescans the list from its
// start after every counted range, but in linear time.  The stack lives in r
// itself: its top never passes the next reversal to be pushed.
static void count_cycles(float* r, std::size_t num_reversals, std::vector<double>& ranges,
                         std::vector<double>& counts) {
    std::size_t bottom = 0;  // first open reversal
    std::size_t top = 0;     // one past the last open reversal
    for (std::size_t next = 0; next < num_reversals; ++next) {
        r[top++] = r[next];
        while (top - bottom >= 3) {
            double older = std::fabs(static_cast<double>(r[top - 3]) - r[top - 2]);
            double newer = std::fabs(static_cast<double>(r[top - 2]) - r[top - 1]);
            if (!(newer >= older && older > 0.0)) break;
            ranges.push_back(older);
            if (top - 3 == bottom) {
                counts.push_back(kHalfCycle);
                ++bottom;
            } else {
                counts.push_back(kFullCycle);
                r[top - 3] = r[top - 1];
                top -= 2;
            }
        }
    }
    for (std::size_t i = bottom; i + 1 < top; ++i) {
        double range = std::fabs(static_cast<double>(r[i]) - r[i + 1]);
        if (range > 0.0) {
            ranges.push_back(range);
            counts.push_back(kHalfCycle);
        }
    }
}

// Rainflow count of the transmitted force in resp, then one row of damage
// values D(b) = sum of count (range/2)^b, one per exponent of bexp, appended
// to dr.  The counted entries are left in rainflow_ranges and rainflow_counts.
// An empty resp counts nothing and still appends a row.
void FDS::rainflow() {
    const std::size_t n = resp.size();
    std::size_t num_reversals = 0;
    float* r = reversal_storage(reversal_stack, n);
    if (reversals_of_resp > 0) {
        num_reversals = reversals_of_resp;  // taken by response() in its filter pass
    } else if (n > 0) {
        num_reversals = extract_reversals(resp.data(), n, r);
    }
    reversals_of_resp = 0;

    // At most one entry per reversal: room for the longest count of a history
    // of this length is taken once, so that no grid point moves the entries.
    rainflow_ranges.clear();
    rainflow_counts.clear();
    const std::size_t most_entries = std::max(n, num_reversals) + 1;
    if (rainflow_ranges.capacity() < most_entries) rainflow_ranges.reserve(most_entries);
    if (rainflow_counts.capacity() < most_entries) rainflow_counts.reserve(most_entries);
    count_cycles(r, num_reversals, rainflow_ranges, rainflow_counts);
    sum_rainflow_damage();
}

// D(b) = sum over the counted entries, in counting order, of (range/2)^b count,
// in double for every exponent, stored as one float row of dr.
void FDS::sum_rainflow_damage() {
    const std::size_t num_exponents = bexp.size();
    exponent_damage.assign(num_exponents, 0.0);
    const double* b = bexp.data();
    double* sum = exponent_damage.data();
    const std::size_t num_entries = rainflow_ranges.size();
    for (std::size_t e = 0; e < num_entries; ++e) {
        double amplitude = rainflow_ranges[e] / 2.0;
        double count = rainflow_counts[e];
        for (std::size_t m = 0; m < num_exponents; ++m) {
            sum[m] += std::pow(amplitude, b[m]) * count;
        }
    }
    if (num_exponents > 0) damage_sum = sum[num_exponents - 1];
    dr.emplace_back(num_exponents);
    std::vector<float>& row = dr.back();
    for (std::size_t m = 0; m < num_exponents; ++m) row[m] = static_cast<float>(sum[m]);
}

// Stores the rows of dr as plane iq of input_damage and writes, per exponent,
// the file input_damage_Q<Q text>_b<b text>.txt with one line per grid point,
// " %14.7e \t %14.7e\n" (natural frequency in Hz, damage).  Records that name
// and the matching best_envelope_damage_... name at index nfiles of the two
// name lists.  A file that cannot be created is reported and skipped; the
// damage stays in the table.
void FDS::write_damage() {
    if (input_damage.size() != static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size()) {
        size_damage_tables();
    }
    for (std::size_t ib = 0; ib < bexp.size(); ++ib) {
        char btext[kBTextLength];
        format_case_text(btext, sizeof btext, bexp[ib]);
        std::snprintf(damage_filename, sizeof damage_filename, "input_damage_Q%s_b%s.txt", qstr,
                      btext);
        std::snprintf(envelope_filename, sizeof envelope_filename,
                      "best_envelope_damage_Q%s_b%s.txt", qstr, btext);
        ResultFile file;
        const bool created = file.create(damage_filename);
        if (!created) {
            std::printf("\n Error: cannot create the input damage file %s \n", damage_filename);
        }
        int listed = -1;  // place of the name in the file lists, if it has one
        if (nfiles < kMaxNames) {
            std::snprintf(input_damage_names[nfiles], kNameLength, "%s", damage_filename);
            std::snprintf(envelope_damage_names[nfiles], kNameLength, "%s", envelope_filename);
            listed = nfiles;
            ++nfiles;
        }
        const bool in_table = iq >= 0 && iq < kMaxCases && static_cast<int>(ib) < kMaxCases;
        for (std::size_t k = 0; k < fn.size(); ++k) {
            double damage = dr[k][ib];
            if (created) file.print(" %14.7e \t %14.7e\n", fn[k], damage);
            if (in_table) input_damage[cell(iq, static_cast<int>(ib), static_cast<int>(k))] = damage;
        }
        const bool written = created && file.finish();
        if (listed >= 0) input_damage_failed[listed] = !written;
    }
}

// Ends the run when the input damage is zero in every damping case, exponent
// and grid point: no PSD could then be scaled to envelop it.
void FDS::check_input_damage() {
    for (std::size_t i = 0; i < damp.size(); ++i) {
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            for (std::size_t k = 0; k < fn.size(); ++k) {
                std::size_t c = cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                if (c < input_damage.size() && input_damage[c] != 0.0) return;
            }
        }
    }
    std::printf("\n Error: the time history does no fatigue damage in the chosen frequency range. \n");
    std::printf("\n Press any key to exit  ");
    wait_for_key_and_exit();
}
