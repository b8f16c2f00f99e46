// run_error.h - the error with which an analysis step ends a run.
#ifndef FORCEPSD_TESTS_RUN_ERROR_H
#define FORCEPSD_TESTS_RUN_ERROR_H

#include <gtest/gtest.h>

#include <functional>

#include "forcepsd.h"

// Runs body, which must end the run, and returns the error it ended with
// (a failure and an empty error when it went on).
inline forcepsd::RunError run_error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const forcepsd::RunError& error) {
        return error;
    }
    ADD_FAILURE() << "the run went on";
    return forcepsd::RunError(forcepsd::ErrorKind::input, "");
}

#endif
