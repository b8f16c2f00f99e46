// mission_event.h - one entry of a life profile as the run holds it: the
// mission reader (mission_file.h) and the job file make it, the input stage
// fills its samples.
#ifndef FORCEPSD_MISSION_EVENT_H
#define FORCEPSD_MISSION_EVENT_H

#include <string>
#include <vector>

#include "forcepsd.h"

// One event of a mission: its line in the mission file, its repeats and its
// history; force and the step statistics are filled when the history is read.
struct MissionEvent {
    int line = 0;              // line of the mission file, from 1
    double repeats = 0.0;      // occurrences in the life, > 0 and finite
    std::string file;          // history file, resolved against the mission's folder
    std::string channel;       // force channel of a measured data file ("" = today's
                               // two-column reading, unless the file is binary)
    bool measured = false;     // read through the measured-data readers
    std::vector<float> force;  // force samples in file order
    double time_step = 0.0;    // s, as the reader (or its dialogue) settled it
    double sample_rate = 0.0;  // samples/s, 1 / time_step
    double t_first = 0.0;      // time of the first data line, s
    forcepsd::HistoryStatistics statistics;  // of force, as read
    // A life profile of a job: several measurements of one history event are
    // one entry each, in a row, numbered by `measurement`; `spec` is the event
    // as given (its kind, combination and, for psd, sine and sweep events,
    // their values).  A mission file's events are history events, one entry
    // each.
    int measurement = 0;       // from 0, within its event
    forcepsd::Event spec;
    double seconds = 0.0;      // duration of one occurrence, s (a history: samples x step)
    std::vector<double> psd_freq;   // psd event: its table (from its file or the job),
    std::vector<double> psd_value;  // in the form of spec.interpolation
    std::vector<double> psd_band_end;  // bands only
};

// The over-test check of one damping case of a life with shocks: the
// largest test / (margin x vibration-only peak) and test / (margin x life's
// peak, the shocks' SRS included), their natural frequencies (Hz), and the
// entry (mission_events index) whose peak sets the life's there.
struct OverTestFigures {
    double vibration_ratio = 0.0;
    double vibration_fn = 0.0;
    double life_ratio = 0.0;
    double life_fn = 0.0;
    int life_entry = -1;
};

#endif
