// time_history.cpp - reading the force time history.
#include "fds.h"

void FDS::header_read(long& counter, double& time_step, double& sample_rate) {
    (void)counter;
    (void)time_step;
    (void)sample_rate;
}

void FDS::line_test(int& is_header, const char* line) {
    (void)line;
    is_header = 0;
}
