// measured_data.cpp - the format of a measured data file, known by its first
// bytes, and the reader of that format.
#include "measured_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "forcepsd.h"
#include "input_copy.h"
#include "mat_file.h"
#include "sound_file.h"
#include "text_channels.h"
#include "universal_file.h"

namespace {

// Bytes enough for every format's signature (the MATLAB 7.3 header is 128
// bytes into a 512-byte user block; a universal file may start with blanks).
const std::size_t kHeadBytes = 512;

std::string head_of(const std::string& path) {
    FILE* file = std::fopen(path_to_read(path).c_str(), "rb");
    if (file == nullptr) {
        throw forcepsd::RunError(forcepsd::ErrorKind::input,
                                 path + ": cannot open it (" + std::strerror(errno) + ")");
    }
    std::string head(kHeadBytes, '\0');
    // Cuts head to the bytes really read, so a file shorter than kHeadBytes hands the signature
    // tests its true length and no padding zeros.
    head.resize(std::fread(&head[0], 1, kHeadBytes, file));
    std::fclose(file);
    return head;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

DataFormat data_format_of(const std::string& path) {
    const std::string head = head_of(path);
    if (looks_like_mat_file(head.data(), head.size())) return DataFormat::mat;
    if (looks_like_sound_file(head.data(), head.size())) return DataFormat::sound;
    if (looks_like_universal_file(head.data(), head.size())) return DataFormat::universal;
    // Text is what remains when no signature matches, so no content is refused here; the text
    // reader has to judge it.
    return DataFormat::text;
}

ChannelList data_channels(const std::string& path, const ChannelRequest& request) {
    switch (data_format_of(path)) {
    case DataFormat::mat: return mat_file_channels(path);
    case DataFormat::sound: return sound_file_channels(path);
    case DataFormat::universal: return universal_file_channels(path);
    // Text leaves the switch by break, and without a default label compilers can warn when a new
    // DataFormat has no case. read_in_format holds the same switch and needs the same new case.
    case DataFormat::text: break;
    }
    (void)request;
    return text_channels(path);
}

namespace {

MeasuredChannel read_in_format(const std::string& path, const ChannelRequest& request) {
    switch (data_format_of(path)) {
    case DataFormat::mat: return read_mat_file(path, request);
    case DataFormat::sound: return read_sound_file(path, request);
    case DataFormat::universal: return read_universal_file(path, request);
    case DataFormat::text: break;
    }
    return read_text_channel(path, request);
}

}  // namespace

// The scale multiplies every sample in double, whatever the format: 1 leaves
// every sample as read.
MeasuredChannel read_data_channel(const std::string& path, const ChannelRequest& request) {
    MeasuredChannel channel = read_in_format(path, request);
    if (request.scale != 1.0) {
        // Runs after the reader has returned, so a reader that applied request.scale itself would
        // scale twice. Times and unit stay as they were.
        for (double& sample : channel.force) sample *= request.scale;
    }
    return channel;
}

// Looks into the file only for "all"; the items of a list are returned unchecked, in the order
// given and with repeats kept, and a blank text gives no names.
std::vector<std::string> channels_named(const std::string& path, const ChannelRequest& request,
                                        const std::string& text) {
    std::vector<std::string> names;
    if (trimmed(text) == "all") {
        const ChannelList list = data_channels(path, request);
        if (data_format_of(path) == DataFormat::text) {
            // Text columns go by number: two columns may carry the same name.
            for (std::size_t i = 0; i < list.names.size(); ++i) names.push_back(list.names[i]);
        } else {
            names = list.names;
        }
        return names;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // On the last item comma is npos; the count is then huge and substr stops at the end of
        // text. For "Fx, Fy" the first pass takes "Fx", and the second starts at 3 and trims " Fy"
        // to "Fy".
        const std::string name = trimmed(text.substr(start, comma - start));
        if (!name.empty()) names.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

std::string channel_list_problem(const std::string& text) {
    if (text.find(',') == std::string::npos) return "";
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string name = trimmed(text.substr(start, comma - start));
        // A trailing comma counts as an empty item: in "2," the second pass starts at 2, the
        // length of the text, where substr still returns "" and does not throw.
        if (name.empty()) return "must not hold an empty channel name (\"" + text + "\")";
        for (const std::string& earlier : names) {
            if (earlier == name) return "must not name channel \"" + name + "\" twice (\"" + text + "\")";
        }
        names.push_back(name);
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

std::string folder_name_of(const std::string& channel) {
    std::string name;
    for (char c : channel) {
        // Spelled-out ranges do not depend on the locale as isalnum does. Each byte is judged
        // alone: "Fx (N)" becomes "Fx__N_", and a two-byte UTF-8 letter becomes two underscores.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        name.push_back(kept ? c : '_');
    }
    // An empty name gives "channel" and ".." gives "channel..", so the result cannot denote the
    // current or the parent folder.
    if (name.empty() || name == "." || name == "..") name = "channel" + name;
    return name;
}
