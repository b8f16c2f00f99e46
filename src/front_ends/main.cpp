// main.cpp - the program's front door: a scripted run when any analysis
// option is given, the interactive dialogue otherwise.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "front_ends.h"
#include "scripted_options.h"

int main(int argc, char* argv[]) {
    // A write past the file-size limit (ulimit -f) fails with EFBIG and takes
    // the path of any failed write (a message, exit status 4, temporaries
    // removed) instead of ending the process by the signal.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(scripted_help_text().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (is_scripted_command_line(args)) return scripted_main(args);
    return dialogue_main(argc, argv);
}
