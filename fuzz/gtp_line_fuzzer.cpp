// Feeds arbitrary lines to the GTP processor's cleaner, id reader and dispatcher.
// Commands that end the process, touch files or need the network are filtered out
// before they reach the processor; everything else runs for real, and the board's
// bookkeeping is re-derived from scratch after every command.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/console.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "gtp/gtp_engine.h"

namespace {

bool skipped(const std::string& line) {
    const std::string cleaned = GtpEngine::clean_line(line);
    if (cleaned == "exit") {
        return true;
    }
    const GtpEngine::CommandEntry* entry = GtpEngine::find_command(GtpEngine::split_id(cleaned).text);
    if (entry == nullptr) {
        return false;
    }
    static const char* const SKIPPED[] = {
        "quit",          "genmove",       "kgs-genmove_cleanup", "auto",       "go",
        "heatmap",       "netbench",      "place_free_handicap", "loadsgf",    "printsgf",
        "load_training", "save_training", "dump_training",       "dump_debug", "dump_supervised"};
    for (const char* keyword : SKIPPED) {
        if (std::string(entry->name) == keyword) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_diagnostics_quiet(true);
    Rng keys(5489);
    fill_zobrist_keys(keys);
    // The engine starts a search pool worker per thread before any command; searches
    // hand the old trees they drop to it, and wait for those deletions later.
    search_pool().spawn_worker([] {});
    // Replies go nowhere; the fuzzer only looks for crashes and sanitizer reports.
    if (!std::freopen("/dev/null", "w", stdout)) {
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pondering waits for input that a fuzzer never sends, and searches need the network.
    static GtpEngine engine([] {
        GtpParams params;
        params.ponder = false;
        // A full dead-stone judgement takes seconds under the sanitizers; a few playouts
        // run the same code.
        params.status.playouts = 16;
        params.search.time.lagbuffer = std::numeric_limits<int>::max();
        // An input can still ask for no time limit (a byo-yomi of no stones), and a
        // finished game's scoring playouts then run for the 744 hours that means; they
        // are counted as visits, so a visit limit ends them.
        params.search.visits = 64;
        return params;
    }());
    // A fresh game per input keeps runs reproducible and the record's size bounded.
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    // A finished game cannot be expanded, so a search there thinks for its whole budget
    // (90 seconds under the default hour). The engine's clocks keep a lag buffer larger
    // than any time control an input can set, which leaves every search a budget of
    // nothing while it still runs its code; this line gives the game such a clock.
    engine.handle_line(game, "time_settings 1 0 0");
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        if (!skipped(line)) {
            engine.handle_line(game, line);
            const std::string error = game.consistency_error();
            if (!error.empty()) {
                std::fprintf(stderr, "board inconsistent after \"%s\": %s\n", line.c_str(), error.c_str());
                std::abort();
            }
        }
        start = end + 1;
    }
    return 0;
}
