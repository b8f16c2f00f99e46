// front_ends.h - the program's two ways in, over the analysis core.
#ifndef FORCEPSD_FRONT_ENDS_H
#define FORCEPSD_FRONT_ENDS_H

#include <string>
#include <vector>

// The interactive dialogue: questions on the console, answers from standard
// input; every run ends with exit status 1 (after "Press any key").
int dialogue_main(int argc, char* argv[]);

// A scripted run from named options or a job file (args: argv[1..]); exit
// status 0 success, 2 a bad option, value or job file, 3 an input that
// cannot be read or used, 4 a result that could not be written, 130
// interrupted.
int scripted_main(const std::vector<std::string>& args);

#endif
