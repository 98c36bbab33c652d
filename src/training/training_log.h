// The process-wide list of recorded training positions: filled by every finished
// search or by the supervised conversion of SGF games, saved and loaded as text,
// and written out as training chunks.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "training/chunk_writer.h"
#include "training/training_step.h"

struct TrainingLoadResult {
    std::size_t loaded = 0;  // steps appended to the log
    bool complete = true;    // false when reading stopped at a bad step
};

class TrainingLog {
public:
    void clear() { steps_.clear(); }
    std::size_t size() const { return steps_.size(); }
    const std::vector<TrainingStep>& steps() const { return steps_; }
    void add_step(const TrainingStep& step) { steps_.push_back(step); }

    // Writes the log as a saved log (format A), replacing the file. False when
    // the file cannot be written.
    bool save(const std::string& file_name) const;

    // Appends the steps of a saved log. Reading stops at the first truncated or
    // malformed step, keeping the steps before it, and says so on the console.
    TrainingLoadResult load(std::istream& in);

    // Appends every step as one game of training records; winner 0 black, 1 white.
    void write_game(int winner, ChunkWriter& writer) const;

    // Appends the summary of the engine's own values as one game.
    void write_debug(ChunkWriter& writer) const;

private:
    std::vector<TrainingStep> steps_;
};

// The one log of the process.
extern TrainingLog training_log;
