// unit_texts.h - how the reports show the run's unit.  Runs given metric or
// english (the dialogue's choices, and the default) keep the historic texts
// byte for byte; a unit given by name (N, kN, lbf, g, m/s2) shows itself.
#ifndef FORCEPSD_UNIT_TEXTS_H
#define FORCEPSD_UNIT_TEXTS_H

#include <string>

#include "forcepsd.h"

// The unit after a force_rms figure of the trial, record and refinement
// lines: "" for the historic runs, " N", " g", " m/s^2", ... otherwise.
std::string unit_after_figure(forcepsd::Units units);

// The PSD column's unit in a breakpoint table's heading, bracketed:
// "(G^2/Hz)" for the historic runs (whatever their unit), "(g^2/Hz)", ...
std::string table_psd_unit(forcepsd::Units units);

#endif
