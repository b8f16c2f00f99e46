// sound_encoder.cpp - a float WAV file in memory through libsndfile's
// virtual input/output.
#include "sound_encoder.h"

#include <cstring>

#ifdef FORCEPSD_WITH_SNDFILE
#include <sndfile.h>
#endif

#ifdef FORCEPSD_WITH_SNDFILE

namespace {

// The file's bytes and the position libsndfile reads and writes at.
struct MemoryFile {
    // Borrowed from the caller of encode_float_wav; the callbacks resize it as the file grows.
    std::string* bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }

// Any whence other than SEEK_CUR and SEEK_END counts from the start. A target before byte 0 gives
// -1 and leaves the position alone; one past the end is accepted, and a later write there fills
// the gap with zero bytes.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    MemoryFile* file = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = static_cast<sf_count_t>(file->bytes->size());
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

// Cuts the count to the bytes left, so a read at or past the end gives 0, as at the end of a file.
sf_count_t memory_read(void* to, sf_count_t count, void* user) {
    MemoryFile* file = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(file->bytes->size());
    if (file->position >= size) return 0;
    if (count > size - file->position) count = size - file->position;
    std::memcpy(to, file->bytes->data() + file->position, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

// Overwrites in place and grows the string only when the write runs past its end: with 100 bytes
// held, 8 bytes at position 40 leave the size at 100, and 8 at position 100 make it 108. This lets
// a header be rewritten once the data size is known.
sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
    MemoryFile* file = static_cast<MemoryFile*>(user);
    const std::size_t end = static_cast<std::size_t>(file->position + count);
    if (file->bytes->size() < end) file->bytes->resize(end);
    std::memcpy(&(*file->bytes)[static_cast<std::size_t>(file->position)], from, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

bool wav_encoder_available() { return true; }

bool encode_float_wav(const float* samples, std::size_t n, int sample_rate, std::string& bytes,
                      std::string& problem) {
    bytes.clear();
    SF_VIRTUAL_IO io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};
    MemoryFile file{&bytes};
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = sample_rate;
    info.channels = 1;
    // RF64 beyond the 4 GB a WAV file can hold.
    info.format = (n * sizeof(float) < 0xF0000000u ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_FLOAT;
    // The library keeps the pointer to `file` and calls back through it until sf_close, so `file`
    // and `bytes` must outlive the handle.
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr) {
        // No handle exists after a failed open; a null one asks for the library's last open error.
        problem = std::string("sndfile: ") + sf_strerror(nullptr);
        return false;
    }
    // Full scale is 1 for float samples; libsndfile writes them as they are.
    sf_command(sound, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // No PEAK chunk: it holds the time of writing, and the same history must
    // give the same bytes.
    sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Counts samples, not frames; with one channel the two are equal.
    const sf_count_t written = sf_write_float(sound, samples, static_cast<sf_count_t>(n));
    const bool whole = written == static_cast<sf_count_t>(n);
    // The message is taken before sf_close, which frees the handle it comes from.
    if (!whole) problem = std::string("sndfile: ") + sf_strerror(sound);
    // The close stands first in the condition so that it runs after a short write too; `whole`
    // then keeps the write's message from being replaced. Closing also completes the header, so
    // `bytes` is a finished file only after it.
    if (sf_close(sound) != 0 && whole) {
        problem = "sndfile: the file could not be closed";
        return false;
    }
    return whole;
}

#else

bool wav_encoder_available() { return false; }

bool encode_float_wav(const float*, std::size_t, int, std::string& bytes, std::string& problem) {
    bytes.clear();
    problem = "this build writes no sound files: it needs libsndfile (apt-get install libsndfile1-dev, then build again)";
    return false;
}

#endif
