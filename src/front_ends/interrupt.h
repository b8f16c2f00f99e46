// interrupt.h - SIGINT and SIGTERM for the front ends.
//
// While the analysis runs (stops_accepted), the first signal only asks the
// run to stop: the search finishes its trial or evaluation and the record
// holder so far is written.  A second signal, or any signal while the run
// cannot stop cleanly (the dialogue waiting for an answer), ends the process
// at once with status 130.
#ifndef FORCEPSD_INTERRUPT_H
#define FORCEPSD_INTERRUPT_H

#include <string>

// Installs the handlers (once per process).
void install_interrupt_handlers();

// From here on the first signal asks for a stop instead of ending the process.
void accept_stop_requests();

// True once a signal asked the run to stop.
bool interrupt_requested();

// The one line on standard error of a run stopped during its search:
// where it stopped and what the result files hold.
std::string interrupted_message(int trials_done, int trials, int refine_evaluations,
                                double record);

// Exit status of a run ended by an interrupt.
const int kInterruptedStatus = 130;

#endif
