// report_tool.h - --report: report.html of a finished scripted run, made by
// the plot tool (forcepsd-plot --html, which runs tools/forcepsd-report).
#ifndef FORCEPSD_REPORT_TOOL_H
#define FORCEPSD_REPORT_TOOL_H

#include <string>

// Runs forcepsd-plot --html on `folder` ("" = the working directory): the one
// beside this program (as installed), else the source tree's tools/ folder
// (a build that has not been installed).  Its standard output is dropped
// when quiet.  False with the reason in `problem` when the tool is missing
// or fails (its own one-line message has then gone to standard error).
bool make_report(const std::string& folder, bool quiet, std::string& problem);

#endif
