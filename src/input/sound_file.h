// sound_file.h - force channels from sound files (WAV, RF64, W64, FLAC, Ogg,
// AIFF, AU, CAF), read through libsndfile.
//
// A sound file holds evenly spaced samples of one or more channels, as
// fractions of full scale: 16-bit PCM sample k is k / 32768, float files hold
// their values as written.  A channel is read as those fractions, from t = 0
// at the file's sample rate (read_data_channel then multiplies them by the
// scale: the force at full scale).
//
// The file is read in blocks of frames and only the chosen channel is kept,
// so the memory used is the channel plus one block.
//
// Built without libsndfile (FORCEPSD_WITH_SNDFILE undefined),
// looks_like_sound_file still recognises the files and the other functions
// throw the error of sound_file_unsupported_message.
#ifndef FORCEPSD_SOUND_FILE_H
#define FORCEPSD_SOUND_FILE_H

#include <cstddef>
#include <string>

#include "measured_data.h"

// True when head[0..n) (the first n bytes of a file) starts a sound file:
// RIFF/RIFX/RF64 with WAVE, Sony Wave64, fLaC, OggS, FORM with AIFF/AIFC,
// Sun/NeXT ".snd" (either byte order) or CAF ("caff").
bool looks_like_sound_file(const char* head, std::size_t n);

// "channel 1", "channel 2", ... one per channel; format "WAV", "FLAC", ...
ChannelList sound_file_channels(const std::string& path);

// Reads channel request.channel ("N" from 1; "" = channel 1) as fractions of
// full scale (full_scale_fractions set); unit "", name "channel N", time_step
// = 1 / sample rate, t_first = 0.  A file shorter than its header announces is an error, as is
// a sample that is not a finite number.  Throws forcepsd::RunError(
// ErrorKind::input) with a one-line message that starts with path.
MeasuredChannel read_sound_file(const std::string& path, const ChannelRequest& request);

// The error of a build without libsndfile, for path: "take.wav is a sound
// file, but this build reads none: it needs libsndfile (apt-get install
// libsndfile1-dev, then build again)".
std::string sound_file_unsupported_message(const std::string& path);

#endif
