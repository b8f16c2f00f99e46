// resampled_history.cpp - band-limited oversampling of a history
// (libsamplerate) and the straight-line correction for the response filter.
#include "resampled_history.h"

#include <cstdio>

#ifdef FORCEPSD_WITH_SAMPLERATE
#include <samplerate.h>
#endif

bool resampler_available() {
#ifdef FORCEPSD_WITH_SAMPLERATE
    return true;
#else
    return false;
#endif
}

const char* resampler_missing_text() {
    return "this build cannot resample: it needs libsamplerate (apt-get install libsamplerate0-dev, "
           "then build again)";
}

void straight_line_correction(float* x, std::size_t n) {
    const double centre = 37.0 / 30.0;
    const double near = -23.0 / 180.0;
    const double far = 1.0 / 90.0;
    // The two samples before k, as they were before the correction.
    double before2 = 0.0;
    double before1 = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double here = x[k];
        const double after1 = k + 1 < n ? x[k + 1] : 0.0;
        const double after2 = k + 2 < n ? x[k + 2] : 0.0;
        const double y = centre * here + near * (before1 + after1) + far * (before2 + after2);
        x[k] = static_cast<float>(y);
        before2 = before1;
        before1 = here;
    }
}

std::string oversample_history(const float* samples, std::size_t n, int factor,
                               std::vector<float>& out) {
    if (factor <= 1) {
        out.assign(samples, samples + n);
        return "";
    }
#ifdef FORCEPSD_WITH_SAMPLERATE
    const std::size_t frames = n * static_cast<std::size_t>(factor);
    out.assign(frames, 0.0f);
    SRC_DATA data{};
    data.data_in = samples;
    data.input_frames = static_cast<long>(n);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(frames);
    data.src_ratio = static_cast<double>(factor);
    data.end_of_input = 1;
    const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (error != 0) return std::string("cannot resample the history: ") + src_strerror(error);
    // A whole factor gives n factor samples; any the converter left short
    // stay 0, past the history's end.
    straight_line_correction(out.data(), frames);
    return "";
#else
    (void)samples;
    (void)n;
    out.clear();
    return resampler_missing_text();
#endif
}
