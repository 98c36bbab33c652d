// A list of recorded training positions: filled by every finished search it listens
// to, or by the supervised conversion of one SGF game, saved and loaded as text, and
// written out as training chunks.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "board/board_geometry.h"
#include "search/search_listener.h"
#include "training/chunk_writer.h"
#include "training/training_step.h"

class GameHistory;
class SearchNode;

struct TrainingLoadResult {
    std::size_t loaded = 0;  // steps appended to the log
    bool complete = true;    // false when reading stopped at a bad step
    std::string problem;     // why reading stopped, when it did
};

class TrainingLog : public SearchListener {
public:
    void clear() { steps_.clear(); }
    std::size_t size() const { return steps_.size(); }
    const std::vector<TrainingStep>& steps() const { return steps_; }
    void add_step(const TrainingStep& step) { steps_.push_back(step); }

    // Appends the position searched from root: its planes, the share of the root's
    // visits each move received, and the values seen. A root whose children have no
    // visits records nothing. Runs after the search's workers have stopped.
    void record(const GameHistory& history, SearchNode& root);
    void search_finished(const GameHistory& position, SearchNode& root) override { record(position, root); }

    // Writes the log as a saved log (format A), replacing the file. False when
    // the file cannot be written.
    bool save(const std::string& file_name) const;

    // Appends the steps of a saved log. Reading stops at the first truncated or
    // malformed step, keeping the steps before it, and says so on the console.
    TrainingLoadResult load(std::istream& in);

    // Appends every step as one game of training records; winner 0 black, 1 white.
    void write_game(int winner, ChunkWriter& writer) const;

    // Appends the summary of the engine's own values as one game, headed by the
    // engine's resignation percentage and weights file.
    void write_debug(ChunkWriter& writer, int resignpct, const std::string& weights) const;

    // One game: replaces the log by one step per main-line move, each targeting the
    // move played, and writes them as one game. A move that cannot be played drops
    // the game, keeping the positions counted before it.
    void convert_game(GameHistory& history, std::size_t& positions, int winner,
                      const std::vector<Vertex>& moves, ChunkWriter& writer);

private:
    std::vector<TrainingStep> steps_;
};

// The engine's own log: what its searches recorded.
extern TrainingLog training_log;

// The supervised conversion of a whole SGF collection (plain or gzip) into chunks
// out_name.0.gz, out_name.1.gz, ... on a log of its own. Prints its totals and
// progress. Raises SgfError when the file cannot be read, and the writer's error.
void convert_collection(const std::string& sgf_name, const std::string& out_name);
