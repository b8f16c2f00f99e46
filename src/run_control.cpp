// run_control.cpp - the analysis object's life, the dialogue and the reports.
#include <cstdio>
#include <cstring>

#include "fds.h"
#include "platform.h"

int mflag = 0;

const char* const kVersion = "1.3";
const char* const kCredits = "force PSD synthesis by fatigue damage spectrum enveloping";

FDS::FDS()
    : a1(0), a2(0), damage_sum(0), fend(0), init_slope_flag(0), ir(0), slope_flag(0),
      num_points(0), last_fn(0), t_cur(0), t_first(0), x_cur(0), final_slope_flag(0),
      seg_slope(0), slope_limit(0), pi(0), line_buf(), m0(0), m1(0), m2(0), m4(0),
      b0(0), b1(0), b2(0), scale(0), force_rms(0), force_rms_record(0), rms(0),
      force_rms_best(0), duration(0), rate(0), dt(0), sr(0), best_freq(), best_amp(),
      amp(), ratio(0), record(0), nb(0), nq(0), iq(0), nfiles(0), progress_mode(0),
      iunit(0), ntrials(0), nlines(0), nbreak(0), itrial(0), qstr(), input_file(nullptr),
      out_file(nullptr), envelope_file(nullptr), input_filename(), damage_filename(),
      envelope_filename(), input_damage_names(), envelope_damage_names() {}

FDS::~FDS() = default;

bool handle_info_option(const char* arg) {
    (void)arg;
    return false;
}

void FDS::set_input_filename(const char* name) {
    std::snprintf(input_filename, sizeof input_filename, "%s", name);
}

void FDS::initialize() {
    nfiles = 0;
    num_points = 0;
    nlines = 0;
    pi = 3.141592653589793;
    force_rms_record = kNoRecord;
    record = kNoRecord;
}

void FDS::files() {}
void FDS::select_parameters() {}
void FDS::read_input_parameters() {}
void FDS::PRINTPSD() {}
void FDS::writebest() {}
void FDS::output_files() {}
void FDS::write_vrs() {}
