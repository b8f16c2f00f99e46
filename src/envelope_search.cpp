// envelope_search.cpp - candidate PSDs, their Dirlik damage spectra, scaling
// and the record holder.
#include "fds.h"

void FDS::generate_sample_psd() {}
void FDS::generate_sample_psd2() {}
void FDS::interp_sam() {}
void FDS::cm0() {}
void FDS::cm1() {}
void FDS::cm2() {}
void FDS::cm4() {}
void FDS::force_rms_sam() {}
void FDS::fds_sample() {}
void FDS::Dirlik_core() {}
void FDS::interp() {}
void FDS::compare() {}
void FDS::scalepsd() {}
void FDS::low_core() {}
