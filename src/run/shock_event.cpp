// shock_event.cpp - shock events of a life profile: a classical pulse or a
// measured transient, followed by enough rest for every response of the
// grid to die out, filtered and counted by the input stage like a history
// (its damage and largest response), and its shock response spectra.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fds.h"
#include "result_file.h"
#include "shock_pulse.h"
#include "shock_response.h"

namespace {

// Fewest samples per period of the grid's highest natural frequency that a
// measured shock should have: below it the sampled peak of a sine may fall
// short of the true one by more than 1 - cos(pi / 20) = 1.2 %.
const double kFewestPointsPerPeriod = 20.0;
// Most samples of a shock with its rest (256 MB of float samples).
const double kMostShockSamples = 67108864.0;

}  // namespace

// The transient's samples and step: a classical pulse sampled at
// kPulsePointsPerPeriod points per period of the grid's top (pulse_steps),
// a measured one as it was read.  Then the rest, for the lowest natural
// frequency and the smallest damping ratio of the run
// (shock_rest_samples), as zeros.  Damage and peak come from the input stage
// on the whole of it; the SRS of each damping case from the kernel, whose
// maximax equals that peak.
void FDS::shock_event_damage(const MissionEvent& event, std::vector<double>& damage, std::vector<double>& peak) {
    const forcepsd::Event& spec = event.spec;
    std::vector<float> history;
    double step = 0.0;
    if (spec.file.empty()) {
        ShockPulse pulse;
        pulse_shape_of_name(spec.shape, pulse.shape);
        pulse.amplitude = spec.amplitude;
        pulse.duration = spec.duration;
        pulse.rise = spec.rise;
        pulse.fall = spec.fall;
        const std::size_t steps = pulse_steps(spec.duration, fn.back());
        for (double value : pulse_samples(pulse, steps)) history.push_back(static_cast<float>(value));
        step = spec.duration / static_cast<double>(steps);
    } else {
        history = event.force;
        step = event.time_step;
        const double points = 1.0 / (step * fn.back());
        if (points < kFewestPointsPerPeriod) {
            say(forcepsd::Report::warning,
                "forcepsd: warning: %s: %.3g samples per period at %.4g Hz (fewer than 20); its SRS and "
                "damage there may miss up to %.2g %% of the peaks\n",
                spec.label.c_str(), points, fn.back(), 100.0 * (1.0 - std::cos(3.141592653589793 / points)));
        }
    }
    const std::size_t samples = history.size();
    const double smallest_zeta = *std::min_element(damp.begin(), damp.end());
    const double rest_seconds = shock_rest_seconds(fn.front(), smallest_zeta);
    if (!(static_cast<double>(samples) + rest_seconds / step <= kMostShockSamples)) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "%s: the shock and the %.4g sec of rest its %.4g Hz response needs at Q = %g take more than "
                      "%.0f samples of %.3g sec; raise fmin or lower fmax",
                      spec.label.c_str(), rest_seconds, fn.front(), 0.5 / smallest_zeta, kMostShockSamples, step);
        fail(forcepsd::ErrorKind::input, text, std::string("\n Error: ") + text + ". \n");
    }
    const std::size_t rest = shock_rest_samples(fn.front(), smallest_zeta, step);
    const std::vector<double> y(history.begin(), history.end());
    history.resize(samples + rest, 0.0f);
    history_damage(history.data(), history.size(), step, damage, peak);
    std::vector<float>().swap(history);

    const std::size_t ngrid = fn.size();
    for (std::size_t i = 0; i < damp.size(); ++i) {
        forcepsd::ShockSpectrumResult srs;
        srs.event = spec.label;
        srs.q = Q[i];
        srs.time_step = step;
        srs.rest = static_cast<double>(rest) * step;
        for (auto* part : {&srs.primary_max, &srs.primary_min, &srs.residual_max, &srs.residual_min, &srs.maximax}) {
            part->assign(ngrid, 0.0);
        }
        shock_response_spectrum(y.data(), samples, rest, step, fn.data(), ngrid, damp[i], response_metric,
                                srs.primary_max.data(), srs.primary_min.data(), srs.residual_max.data(),
                                srs.residual_min.data());
        shock_maximax(srs.primary_max.data(), srs.primary_min.data(), srs.residual_max.data(),
                      srs.residual_min.data(), ngrid, srs.maximax.data());
        shock_spectra.push_back(srs);
    }
}

// srs_Q<Q text>.txt per damping case, one line per grid point: natural
// frequency (Hz), then over every shock event of the life the largest
// primary positive, the smallest primary negative, the largest residual
// positive, the smallest residual negative response and the largest maximax,
// each " %14.7e" as in the damage files.  Nothing when the life has no shock.
void FDS::write_shock_spectra() {
    if (shock_spectra.empty()) return;
    const std::size_t ngrid = fn.size();
    for (std::size_t i = 0; i < damp.size(); ++i) {
        char q_text[kQTextLength];
        format_case_text(q_text, sizeof q_text, Q[i]);
        char name[kNameLength];
        std::snprintf(name, sizeof name, "srs_Q%s.txt", q_text);
        ResultFile file;
        if (!create_result(file, name, forcepsd::Report::warning)) continue;
        for (std::size_t k = 0; k < ngrid; ++k) {
            double pmax = 0.0, pmin = 0.0, rmax = 0.0, rmin = 0.0, mm = 0.0;
            for (std::size_t s = i; s < shock_spectra.size(); s += damp.size()) {
                const forcepsd::ShockSpectrumResult& srs = shock_spectra[s];
                pmax = std::max(pmax, srs.primary_max[k]);
                pmin = std::min(pmin, srs.primary_min[k]);
                rmax = std::max(rmax, srs.residual_max[k]);
                rmin = std::min(rmin, srs.residual_min[k]);
                mm = std::max(mm, srs.maximax[k]);
            }
            file.print(" %14.7e \t %14.7e \t %14.7e \t %14.7e \t %14.7e \t %14.7e\n", fn[k], pmax, pmin, rmax, rmin,
                       mm);
        }
        finish_result(file, forcepsd::Report::warning);
    }
}
