// measured_input.cpp - one channel of a measured data file as the run's
// force history, with the report that names what was read.
#include <string>

#include "fds.h"
#include "measured_data.h"

forcepsd::InputFigures FDS::take_measured_channel(const std::string& path,
                                                  const ChannelRequest& request) {
    // A path longer than the buffer is cut to fit here; figures.file below keeps it whole. The
    // name is set before the read, so it stays set when the read throws.
    std::snprintf(input_filename, sizeof input_filename, "%s", path.c_str());
    MeasuredChannel channel = read_data_channel(path, request);
    const std::string unit = channel.unit.empty() ? "" : " (" + channel.unit + ")";
    say(forcepsd::Report::history,
        "\n %s, %s file: channel \"%s\"%s, %zu samples; %zu force channel%s in the file \n",
        path.c_str(), channel.format.c_str(), channel.name.c_str(), unit.c_str(),
        channel.force.size(), channel.channels_found, channel.channels_found == 1 ? "" : "s");
    // An empty time vector marks even spacing, the only case in which t_first and time_step count.
    if (channel.time.empty()) {
        take_even_history(channel.force.data(), channel.force.size(), channel.t_first,
                          channel.time_step);
    } else {
        take_history(channel.time.data(), channel.force.data(), channel.force.size());
    }
    // Tests scale_given and not the value, so an explicit scale of 1 gives no warning.
    if (channel.full_scale_fractions && !request.scale_given) {
        say(forcepsd::Report::warning,
            "forcepsd: warning: %s: full scale was taken as 1, as no scale was given"
            " (--scale K or key scale: the force at full scale)\n",
            path.c_str());
    }
    forcepsd::InputFigures figures;
    figures.statistics = report_history_statistics();
    figures.scale = request.scale;
    figures.file = path;
    figures.format = channel.format;
    figures.channel = channel.name;
    figures.unit = channel.unit;
    figures.samples = static_cast<long>(channel.force.size());
    // Takes dt from the object once the history is in, since channel.time_step means nothing for a
    // channel with its own times.
    figures.time_step = dt;
    return figures;
}
