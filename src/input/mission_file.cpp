// mission_file.cpp - the text of a mission file: heading, events, names.
#include "mission_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

const char* const kMissionHeading = "# forcepsd mission";

namespace {

// The blanks around fields: space, tab, and the carriage return of a file
// written with CR LF line ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// A repeat count: the whole word converts as a number, finite and above 0.
bool read_repeats(const std::string& word, double& repeats) {
    const char* text = word.c_str();
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    // Refuses a word with no number, one with characters left over, as in "3x", and a value out of
    // double's range. strtod also accepts "inf" and "nan", hence the next test. repeats is written
    // only on success.
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    if (!std::isfinite(value) || !(value > 0.0)) return false;
    repeats = value;
    return true;
}

}  // namespace

std::vector<EventEntries> entries_of_events(const std::vector<MissionEvent>& events) {
    std::vector<EventEntries> entries;
    for (std::size_t e = 0; e < events.size(); ++e) {
        // Measurement 0 opens an event, and each further one moves its end on: measurements 0, 1,
        // 2, 0 give [0, 3) and [3, 4). The e == 0 test makes sure entries.back() exists even if
        // the first measurement is not 0.
        if (e == 0 || events[e].measurement == 0) entries.push_back(EventEntries{e, e});
        entries.back().end = e + 1;
    }
    return entries;
}

bool begins_mission(const std::string& first_line) {
    // Only the start is compared, so more text or a line end may follow; a shorter line or a
    // leading blank does not match.
    return first_line.compare(0, std::strlen(kMissionHeading), kMissionHeading) == 0;
}

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // Keeps the slash, which lets resolve_against join by plain concatenation: "runs/a.txt" gives
    // "runs/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolve_against(const std::string& folder, const std::string& name) {
    if (name.empty() || name[0] == '/' || folder.empty()) return name;
    return folder + name;
}

bool parse_mission(const std::string& text, const std::string& folder,
                   std::vector<MissionEvent>& events, int& error_line, std::string& error) {
    // Drops what the caller had; after a failure events still holds the lines read before the bad
    // one.
    events.clear();
    int line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = trimmed(text.substr(start, stop - start));
        start = stop + 1;
        ++line_number;
        if (line_number == 1 || line.empty() || line[0] == '#') continue;

        std::size_t word_end = 0;
        while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
        const std::string word = line.substr(0, word_end);
        // Only the first run of blanks separates, so a name may hold blanks: "2.5 run 1.txt" gives
        // 2.5 and "run 1.txt".
        const std::string name = trimmed(line.substr(word_end));
        MissionEvent event;
        event.line = line_number;
        if (!read_repeats(word, event.repeats)) {
            error_line = line_number;
            error = "the repeat count \"" + word + "\" is not a positive finite number";
            return false;
        }
        if (name.empty()) {
            error_line = line_number;
            error = "no history file is named after the repeat count";
            return false;
        }
        event.file = resolve_against(folder, name);
        events.push_back(std::move(event));
    }
    if (events.empty()) {
        // An empty text has counted no line, yet error_line starts from 1.
        error_line = line_number > 0 ? line_number : 1;
        error = "the mission lists no event (a line of repeats and a history file name)";
        return false;
    }
    return true;
}
