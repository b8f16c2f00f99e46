// key_press.h - the dialogue's "Press any key" and its ends of a run.
#ifndef FORCEPSD_KEY_PRESS_H
#define FORCEPSD_KEY_PRESS_H

// Waits for one key press.  On a terminal: one new key, raw mode, no echo,
// whatever is left in the stdio buffer ignored, terminal restored afterwards.
// Otherwise: reads one byte of standard input, returning at once at its end.
void wait_for_key();

// Flushes standard output, waits for a key press and ends with exit status 1.
[[noreturn]] void wait_for_key_and_exit();

// Flushes standard output and ends with exit status 1 at once.
[[noreturn]] void exit_now();

#endif
