// measured_data.h - force channels of measured data files: text exports
// with named columns, MATLAB files, universal files (type 58) and sound
// files, each read into one plain channel of samples.
//
// Every reader fills a MeasuredChannel for the channel a ChannelRequest
// names and throws forcepsd::RunError(ErrorKind::input, message) on a file
// it cannot use; the message is one line that names the file and, where it
// applies, the line, column, variable or record ("data.csv, line 12, column
// 3: \"abc\" is not a number").  A reader never prints.
#ifndef FORCEPSD_MEASURED_DATA_H
#define FORCEPSD_MEASURED_DATA_H

#include <cstddef>
#include <string>
#include <vector>

#include "channel_request.h"

// One channel as read.  Either time holds one time (s) per sample, ascending,
// or it is empty and the samples are evenly spaced by time_step from t_first.
struct MeasuredChannel {
    std::string format;               // "text", "MATLAB v5", "MATLAB v7.3",
                                      // "universal file 58", "universal file 58b",
                                      // "WAV", "FLAC", ... for the report
    std::string name;                 // the channel's name (column header, variable,
                                      // ID line, "channel 2")
    std::string unit;                 // its unit where the file gives one, else ""
    std::size_t channels_found = 0;   // force channels the file holds
    std::vector<double> force;        // samples as read times request.scale
    bool full_scale_fractions = false;  // a sound file's samples: fractions of full scale
    std::vector<double> time;         // s, one per sample; empty when evenly spaced
    double time_step = 0.0;           // s, when evenly spaced
    double t_first = 0.0;             // s, time of the first sample when evenly spaced
};

// The names of the force channels a file holds, in file order.
struct ChannelList {
    std::string format;
    std::vector<std::string> names;
};

// ---- Any format ------------------------------------------------------------

// What a file is, known by its first bytes, never by its name.
enum class DataFormat { text, mat, universal, sound };

// Reads the first bytes of `path`; throws RunError(input) when it does not open.
DataFormat data_format_of(const std::string& path);

// The force channels of a file of any format.
ChannelList data_channels(const std::string& path, const ChannelRequest& request);

// One channel of a file of any format, its samples times request.scale.
MeasuredChannel read_data_channel(const std::string& path, const ChannelRequest& request);

// The channels a channel text names: "all" (every channel of the file), a
// comma-separated list ("Fx,Fy,Fz"), or one name or number.
std::vector<std::string> channels_named(const std::string& path, const ChannelRequest& request,
                                        const std::string& text);

// What is wrong with a channel text as a list: an empty item ("2,,2") or a
// channel named twice ("must not name channel \"2\" twice (\"2,2\")"); ""
// for a sound list, one name, or "all".
std::string channel_list_problem(const std::string& text);

// A channel name made safe as a folder name: letters, digits, '-', '_' and
// '.' kept, every other character '_'; never empty, ".", or "..".
std::string folder_name_of(const std::string& channel);

#endif
