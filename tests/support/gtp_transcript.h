// GTP transcripts: a session's input and the exact replies side by side in one file.
// Lines starting with "> " are sent to the engine (with \t, \r, \\ and \xNN escapes);
// every other line is expected standard output, blank lines included. "#! args ..."
// sets the command line (the engine binary is implied); "#! exit N" the exit code;
// "#! noeol" sends the input without its final newline; other "#" lines are comments
// of the transcript itself; a reply line that starts with "#" is written "##...".
// In arguments and input lines, @BUILD@ and @SOURCE@ stand for the build and source trees,
// @NET@ for the small test network.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

struct GtpTranscript {
    std::vector<std::string> args;
    std::string input;
    std::string expected;
    int exit_code = 0;
};

GtpTranscript parse_transcript(const std::string& text);
GtpTranscript load_transcript(const std::string& path);

// Runs the engine on the transcript's input; returns the result for the caller to compare.
ProcessResult run_transcript(const GtpTranscript& t, const std::string& working_dir = "");

// All *.gtp files of a directory, sorted.
std::vector<std::string> transcript_files(const std::string& dir);
