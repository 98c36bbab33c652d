// Runs a program with the given arguments and standard input, and collects what it
// wrote and how it ended. Used by the tests that drive the real engine over pipes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1;  // the exit status, or 128 + signal number
};

// The engine without a working_dir runs in a scratch directory of this test process
// (with its tuning file), never in the test's own directory.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& working_dir = "", double timeout_seconds = 120.0);

// Runs body in a child process whose files cannot grow past `bytes` (writes beyond fail
// as on a full disk) and returns the child's exit code, body's result.
int run_with_file_size_limit(std::size_t bytes, const std::function<int()>& body);

// A child started on pipes: its standard input and output, and its standard error
// when that was piped too (-1 otherwise).
struct ChildPipes {
    int pid = -1;
    int to_child = -1;
    int from_child = -1;
    int errors_from_child = -1;
};

// Starts argv[0] (a path) in working_dir (empty: here). Standard error goes to a pipe
// when pipe_errors holds, else into the file stderr_path (empty: inherited).
ChildPipes start_child(const std::vector<std::string>& argv, const std::string& working_dir, bool pipe_errors,
                       const std::string& stderr_path = "");

// The engine binary under test.
std::string ravelin_binary();

// A fresh directory under the build tree for one test's files. It holds only a tuning
// file for every OpenCL device and channel count (see below), so that the engine
// starts without tuning.
std::string scratch_dir(const std::string& name);

// A small random network (1 block, 8 filters) made at build time, for tests that start
// the whole engine. Transcripts name it @NET@.
std::string test_network();

// A valid tuning for every channel count that is a multiple of 8 up to 512, for every
// device present, written as the file "ravelin_opencl_tuning" in dir.
void write_test_tuning_file(const std::string& dir);
// The tuning those lines hold.
constexpr const char* TEST_TUNING =
    " -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=16 -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2";

// Runs body as the program's entry does: a ProgramExit it raises ends the process
// with its exit code, its message (if any) on standard error. For death tests of the
// errors that end the program.
template <typename Body>
void as_the_program(Body body) {
    try {
        body();
    } catch (const ProgramExit& e) {
        if (e.what()[0] != '\0') {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::fflush(stdout);
        std::exit(e.exit_code());
    }
}
