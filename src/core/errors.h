// The program's one error style: libraries raise exceptions, a GTP command's error
// becomes its failure reply, and only the program entry in src/app ends the process.
// An error after which the program cannot go on carries its exit code up to there.
#pragma once

#include <stdexcept>
#include <string>

class ProgramExit : public std::runtime_error {
public:
    // The message is what the entry still prints on the diagnostic channel; empty
    // when everything has been said where the error arose.
    explicit ProgramExit(int exit_code, const std::string& message = "")
        : std::runtime_error(message), exit_code_(exit_code) {}

    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};
