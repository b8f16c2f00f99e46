// sound_file.cpp - force channels from sound files through libsndfile.
#include "sound_file.h"

#include <cstring>
#include <string>

#include "forcepsd.h"
#include "input_copy.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw forcepsd::RunError(forcepsd::ErrorKind::input, message);
}

bool has_at(const char* head, std::size_t n, std::size_t offset, const char* text, std::size_t length) {
    return n >= offset + length && std::memcmp(head + offset, text, length) == 0;
}

bool has_at(const char* head, std::size_t n, std::size_t offset, const char* text) {
    return has_at(head, n, offset, text, std::strlen(text));
}

// Sony Wave64 starts with the GUID of its "riff" chunk.
const char kWave64Riff[16] = {'r', 'i', 'f', 'f', '\x2e', '\x91', '\xcf', '\x11',
                              '\xa5', '\xd6', '\x28', '\xdb', '\x04', '\xc1', '\x00', '\x00'};

}  // namespace

bool looks_like_sound_file(const char* head, std::size_t n) {
    const bool riff_wave = (has_at(head, n, 0, "RIFF") || has_at(head, n, 0, "RIFX") ||
                            has_at(head, n, 0, "RF64")) &&
                           has_at(head, n, 8, "WAVE");
    const bool aiff = has_at(head, n, 0, "FORM") &&
                      (has_at(head, n, 8, "AIFF") || has_at(head, n, 8, "AIFC"));
    return riff_wave || aiff || has_at(head, n, 0, kWave64Riff, sizeof kWave64Riff) ||
           has_at(head, n, 0, "fLaC") || has_at(head, n, 0, "OggS") ||
           has_at(head, n, 0, ".snd") || has_at(head, n, 0, "dns.") || has_at(head, n, 0, "caff");
}

std::string sound_file_unsupported_message(const std::string& path) {
    return path +
           " is a sound file, but this build reads none: it needs libsndfile "
           "(apt-get install libsndfile1-dev, then build again)";
}

#ifndef FORCEPSD_WITH_SNDFILE

ChannelList sound_file_channels(const std::string& path) {
    fail(sound_file_unsupported_message(path));
}

MeasuredChannel read_sound_file(const std::string& path, const ChannelRequest&) {
    fail(sound_file_unsupported_message(path));
}

#else

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Frames read per call: the block buffer holds kBlockFrames x channels samples.
const sf_count_t kBlockFrames = 4096;

// A header may announce more frames than any file of its size could hold;
// memory is reserved for at most this many frames per byte of file (far
// above any codec's ratio) and grows beyond it only as samples arrive.
const std::uint64_t kMaxFramesPerByte = 4096;

struct SoundCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundCloser>;
using PlainFile = std::unique_ptr<std::FILE, FileCloser>;

struct OpenSound {
    SoundFile file;
    SF_INFO info{};
};

OpenSound open_sound(const std::string& path) {
    OpenSound sound;
    sound.file.reset(sf_open(path_to_read(path).c_str(), SFM_READ, &sound.info));
    if (!sound.file) fail(path + ": sndfile: " + sf_strerror(nullptr));
    if (sound.info.channels < 1 || sound.info.samplerate < 1) {
        fail(path + ": sndfile: " + std::to_string(sound.info.channels) + " channels at " +
             std::to_string(sound.info.samplerate) + " samples/s");
    }
    return sound;
}

// The container's short name for the report; libsndfile's own name for the
// rarer ones.
std::string format_name(SNDFILE* file, int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_OGG:
            switch (format & SF_FORMAT_SUBMASK) {
                case SF_FORMAT_VORBIS: return "Ogg Vorbis";
                case SF_FORMAT_OPUS: return "Ogg Opus";
                case SF_FORMAT_FLAC: return "Ogg FLAC";
                default: return "Ogg";
            }
        default: break;
    }
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "sound file";
}

ChannelList channel_list(const OpenSound& sound) {
    ChannelList list;
    list.format = format_name(sound.file.get(), sound.info.format);
    for (int c = 1; c <= sound.info.channels; ++c) list.names.push_back("channel " + std::to_string(c));
    return list;
}

// The channel asked for, from 1; "" is channel 1.
int channel_number(const std::string& path, const std::string& text, int channels) {
    if (text.empty()) return 1;
    const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    const long number = digits && text.size() <= 9 ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (number < 1 || number > channels) {
        fail(path + ": no channel " + text + "; channels: 1" +
             (channels > 1 ? " to " + std::to_string(channels) : ""));
    }
    return static_cast<int>(number);
}

// ---- Frames a WAV header announces -------------------------------------------

// libsndfile opens a WAV file cut short without complaint and counts the
// frames the file still holds, so the size of the "data" chunk is read here.
// RIFF and RF64 store sizes little-endian, RIFX big-endian; RF64 gives the
// real data size in its "ds64" chunk when the 32-bit field holds 0xFFFFFFFF.
const std::uint32_t kUnknownSize = 0xFFFFFFFFu;

std::uint64_t read_uint(const unsigned char* bytes, int count, bool big_endian) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int at = big_endian ? i : count - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

// Bytes of one sample of a linear or companded encoding; 0 for the block
// codecs (ADPCM, GSM, ...), whose data size does not count frames directly.
int bytes_per_sample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

struct WavDataChunk {
    bool found = false;
    std::uint64_t bytes = 0;      // the data chunk's announced size
    std::uint64_t block_align = 0;  // bytes per frame, from "fmt "
};

WavDataChunk find_wav_data_chunk(std::FILE* file) {
    WavDataChunk chunk;
    unsigned char riff[12];
    if (std::fread(riff, 1, sizeof riff, file) != sizeof riff) return chunk;
    const bool big_endian = std::memcmp(riff, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(riff, "RF64", 4) == 0;
    if (!(big_endian || rf64 || std::memcmp(riff, "RIFF", 4) == 0) || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return chunk;
    }
    std::uint64_t ds64_data_bytes = 0;
    unsigned char header[8];
    while (std::fread(header, 1, sizeof header, file) == sizeof header) {
        const std::uint64_t size = read_uint(header + 4, 4, big_endian);
        unsigned char body[28];
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof body));
        if (std::memcmp(header, "data", 4) == 0) {
            chunk.found = true;
            chunk.bytes = rf64 && size == kUnknownSize ? ds64_data_bytes : size;
            return chunk;
        }
        if (std::fread(body, 1, wanted, file) != wanted) return chunk;
        if (std::memcmp(header, "ds64", 4) == 0 && wanted >= 16) {
            ds64_data_bytes = read_uint(body + 8, 8, false);
        } else if (std::memcmp(header, "fmt ", 4) == 0 && wanted >= 14) {
            chunk.block_align = read_uint(body + 12, 2, big_endian);
        }
        // Chunks are padded to an even size.
        const std::uint64_t rest = size - wanted + (size & 1);
        if (fseeko(file, static_cast<off_t>(rest), SEEK_CUR) != 0) return chunk;
    }
    return chunk;
}

// Frames the header promises: the WAV family's data chunk where its frames
// have a fixed size, else libsndfile's count; -1 when nothing says.  A
// streamed WAV leaves its data size 0 or 0xFFFFFFFF: unknown.
sf_count_t announced_frames(const std::string& path, const SF_INFO& info) {
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(bytes_per_sample(info.format)) * info.channels;
    PlainFile plain(std::fopen(path_to_read(path).c_str(), "rb"));
    if (plain && frame_bytes > 0) {
        const WavDataChunk data = find_wav_data_chunk(plain.get());
        if (data.found && data.block_align == frame_bytes) {
            if (data.bytes == 0 || data.bytes == kUnknownSize) return -1;
            return static_cast<sf_count_t>(data.bytes / frame_bytes);
        }
    }
    return info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
}

// ---- Reading ----------------------------------------------------------------

std::uint64_t file_bytes(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

void reserve_for(std::vector<double>& force, const std::string& path, sf_count_t frames) {
    if (frames <= 0) return;
    const std::uint64_t ceiling = file_bytes(path) * kMaxFramesPerByte;
    force.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), ceiling)));
}

// Appends channel `channel` (from 0) of `frames` interleaved frames;
// `first_frame` (from 0) numbers them for messages.
void append_channel(const std::string& path, const double* block, sf_count_t frames, int channels,
                    int channel, sf_count_t first_frame, std::vector<double>& force) {
    for (sf_count_t f = 0; f < frames; ++f) {
        const double sample = block[f * channels + channel];
        if (!std::isfinite(sample)) {
            fail(path + ", channel " + std::to_string(channel + 1) + ", frame " +
                 std::to_string(first_frame + f + 1) + ": not a finite number");
        }
        force.push_back(sample);
    }
}

}  // namespace

ChannelList sound_file_channels(const std::string& path) {
    return channel_list(open_sound(path));
}

MeasuredChannel read_sound_file(const std::string& path, const ChannelRequest& request) {
    OpenSound sound = open_sound(path);
    const int channels = sound.info.channels;
    const int number = channel_number(path, request.channel, channels);
    const sf_count_t announced = announced_frames(path, sound.info);

    MeasuredChannel channel;
    channel.format = format_name(sound.file.get(), sound.info.format);
    channel.name = "channel " + std::to_string(number);
    channel.channels_found = static_cast<std::size_t>(channels);
    channel.time_step = 1.0 / sound.info.samplerate;
    channel.t_first = 0.0;
    channel.full_scale_fractions = true;
    reserve_for(channel.force, path, sound.info.frames);

    // Integer encodings as fractions of full scale (libsndfile's default,
    // made explicit): 16-bit k reads as k / 32768.
    sf_command(sound.file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> block(static_cast<std::size_t>(kBlockFrames) * channels);
    sf_count_t frames_read = 0;
    sf_count_t got = 0;
    while ((got = sf_readf_double(sound.file.get(), block.data(), kBlockFrames)) > 0) {
        append_channel(path, block.data(), got, channels, number - 1, frames_read,
                       channel.force);
        frames_read += got;
    }
    if (announced >= 0 && frames_read < announced) {
        fail(path + ": truncated: the header announces " + std::to_string(announced) +
             " frames, the file holds " + std::to_string(frames_read));
    }
    if (sf_error(sound.file.get()) != SF_ERR_NO_ERROR) {
        fail(path + ": sndfile: " + sf_strerror(sound.file.get()));
    }
    return channel;
}

#endif
