/*
 * Moves a list of training steps between memory, a saved text log and the chunk writer. save and
 * load are a pair: a step count comes first, then the steps, each formatted and parsed by the
 * training text functions. write_game and write_debug instead build one string from all steps and
 * pass it on as a single game, which the writer counts towards its current chunk.
 */
#include "training/training_log.h"

#include <cstdio>
#include <istream>
#include <memory>

#include "core/atomic_file.h"
#include "core/console.h"
#include "training/training_text.h"

TrainingLog training_log;

bool TrainingLog::save(const std::string& file_name) const {
    // Beside the old file first: a full disk must not cost the log saved before.
    AtomicFile file(file_name);
    if (!file.ok()) {
        return false;
    }
    // The count stays in text and goes out with the first step; load relies on it to know how many
    // steps to expect.
    std::string text = std::to_string(steps_.size()) + " ";
    bool ok = true;
    for (const auto& step : steps_) {
        // After a failed write the remaining steps are still formatted but no longer written,
        // since ok stays false.
        append_saved_step(text, step);
        // Written a step at a time so a long log never needs one huge string.
        ok = ok && file.write(text);
        text.clear();
    }
    // For an empty log the loop never runs, and this writes the pending "0 ", which load accepts
    // as a complete log of no steps.
    ok = ok && file.write(text);
    return file.commit(ok);
}

// Steps are added behind those already in the log; a caller that wants only the file's steps must
// clear first.
TrainingLoadResult TrainingLog::load(std::istream& in) {
    TrainingLoadResult result;
    long long count = 0;
    if (!(in >> count) || count < 0) {
        diag_printf("Training file holds no step count; nothing loaded.\n");
        result.complete = false;
        result.problem = "not a training file: it holds no step count";
        return result;
    }
    for (long long i = 0; i < count; i++) {
        // A fresh step each time means a half-read one is dropped and cannot leak values into the
        // next.
        TrainingStep step;
        std::string problem;
        if (!read_saved_step(in, step, problem)) {
            diag_printf("Loaded %zu training steps; reading stopped at step %lld of %lld: %s.\n",
                        result.loaded, i + 1, count, problem.c_str());
            result.complete = false;
            result.problem = "loaded " + std::to_string(result.loaded) + " of " + std::to_string(count) +
                             " steps; reading stopped at step " + std::to_string(i + 1) + ": " + problem;
            return result;
        }
        steps_.push_back(step);
        result.loaded++;
    }
    // Anything after the last step means the file is not the saved log it seemed to be.
    in >> std::ws;
    // Trailing white space is allowed. Other text makes the result incomplete, but the steps
    // already read stay in the log.
    if (in.peek() != std::char_traits<char>::eof()) {
        diag_printf("Loaded %zu training steps; the file goes on after the last of them.\n", result.loaded);
        result.complete = false;
        result.problem = "loaded " + std::to_string(result.loaded) + " of " + std::to_string(count) +
                         " steps; the file goes on after the last of them";
    }
    return result;
}

void TrainingLog::write_game(int winner, ChunkWriter& writer) const {
    std::string text;
    // A step with a single played move takes about 2200 bytes: 16 plane lines of 92, some 724 for
    // the probabilities and two short lines. Fractional shares take more, and the string then
    // grows.
    text.reserve(steps_.size() * 2300);
    for (const auto& step : steps_) {
        append_training_record(text, step, winner);
    }
    writer.append_game(text);
}

void TrainingLog::write_debug(ChunkWriter& writer, int resignpct, const std::string& weights) const {
    std::string text = "2\n" + std::to_string(resignpct) + " " + weights + "\n";
    for (const auto& step : steps_) {
        append_debug_line(text, step);
    }
    writer.append_game(text);
}
