#include "training/training_log.h"

#include <cstdio>
#include <memory>

#include "core/console.h"
#include "core/settings.h"
#include "training/training_text.h"

TrainingLog training_log;

bool TrainingLog::save(const std::string& file_name) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(file_name.c_str(), "wb"), &std::fclose);
    if (!file) {
        return false;
    }
    std::string text = std::to_string(steps_.size()) + " ";
    bool ok = true;
    for (const auto& step : steps_) {
        append_saved_step(text, step);
        // Written a step at a time so a long log never needs one huge string.
        ok = ok && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
        text.clear();
    }
    ok = ok && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return std::fclose(file.release()) == 0 && ok;
}

TrainingLoadResult TrainingLog::load(std::istream& in) {
    TrainingLoadResult result;
    long long count = 0;
    if (!(in >> count) || count < 0) {
        diag_printf("Training file holds no step count; nothing loaded.\n");
        result.complete = false;
        return result;
    }
    for (long long i = 0; i < count; i++) {
        TrainingStep step;
        std::string problem;
        if (!read_saved_step(in, step, problem)) {
            diag_printf("Loaded %zu training steps; reading stopped at step %lld of %lld: %s.\n",
                        result.loaded, i + 1, count, problem.c_str());
            result.complete = false;
            return result;
        }
        steps_.push_back(step);
        result.loaded++;
    }
    return result;
}

void TrainingLog::write_game(int winner, ChunkWriter& writer) const {
    std::string text;
    text.reserve(steps_.size() * 2300);
    for (const auto& step : steps_) {
        append_training_record(text, step, winner);
    }
    writer.append_game(text);
}

void TrainingLog::write_debug(ChunkWriter& writer) const {
    std::string text = "2\n" + std::to_string(Settings.resignpct) + " " + Settings.weights + "\n";
    for (const auto& step : steps_) {
        append_debug_line(text, step);
    }
    writer.append_game(text);
}
