// universal_file.h - force channels of universal files: the function records
// (dataset 58) of a test-data file, in ASCII or in the binary form "58b".
//
// A universal file is a chain of datasets, each between two lines "    -1",
// each opened by a line with its dataset number.  A dataset 58 holds one
// function: 11 header lines (ID lines 1 to 5, the DOF identification, the
// data form, the abscissa, ordinate, denominator and z-axis characteristics)
// and its values, as fixed-width text or, in a 58b dataset, as raw IEEE
// numbers of either byte order.  Other datasets (units, headers, geometry)
// are skipped.  Only time responses with evenly spaced, real ordinates make a
// force channel; the others are listed but refused when read.
#ifndef FORCEPSD_UNIVERSAL_FILE_H
#define FORCEPSD_UNIVERSAL_FILE_H

#include <cstddef>
#include <string>

#include "measured_data.h"

// True when the first bytes of a file (head[0..n), n up to 512) are a
// universal file: after blanks and line ends, a line "-1", then a dataset
// number line, and a dataset 58 (or 58b) among the datasets those bytes show
// (or the bytes end before any dataset other than 58 is over).
bool looks_like_universal_file(const char* head, std::size_t n);

// The dataset-58 records of the file in file order, named by their ID line 1
// (trimmed) or "record N" when it is blank or "NONE".  format is "universal
// file 58" or "universal file 58b" after the first record.  Throws
// RunError(input) when the file cannot be read or holds no such record.
ChannelList universal_file_channels(const std::string& path);

// The record request.channel names: its 1-based number among the dataset-58
// records, its listed name, or the exact (trimmed) text of its ID line 1 or
// ID line 4; "" is the first record.  The samples are the ordinates as
// doubles, evenly spaced by the abscissa increment (s) from the abscissa
// minimum; unit is the ordinate's units label ("" when blank or "NONE").
// Throws RunError(input) with one line naming the file and the record.
MeasuredChannel read_universal_file(const std::string& path, const ChannelRequest& request);

#endif
