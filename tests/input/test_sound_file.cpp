// Tests of the sound-file reader: header recognition, then WAV (32-bit float
// and 16-bit PCM) and FLAC files written here by libsndfile, whole, cut
// short and with samples that are not numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "forcepsd.h"
#include "sound_file.h"

namespace {

// The message of the RunError(input) that body throws ("" and a failure if none).
std::string sound_error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const forcepsd::RunError& error) {
        EXPECT_EQ(error.kind(), forcepsd::ErrorKind::input) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no error";
    return "";
}

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(SoundFileHeader, RecognisesTheContainersLibsndfileReads) {
    const struct {
        std::string head;
        bool is_sound;
    } cases[] = {
        {bytes("RIFF\x24\x00\x00\x00" "WAVEfmt "), true},
        {bytes("RIFX\x00\x00\x00\x24" "WAVEfmt "), true},
        {bytes("RF64\xff\xff\xff\xff" "WAVEds64"), true},
        {bytes("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00"), true},  // Wave64
        {bytes("fLaC\x00\x00\x00\x22"), true},
        {bytes("OggS\x00\x02"), true},
        {bytes("FORM\x00\x00\x10\x00" "AIFFCOMM"), true},
        {bytes("FORM\x00\x00\x10\x00" "AIFCFVER"), true},
        {bytes(".snd\x00\x00\x00\x18"), true},
        {bytes("caff\x00\x01\x00\x00"), true},
        {bytes("RIFF\x24\x00\x00\x00" "AVI LIST"), false},  // RIFF, but a video
        {bytes("RIFF\x24\x00"), false},                       // too short to tell
        {bytes("FORM\x00\x00\x10\x00" "ILBM"), false},
        {"Time (s), Force (N)\n", false},
        {"MATLAB 5.0 MAT-file", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_sound_file(c.head.data(), c.head.size()), c.is_sound) << c.head;
    }
}

TEST(SoundFileHeader, BuildWithoutLibsndfileNamesThePackage) {
    EXPECT_EQ(sound_file_unsupported_message("take.wav"),
              "take.wav is a sound file, but this build reads none: it needs libsndfile "
              "(apt-get install libsndfile1-dev, then build again)");
}

#ifndef FORCEPSD_WITH_SNDFILE
TEST(SoundFileHeader, BuildWithoutLibsndfileRefusesEveryFile) {
    EXPECT_EQ(sound_error_of([] { sound_file_channels("take.wav"); }),
              sound_file_unsupported_message("take.wav"));
    EXPECT_EQ(sound_error_of([] { read_sound_file("take.wav", ChannelRequest{}); }),
              sound_file_unsupported_message("take.wav"));
}
#endif

}  // namespace

#ifdef FORCEPSD_WITH_SNDFILE

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SoundTempFolder {
public:
    SoundTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "forcepsd_sound_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~SoundTempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// More frames than one read block (4096), and not a multiple of it.
const int kFrames = 10000;
const int kChannels = 3;
const int kRate = 2048;

// Sample f of channel c (from 0): k / 32768 with |k| < 32768, exact in 16-bit
// PCM, FLAC and float alike; each channel its own pattern.
double sample_of(int f, int c) {
    const int k = ((f * (c + 3) * 37) % 65535) - 32767;
    return k / 32768.0;
}

std::vector<double> channel_samples(int c, double scale) {
    std::vector<double> samples(kFrames);
    for (int f = 0; f < kFrames; ++f) samples[f] = sample_of(f, c) * scale;
    return samples;
}

void write_sound(const std::string& path, int format, const std::vector<double>& interleaved, int channels) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const int encoding = format & SF_FORMAT_SUBMASK;
    if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
        EXPECT_EQ(sf_writef_double(file, interleaved.data(), frames), frames);
    } else {
        // libsndfile writes normalised doubles to integers scaled by 32767
        // but reads them back divided by 32768; the counts k themselves are
        // written instead, so that k / 32768 comes back exactly.
        std::vector<double> counts(interleaved.size());
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = interleaved[i] * 32768.0;
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        EXPECT_EQ(sf_writef_double(file, counts.data(), frames), frames);
    }
    sf_close(file);
}

std::vector<double> interleaved_samples() {
    std::vector<double> samples;
    for (int f = 0; f < kFrames; ++f) {
        for (int c = 0; c < kChannels; ++c) samples.push_back(sample_of(f, c));
    }
    return samples;
}

struct SoundFormat {
    const char* file;
    int sf_format;
    const char* format;  // as the reader reports it
};

const SoundFormat kSoundFormats[] = {
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV"},
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV"},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC"},
};

ChannelRequest channel_request(const std::string& channel, double scale = 1.0) {
    ChannelRequest request;
    request.channel = channel;
    request.scale = scale;
    return request;
}

TEST(SoundFileRead, ReadsEachChannelScaledAtTheFileRate) {
    SoundTempFolder folder;
    for (const SoundFormat& format : kSoundFormats) {
        const std::string path = folder.file(format.file);
        write_sound(path, format.sf_format, interleaved_samples(), kChannels);

        const ChannelList list = sound_file_channels(path);
        EXPECT_EQ(list.format, format.format);
        EXPECT_EQ(list.names, (std::vector<std::string>{"channel 1", "channel 2", "channel 3"}));
        char head[64] = {};
        std::ifstream(path, std::ios::binary).read(head, sizeof head);
        EXPECT_TRUE(looks_like_sound_file(head, sizeof head)) << format.file;

        for (int c = 1; c <= kChannels; ++c) {
            // Through the reader of any format, which applies the scale.
            const MeasuredChannel channel = read_data_channel(path, channel_request(std::to_string(c), 250.0));
            EXPECT_EQ(channel.format, format.format);
            EXPECT_EQ(channel.name, "channel " + std::to_string(c));
            EXPECT_EQ(channel.unit, "");
            EXPECT_EQ(channel.channels_found, std::size_t(kChannels));
            EXPECT_EQ(channel.force, channel_samples(c - 1, 250.0)) << format.file << " channel " << c;
            EXPECT_TRUE(channel.time.empty());
            EXPECT_EQ(channel.time_step, 1.0 / kRate);
            EXPECT_EQ(channel.t_first, 0.0);
            EXPECT_TRUE(channel.full_scale_fractions);
        }
        EXPECT_EQ(read_sound_file(path, channel_request("", 250.0)).force, channel_samples(0, 1.0))
            << format.file << ": the sound reader itself leaves fractions of full scale";
    }
}

TEST(SoundFileRead, RefusesMissingChannelsAndUnreadableFiles) {
    SoundTempFolder folder;
    const std::string path = folder.file("take.wav");
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, interleaved_samples(), kChannels);
    const std::string mono = folder.file("mono.wav");
    write_sound(mono, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channel_samples(0, 1.0), 1);
    const std::string text = folder.file("history.wav");
    std::ofstream(text) << "Time (s), Force (N)\n0, 1\n";
    const std::string missing = folder.file("missing.wav");
    const struct {
        const std::string& path;
        const char* channel;
        std::string message;   // after the path
    } cases[] = {
        {path, "4", ": no channel 4; channels: 1 to 3"},
        {path, "0", ": no channel 0; channels: 1 to 3"},
        {path, "x", ": no channel x; channels: 1 to 3"},
        {path, "-1", ": no channel -1; channels: 1 to 3"},
        {path, "99999999999", ": no channel 99999999999; channels: 1 to 3"},
        {mono, "2", ": no channel 2; channels: 1"},
        {text, "1", ": sndfile: Format not recognised."},
        {missing, "1", ": sndfile: System error : No such file or directory."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sound_error_of([&] { read_sound_file(c.path, channel_request(c.channel)); }),
                  c.path + c.message)
            << c.channel;
    }
    EXPECT_EQ(sound_error_of([&] { sound_file_channels(missing); }),
              missing + ": sndfile: System error : No such file or directory.");
}

// libsndfile reads a WAV or RF64 file cut short as a shorter one; the
// header's data chunk (RF64: its ds64 chunk) tells.  A FLAC file knows its
// length from its stream header, and its decoder stops where the cut is.
TEST(SoundFileRead, TruncatedFilesAreRefused) {
    SoundTempFolder folder;
    const int frame_bytes = 2 * kChannels;  // 16-bit PCM
    const struct {
        const char* file;
        int sf_format;
        bool frames_held_known;  // whole frames before the cut, exactly
    } cases[] = {
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"take.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true},
        {"take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    };
    for (const auto& c : cases) {
        const std::string whole = folder.file(c.file);
        const std::string cut = folder.file(std::string("cut_") + c.file);
        write_sound(whole, c.sf_format, interleaved_samples(), kChannels);
        fs::copy_file(whole, cut);
        const std::uintmax_t size = fs::file_size(whole);
        if (c.frames_held_known) {
            // The samples end the file: keep 3000 whole frames and half of one more.
            const std::uintmax_t data_start = size - std::uintmax_t(kFrames) * frame_bytes;
            fs::resize_file(cut, data_start + 3000 * frame_bytes + frame_bytes / 2);
        } else {
            fs::resize_file(cut, size / 2);
        }
        const std::string message = sound_error_of([&] { read_sound_file(cut, channel_request("2")); });
        const std::string expected = cut + ": truncated: the header announces 10000 frames, the file holds ";
        if (c.frames_held_known) {
            EXPECT_EQ(message, expected + "3000");
        } else {
            EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
        }
    }
}

TEST(SoundFileRead, NonFiniteSamplesOfAFloatFileAreRefused) {
    SoundTempFolder folder;
    const std::string path = folder.file("take.wav");
    std::vector<double> samples = interleaved_samples();
    samples[5000 * kChannels + 1] = std::numeric_limits<double>::quiet_NaN();   // frame 5001, channel 2
    samples[6000 * kChannels + 2] = std::numeric_limits<double>::infinity();    // frame 6001, channel 3
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples, kChannels);

    EXPECT_EQ(sound_error_of([&] { read_sound_file(path, channel_request("2")); }),
              path + ", channel 2, frame 5001: not a finite number");
    EXPECT_EQ(sound_error_of([&] { read_sound_file(path, channel_request("3")); }),
              path + ", channel 3, frame 6001: not a finite number");
    // Channel 1 is clean.
    EXPECT_EQ(read_sound_file(path, channel_request("1")).force, channel_samples(0, 1.0));
}

}  // namespace

#endif  // FORCEPSD_WITH_SNDFILE
