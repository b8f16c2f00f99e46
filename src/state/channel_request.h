// channel_request.h - which channel of a measured data file a run reads: the
// run's state holds it, the readers (measured_data.h) take it.
#ifndef FORCEPSD_CHANNEL_REQUEST_H
#define FORCEPSD_CHANNEL_REQUEST_H

#include <string>

// Which channel to read, as the options and the job file give it.
struct ChannelRequest {
    std::string channel;              // name or 1-based number; "" = the first force
                                      // channel (the second column of a text file,
                                      // the first variable, record or sound channel)
    std::string time_column;          // text: name or number of the time column ("" =
                                      // the first, "none" = no time column);
                                      // MATLAB: the time vector's name ("" = none)
    double sample_rate = 0.0;         // samples/s for data without times; 0 = none
    std::string sample_rate_variable; // MATLAB: scalar variable holding the rate
    double scale = 1.0;               // multiplier on the samples as read, every format
                                      // (a sound file: force units at full scale)
    bool scale_given = false;         // scale was set: no note that a sound file's
                                      // full scale was taken as 1
};

#endif
