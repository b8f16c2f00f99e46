// made_folders.cpp - notes of made folders in fixed storage, so that a signal
// handler can read them without allocating or locking.
#include "made_folders.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

const int kNotes = 16;         // runs at the same time (Python threads)
const int kFoldersPerNote = 8; // a folder and its parents made by one run

struct Note {
    std::atomic<bool> taken{false};  // claimed by a run
    std::atomic<bool> ready{false};  // paths written: the handler may read them
    int count = 0;
    char paths[kFoldersPerNote][PATH_MAX];
};

Note notes[kNotes];

}  // namespace

int note_made_folders(const std::vector<std::string>& folders) {
    if (folders.empty()) return -1;
    if (folders.size() > static_cast<std::size_t>(kFoldersPerNote)) return -1;
    for (const std::string& folder : folders) {
        if (folder.size() >= PATH_MAX) return -1;
    }
    for (int n = 0; n < kNotes; ++n) {
        bool expected = false;
        if (!notes[n].taken.compare_exchange_strong(expected, true)) continue;
        notes[n].count = static_cast<int>(folders.size());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            std::memcpy(notes[n].paths[i], folders[i].c_str(), folders[i].size() + 1);
        }
        notes[n].ready.store(true);
        return n;
    }
    return -1;
}

void forget_made_folders(int note) {
    if (note < 0 || note >= kNotes) return;
    notes[note].ready.store(false);
    notes[note].taken.store(false);
}

void remove_empty_made_folders() {
    for (int n = kNotes - 1; n >= 0; --n) {
        if (!notes[n].ready.load()) continue;
        for (int i = notes[n].count - 1; i >= 0; --i) rmdir(notes[n].paths[i]);
    }
}
