// synthesis.cpp - the drive signal of a run, its files and its verify step.
#include "synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "given_psd_table.h"
#include "random_phase.h"
#include "result_file.h"
#include "sound_encoder.h"
#include "welch_psd.h"

namespace {

using forcepsd::ErrorKind;
using forcepsd::RunError;

std::string shown(double value) {
    std::ostringstream text;
    text.precision(8);
    text << value;
    return text.str();
}

[[noreturn]] void bad(const std::string& key, const std::string& problem) {
    throw RunError(ErrorKind::settings, key + ": " + problem);
}

// G(f) of the spectrum's segments, f rising from call to call: `segment`
// keeps the place.  0 outside every segment.
double level_at(const GivenSpectrum& spectrum, double f, std::size_t& segment) {
    // The cursor only moves forward, so a caller starts it at 0 and passes the same variable for
    // the whole sweep. The test is strict: a frequency on the edge shared by two segments is read
    // from the lower one.
    const std::size_t count = spectrum.lower.size();
    while (segment < count && f > spectrum.upper[segment]) ++segment;
    // Covers f past the last segment, below the first, and in a gap between two.
    if (segment >= count || f < spectrum.lower[segment]) return 0.0;
    const double f_lo = spectrum.lower[segment], f_hi = spectrum.upper[segment];
    const double g_lo = spectrum.lower_level[segment], g_hi = spectrum.upper_level[segment];
    switch (spectrum.form) {
        case forcepsd::Interpolation::bands:
            return g_lo;
        case forcepsd::Interpolation::linear:
            return f_hi > f_lo ? g_lo + (g_hi - g_lo) * (f - f_lo) / (f_hi - f_lo) : g_lo;
        default:
            // The power law takes logarithms of both levels, so a segment that touches zero gives
            // no level at all.
            if (!(g_lo > 0.0) || !(g_hi > 0.0)) return 0.0;
            // From 0.01 at 20 Hz to 0.04 at 80 Hz the exponent is ln 4 / ln 4 = 1, so 40 Hz gives
            // 0.02. In a segment of zero width f / f_lo is exactly 1, and the result is g_lo.
            return g_lo * std::pow(f / f_lo, std::log(g_hi / g_lo) / std::log(f_hi / f_lo));
    }
}

// A uniform phase in [0, 2 pi) from the top 53 bits of one draw: the same
// on every platform (std::uniform_real_distribution is not).
double phase_of(std::mt19937_64& engine) {
    // The shift leaves an integer from 0 to 2^53 - 1, which a double holds exactly, so unit stays
    // below 1. A draw of 2^63 becomes 2^52, hence 0.5 and a phase of pi.
    const double unit = static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0);
    return 2.0 * std::acos(-1.0) * unit;
}

// Divides by the largest |value|: 3, -6, 1.5 are stored as 0.5, -1, 0.25 with scale 6. The scale
// is set before any file is created, so the caller has it even when the file cannot be.
void write_wav(FDS& fds, const std::vector<double>& x, double rate, double& scale) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // A history of zeros takes scale 1, which avoids 0 / 0.
    scale = peak > 0.0 ? peak : 1.0;
    std::vector<float> samples(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) samples[i] = static_cast<float>(x[i] / scale);
    std::string bytes, problem;
    // The whole file is encoded in memory before the result file is created, so an encoding
    // failure throws without leaving a partial one.
    if (!encode_float_wav(samples.data(), samples.size(), static_cast<int>(rate), bytes, problem)) {
        throw RunError(ErrorKind::output, "synthesized.wav: " + problem);
    }
    ResultFile file;
    if (!fds.create_result(file, "synthesized.wav", forcepsd::Report::warning)) return;
    file.write(bytes.data(), bytes.size());
    fds.finish_result(file, forcepsd::Report::warning);
}

void write_text(FDS& fds, const std::vector<double>& x, double rate) {
    ResultFile file;
    if (!fds.create_result(file, "synthesized.txt", forcepsd::Report::warning)) return;
    // Time comes from the index rather than from a running sum, so rounding errors do not build up
    // over a long history.
    for (std::size_t i = 0; i < x.size(); ++i) file.print("%.9e %.9e\n", static_cast<double>(i) / rate, x[i]);
    fds.finish_result(file, forcepsd::Report::warning);
}

// verify_damage_Q<q>_b<b>.txt of every case, and its smallest ratio.
void verify(FDS& fds, const forcepsd::Settings& settings, const std::vector<double>& x, double rate,
            double seconds, forcepsd::SynthesisResult& out) {
    // The index k below addresses both this shortened list and the full grid in fds.input_damage.
    // The two agree only while the kept frequencies are the first ones of fds.fn, that is, while
    // the grid rises.
    std::vector<double> fn;
    for (double f : fds.fn) {
        if (f < 0.5 * rate) fn.push_back(f);
    }
    if (fn.empty()) return;
    // Damage grows in proportion to time: a 60 s history for a 600 s test is multiplied by 10.
    const double to_test = settings.duration / seconds;
    for (std::size_t i = 0; i < fds.Q.size(); ++i) {
        std::vector<double> b(fds.bexp.begin(), fds.bexp.end());
        // One call per Q serves every exponent. The result holds the exponents of one frequency
        // side by side: with 3 exponents, frequency 4 and exponent 1 are at 4 * 3 + 1 = 13.
        const std::vector<double> damage = forcepsd::damage_spectrum(x.data(), x.size(), 1.0 / rate, fn, fds.Q[i], b,
                                                                     settings.threads, settings.metric);
        for (std::size_t l = 0; l < b.size(); ++l) {
            char q_text[kQTextLength], b_text[kQTextLength], name[kNameLength];
            format_case_text(q_text, sizeof q_text, fds.Q[i]);
            format_case_text(b_text, sizeof b_text, b[l]);
            std::snprintf(name, sizeof name, "verify_damage_Q%s_b%s.txt", q_text, b_text);
            forcepsd::VerifyCase c;
            c.q = fds.Q[i];
            c.b = b[l];
            // NaN marks "no ratio yet" and remains if the input does no damage at any tested
            // frequency.
            c.smallest_ratio = NAN;
            c.at_fn = NAN;
            ResultFile file;
            // If the file cannot be created, the loop still runs, because the smallest ratio is
            // needed for the result.
            const bool open = fds.create_result(file, name, forcepsd::Report::warning);
            for (std::size_t k = 0; k < fn.size(); ++k) {
                const double synthesized = damage[k * b.size() + l] * to_test;
                const double input = fds.input_damage[fds.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k))];
                const double ratio = input > 0.0 ? synthesized / input : 0.0;
                if (open) file.print(" %14.7e \t %14.7e \t %14.7e \t %14.7e\n", fn[k], synthesized, input, ratio);
                // Written as a negated >= so that the first ratio replaces the initial NaN, which
                // a plain < would never do. Equal ratios keep the earlier frequency.
                if (input > 0.0 && !(ratio >= c.smallest_ratio)) {
                    c.smallest_ratio = ratio;
                    c.at_fn = fn[k];
                }
            }
            if (open) fds.finish_result(file, forcepsd::Report::warning);
            out.verify.push_back(c);
        }
    }
    out.verified = true;
}

}  // namespace

namespace forcepsd {

// Builds the history as a sum of cosines, one per FFT bin, with amplitudes from the PSD and phases
// from the seed. The arguments are checked before the arrays are sized from them.
std::vector<double> synthesize(const std::vector<double>& freq, const std::vector<double>& psd, double sample_rate,
                               double seconds, unsigned long seed, Interpolation form,
                               const std::vector<double>& band_end) {
    if (!random_phase_available()) {
        bad("synthesize", "this build has no synthesis: it needs kissfft (apt-get install libkissfft-dev, then build again)");
    }
    const std::string problem = table_problem(form, freq, psd, band_end);
    if (!problem.empty()) bad("psd", problem);
    if (!std::isfinite(sample_rate) || !(sample_rate > 0.0)) bad("sample_rate", "must be finite and above 0, not " + shown(sample_rate));
    if (!std::isfinite(seconds) || !(seconds > 0.0)) bad("seconds", "must be finite and above 0, not " + shown(seconds));
    const double last = form == Interpolation::bands ? band_end.back() : freq.back();
    if (sample_rate < 2.0 * last) {
        bad("sample_rate", shown(sample_rate) + " samples/s is below twice the PSD's last frequency (2 x " + shown(last) +
                               " Hz)");
    }
    const double wanted = std::round(sample_rate * seconds);
    // The negated test also refuses NaN, and the upper limit stops an infinite product before the
    // conversion to an integer.
    if (!(wanted >= 4.0) || wanted > 4.0e9) bad("seconds", "must give 4 to 4e9 samples, not " + shown(wanted));
    const std::size_t samples = static_cast<std::size_t>(wanted);
    const std::size_t n = fft_length_at_least(samples);
    const std::size_t half = n / 2;
    // The bin spacing follows the FFT length, not the samples asked for: 1000 samples/s with n =
    // 2000 gives 0.5 Hz.
    const double df = sample_rate / static_cast<double>(n);
    const GivenSpectrum spectrum = spectrum_of_table(form, freq, psd, band_end);
    std::vector<double> amplitude(half + 1, 0.0), phase(half + 1, 0.0);
    std::mt19937_64 engine(seed);
    std::size_t segment = 0;
    // Bins 0 and half keep amplitude zero, so there is no constant term and none at the Nyquist
    // frequency. A phase is drawn even where the level is zero, which ties the phase of bin k to
    // the seed and k alone, whatever the PSD's shape.
    for (std::size_t k = 1; k < half; ++k) {
        const double level = level_at(spectrum, static_cast<double>(k) * df, segment);
        // A cosine of amplitude A has mean square A^2 / 2, which must equal level * df. Level 0.5
        // with df 0.25 gives A = 0.5 and mean square 0.125.
        amplitude[k] = std::sqrt(2.0 * level * df);
        phase[k] = phase_of(engine);
    }
    std::vector<double> x(n);
    random_phase_history(amplitude.data(), phase.data(), n, x.data());
    // The FFT length may exceed the request, so the surplus tail is dropped.
    x.resize(samples);
    return x;
}

}  // namespace forcepsd

namespace analysis {

double last_frequency(const PsdTable& psd) {
    if (psd.form == forcepsd::Interpolation::bands) return psd.band_end.empty() ? 0.0 : psd.band_end.back();
    return psd.freq.empty() ? 0.0 : psd.freq.back();
}

double synthesis_rate(const forcepsd::Settings& settings, double last_frequency, double input_rate) {
    // What the build lacks ends the run before the search, not after it.
    if (settings.synthesize && !random_phase_available()) {
        bad("synthesize (--synthesize)", "this build has no synthesis: it needs kissfft (apt-get install "
                                         "libkissfft-dev, then build again)");
    }
    if (settings.synthesize && !wav_encoder_available()) {
        bad("synthesize (--synthesize)", "this build writes no sound files: it needs libsndfile (apt-get "
                                         "install libsndfile1-dev, then build again)");
    }
    // Zero selects the default: a PSD ending at 2000 Hz gives 5120 samples/s for an input at 4096,
    // but 44100 for an input at 44100. An input rate that is not finite counts as 0.
    if (settings.synthesis_rate == 0.0) {
        return std::ceil(std::max(2.56 * last_frequency, std::isfinite(input_rate) ? input_rate : 0.0));
    }
    if (settings.synthesis_rate < 2.0 * last_frequency) {
        bad("synthesis_rate (--synthesis-rate)", shown(settings.synthesis_rate) +
                                                     " samples/s is below twice the PSD's last frequency (2 x " +
                                                     shown(last_frequency) + " Hz)");
    }
    return settings.synthesis_rate;
}

// The result is filled only once the synthesis has succeeded, so a refused setting leaves it
// untouched. The check works on the doubles in memory, not on the rounded samples of the sound
// file.
void synthesize_and_verify(FDS& fds, const forcepsd::Settings& settings, const PsdTable& psd,
                           forcepsd::Result& result) {
    if (!settings.synthesize) return;
    const double rate = synthesis_rate(settings, last_frequency(psd), fds.sr);
    const double seconds = settings.synthesis_seconds > 0.0 ? settings.synthesis_seconds : settings.duration;
    const unsigned long seed = static_cast<unsigned long>(settings.seed);
    const std::vector<double> x =
        forcepsd::synthesize(psd.freq, psd.value, rate, seconds, seed, psd.form, psd.band_end);
    forcepsd::SynthesisResult& out = result.synthesis;
    out.done = true;
    out.sample_rate = rate;
    // The length after rounding to whole samples: 0.256 s at 100 samples/s becomes 26 samples, or
    // 0.26 s.
    out.seconds = static_cast<double>(x.size()) / rate;
    out.samples = static_cast<long>(x.size());
    out.seed = seed;
    double sum = 0.0;
    for (double v : x) sum += v * v;
    out.rms = std::sqrt(sum / static_cast<double>(x.size()));
    out.psd_rms = psd_table_rms(psd);
    write_wav(fds, x, rate, out.scale);
    if (settings.synthesis_text) write_text(fds, x, rate);
    if (settings.verify) verify(fds, settings, x, rate, seconds, out);
}

}  // namespace analysis
