// sound_encoder.h - a history as the bytes of a mono WAV file of 32-bit
// float samples, through libsndfile (the library the sound readers use), for
// a result file to write.
#ifndef FORCEPSD_SOUND_ENCODER_H
#define FORCEPSD_SOUND_ENCODER_H

#include <cstddef>
#include <string>

// True when the build has libsndfile.
bool wav_encoder_available();

// The WAV file of samples[0..n) (each in [-1, 1], full scale 1) at
// sample_rate samples/s (a whole number as WAV holds it) into `bytes`; false
// with the reason in `problem` when libsndfile is missing or refuses.
bool encode_float_wav(const float* samples, std::size_t n, int sample_rate, std::string& bytes,
                      std::string& problem);

#endif
