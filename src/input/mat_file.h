// mat_file.h - force channels from MATLAB files (v5, v7 and v7.3), read
// through libmatio.
//
// A channel is a real numeric vector (row or column) or one column of a real
// numeric matrix, named "NAME" or "NAME:N" (N from 1).  Integer and single
// classes are converted to double.  The times come from a time vector of the
// same length, from a sample rate given with the request, or from a real
// scalar holding the rate (samples/s).
//
// Only the variables asked for are read; the channel is read straight into
// the result (double classes) or through one buffer of the variable's own
// class, so the memory used is the channel plus at most that buffer.
//
// Built without libmatio (FORCEPSD_WITH_MATIO undefined), looks_like_mat_file
// still recognises the files and the other functions throw the error of
// mat_file_unsupported_message.
#ifndef FORCEPSD_MAT_FILE_H
#define FORCEPSD_MAT_FILE_H

#include <cstddef>
#include <string>

#include "measured_data.h"

// True when head[0..n) (the first n bytes of a file, n up to 512) starts a
// MATLAB file: the 128-byte header of v5/v7 ("MATLAB 5.0 MAT-file") or the
// 512-byte user block of v7.3 ("MATLAB 7.3 MAT-file", then HDF5).  With
// n >= 128 the header's byte-order mark ("IM" or "MI") must be there too.
bool looks_like_mat_file(const char* head, std::size_t n);

// The channels a file offers: its real numeric vectors and matrices (at least
// two elements) by variable name, in file order (a v7.3 file's HDF5 groups
// list them by name); a matrix's columns are read as "NAME:1", "NAME:2", ...
// format: "MATLAB v5", "MATLAB v7" (v5 with compressed variables),
// "MATLAB v7.3" or "MATLAB v4".
ChannelList mat_file_channels(const std::string& path);

// Reads the channel request.channel names ("" = the first vector, or column 1
// of the first matrix, that is not the time vector).  Times: request.
// time_column names a time vector of the same length (s, never decreasing);
// else request.sample_rate (> 0) or the real scalar request.
// sample_rate_variable gives evenly spaced samples from t = 0.  unit is ""
// (MATLAB variables carry none).  Throws forcepsd::RunError(ErrorKind::input)
// with a one-line message that starts with path.
MeasuredChannel read_mat_file(const std::string& path, const ChannelRequest& request);

// The error of a build without libmatio, for path:
// "data.mat is a MATLAB file, but this build reads none: it needs libmatio
// (apt-get install libmatio-dev, then build again)".
std::string mat_file_unsupported_message(const std::string& path);

#endif
