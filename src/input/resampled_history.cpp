// resampled_history.cpp - band-limited oversampling of a history
// (libsamplerate) and the straight-line correction for the response filter.
#include "resampled_history.h"

#include <algorithm>
#include <cstddef>

#include "thread_pool.h"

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

#ifdef FORCEPSD_WITH_SAMPLERATE
namespace {

// The history is resampled in blocks of kBlockSamples input samples, each
// read with kMarginSamples more on either side (where the history has them)
// and kept without them, so that blocks run side by side on the thread pool.
// The best sinc converter's filter reaches about 150 input samples either way
// when it raises the rate, so a block's samples are those of one pass over the
// whole history; the block layout does not depend on the thread count.
const std::size_t kBlockSamples = std::size_t(1) << 16;
const std::size_t kMarginSamples = 1024;

// Block `block` of samples[0..n) into out (sized n factor); "" or the problem.
std::string resample_block(const float* samples, std::size_t n, int factor, std::size_t block,
                           std::vector<float>& scratch, float* out) {
    const std::size_t first = block * kBlockSamples;
    const std::size_t end = std::min(n, first + kBlockSamples);
    const std::size_t read_first = first > kMarginSamples ? first - kMarginSamples : 0;
    const std::size_t read_end = std::min(n, end + kMarginSamples);
    const std::size_t ratio = static_cast<std::size_t>(factor);
    scratch.assign((read_end - read_first) * ratio, 0.0f);
    SRC_DATA data{};
    data.data_in = samples + read_first;
    data.input_frames = static_cast<long>(read_end - read_first);
    data.data_out = scratch.data();
    data.output_frames = static_cast<long>(scratch.size());
    data.src_ratio = static_cast<double>(factor);
    data.end_of_input = 1;
    const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (error != 0) return std::string("cannot resample the history: ") + src_strerror(error);
    // A whole factor gives every sample; any the converter left short stay 0.
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>((first - read_first) * ratio),
              scratch.begin() + static_cast<std::ptrdiff_t>((end - read_first) * ratio),
              out + first * ratio);
    return "";
}

}  // namespace
#endif

std::string oversample_history(const float* samples, std::size_t n, int factor,
                               std::vector<float>& out) {
    if (factor <= 1) {
        out.assign(samples, samples + n);
        return "";
    }
#ifdef FORCEPSD_WITH_SAMPLERATE
    out.assign(n * static_cast<std::size_t>(factor), 0.0f);
    const std::size_t blocks = (n + kBlockSamples - 1) / kBlockSamples;
    std::vector<std::string> problems(blocks);
    ThreadPool& pool = thread_pool();
    std::vector<std::vector<float>> scratch(static_cast<std::size_t>(pool.size()));
    pool.parallel_for(blocks, [&](std::size_t block, int slot) {
        problems[block] = resample_block(samples, n, factor, block, scratch[static_cast<std::size_t>(slot)],
                                         out.data());
    });
    for (const std::string& problem : problems) {
        if (!problem.empty()) return problem;
    }
    straight_line_correction(out.data(), out.size());
    return "";
#else
    (void)samples;
    (void)n;
    out.clear();
    return resampler_missing_text();
#endif
}
