// mission_file.h - life profiles: a mission file names several force
// histories (events), each with the number of times it occurs in the life.
//
// Format: the first line begins with "# forcepsd mission".  Every further
// line that is blank or whose first non-blank character is '#' is skipped;
// any other line holds a repeat count (a positive finite number, not
// necessarily whole) and then, after blanks, the name of a force history
// file: the rest of the line, trimmed.  A relative name is taken from the
// mission file's folder.  A history file of the ordinary two-column kind is
// never a mission file.
#ifndef FORCEPSD_MISSION_FILE_H
#define FORCEPSD_MISSION_FILE_H

#include <string>
#include <vector>

#include "forcepsd.h"
#include "mission_event.h"

// The first line of a mission file begins with this text.
extern const char* const kMissionHeading;

// The entries [first, end) of each event of a life profile: an event's
// measurements follow one another, the first with measurement 0.
struct EventEntries {
    std::size_t first = 0;
    std::size_t end = 0;
};
std::vector<EventEntries> entries_of_events(const std::vector<MissionEvent>& events);

// True when `first_line` (one line of text, its line end included or not)
// begins a mission file.
bool begins_mission(const std::string& first_line);

// The folder part of a path ("" for a bare name), and `name` taken relative
// to `folder` unless it is absolute.
std::string folder_of(const std::string& path);
std::string resolve_against(const std::string& folder, const std::string& name);

// Parses the whole text of a mission file whose folder is `folder`.  Fills
// events (line, repeats, file) in file order and returns true; on a line that
// holds no valid event, or when no event is listed, returns false with
// `error_line` (from 1) and `error` (what is wrong, without the line).
bool parse_mission(const std::string& text, const std::string& folder,
                   std::vector<MissionEvent>& events, int& error_line, std::string& error);

#endif
