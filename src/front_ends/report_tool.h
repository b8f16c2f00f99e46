// report_tool.h - --report: report.html of a finished scripted run, made by
// the plot tool (forcepsd-plot --html, which runs tools/forcepsd-report).
#ifndef FORCEPSD_REPORT_TOOL_H
#define FORCEPSD_REPORT_TOOL_H

#include <string>
#include <vector>

// Runs forcepsd-plot --html on `folder` ("" = the working directory), the
// report naming `command_line` (the program's arguments as a shell would take
// them) and showing the job file's text when there is one: the one
// beside this program (as installed), else the source tree's tools/ folder
// (a build that has not been installed).  Its standard output is dropped
// when quiet.  False with the reason in `problem` when the tool is missing
// or fails (its own one-line message has then gone to standard error).
bool make_report(const std::string& folder, bool quiet, const std::string& command_line,
                 const std::string& job_file, std::string& problem);

// The arguments as one shell command line after "forcepsd", each quoted
// where it holds anything but letters, digits and ./,:+=_-.
std::string shell_command_line(const std::vector<std::string>& args);

#endif
