// printing_observer.cpp - the in-process tests see the analysis's reports
// on standard output (warnings on standard error), as the dialogue prints
// them, so that they can compare console text with capture_stdout, and
// answer its questions from standard input as the dialogue does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fds.h"

namespace {

class PrintingObserver : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report kind) const override {
        return kind != forcepsd::Report::history_statistics;  // as the dialogue
    }
    void text(forcepsd::Report kind, const std::string& text) override {
        std::fputs(text.c_str(), kind == forcepsd::Report::warning ? stderr : stdout);
    }
    // The dialogue's question, answered from standard input.
    bool sample_rate_for_varying_step(double, double, double& sample_rate) override {
        bool go_on = false;
        if (!ask_sample_rate_answers(stdin, go_on, sample_rate)) end_of_input();
        return go_on;
    }
};

class PrintReports : public ::testing::Environment {
public:
    void SetUp() override { default_observer() = &printing_; }

private:
    PrintingObserver printing_;
};

const ::testing::Environment* const print_reports =
    ::testing::AddGlobalTestEnvironment(new PrintReports);

}  // namespace
