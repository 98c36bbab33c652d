// Runs a program with the given arguments and standard input, and collects what it
// wrote and how it ended. Used by the tests that drive the real engine over pipes.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1;  // the exit status, or 128 + signal number
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& working_dir = "", double timeout_seconds = 120.0);

// The engine binary under test.
std::string ravelin_binary();

// A fresh empty directory under the build tree for one test's files.
std::string scratch_dir(const std::string& name);
