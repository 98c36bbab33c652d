// The three text forms of recorded positions: the saved log that loads back (A),
// the training records a training program reads from the chunks (B), and the
// per-step summary of the engine's own judgements (C).
#pragma once

#include <istream>
#include <string>

#include "training/training_step.h"

// Appends a float the way a default-formatted output stream writes it (%g, six digits).
void append_float(std::string& out, float value);

// Format A: one step as one line, newline included.
void append_saved_step(std::string& out, const TrainingStep& step);

// Reads one format A step. False when the step is truncated or malformed; problem
// then says what was wrong and step holds only what was read so far.
bool read_saved_step(std::istream& in, TrainingStep& step, std::string& problem);

// Format B: the 19 lines of one step, winner 0 for black and 1 for white.
void append_training_record(std::string& out, const TrainingStep& step, int winner);

// Format C: the values line of one step.
void append_debug_line(std::string& out, const TrainingStep& step);
