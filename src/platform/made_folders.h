// made_folders.h - the output folders a run made, for a process that ends
// at once.
//
// A run that fails takes back the folders it made (derive does).  A process
// ended at once by a signal (the second interrupt) cannot unwind, so the
// folders a run is holding are noted here, and the signal handler removes
// those still empty before the process ends: an empty folder is one the run
// wrote nothing into, and only folders the run made are ever noted, so a
// folder that was there before is never removed.
#ifndef FORCEPSD_MADE_FOLDERS_H
#define FORCEPSD_MADE_FOLDERS_H

#include <string>
#include <vector>

// Notes the folders a run made (parents first); returns the note to forget,
// or -1 when none was noted (no room, or a name longer than PATH_MAX).
int note_made_folders(const std::vector<std::string>& folders);

// The run kept its folders or removed them itself.
void forget_made_folders(int note);

// Removes every noted folder that is empty, deepest first.  Async-signal-safe
// (rmdir only): for a signal handler that ends the process.
void remove_empty_made_folders();

#endif
