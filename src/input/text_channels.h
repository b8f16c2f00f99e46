// text_channels.h - force channels of text exports: CSV, semicolon, tab or
// blank separated columns, with or without a header row naming them.
//
//     Time [s],Fx [N],Fy [N],Fz [N]
//     0.0000,12.5,-3.25,0.5
//     0.0005,12.7,-3.10,0.6
//
// Layout of a file:
//   - Comment lines (first non-blank character '#'), blank lines and lines
//     of delimiters only are skipped wherever they stand.
//   - Header lines come before the first data line.  A data line is one whose
//     non-empty cells all read as numbers; the last header line before it
//     names the columns when it has as many cells as the data lines (under
//     blanks, names holding a blank are set apart by two blanks).  A name
//     is the cell's text, trimmed and without quotes ("Fx [N]"); its unit is a
//     trailing [..] or (..) ("N").  Columns without a header are
//     "column 1", "column 2", ...
//   - The delimiter is taken from the first data line: a tab if it has one,
//     else a semicolon, else a comma, else runs of blanks.  Under a tab or a
//     semicolon a decimal comma ("1,25") reads as a decimal point.  A cell may
//     be quoted with " or '.  Empty cells at the end of a line (a trailing
//     delimiter) are not columns.
//   - Once the data has begun every line that is not a comment or blank must
//     hold numbers in the chosen columns: decimal numbers as strtod reads them
//     under the C locale (1.5E3, .5, 5., -0, +3), finite.  Columns not chosen
//     are not converted.
//
// The readers stream the file in blocks and keep only the chosen columns.
// They throw forcepsd::RunError(ErrorKind::input, message) with a one-line
// message naming the file and, where it applies, the line and column:
//     data.csv, line 12, column 3: "abc" is not a number
// and never print.
#ifndef FORCEPSD_TEXT_CHANNELS_H
#define FORCEPSD_TEXT_CHANNELS_H

#include <string>

#include "measured_data.h"

// The names of the columns of a text file other than the first (the time
// column), in file order; format "text".  Reads the file only up to its first
// data line; throws when it cannot be opened or has no data line.
ChannelList text_channels(const std::string& path);

// True when the last header line before the data names the columns (as many
// cells as the first data line has), so that the file is best read as
// channels.  False, without throwing, for a file that cannot be opened or has
// no data line: the reader then says what is wrong.
bool text_header_names_columns(const std::string& path);

// The channel request.channel names, with its times from request.time_column
// (see ChannelRequest).  Digits are a 1-based column number, whatever the
// header holds; other text is a name, matched exactly after trimming or
// without its unit bracket ("Fx" for "Fx [N]").  The default channel is the
// first column that is not the time column.  With time column "none" the
// samples are spaced by 1 / request.sample_rate from t = 0.  Times must not
// decrease; at least two data lines are needed.
MeasuredChannel read_text_channel(const std::string& path, const ChannelRequest& request);

#endif
