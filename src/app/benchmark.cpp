/*
 * Plays one fixed black move, runs a single timed search for White's reply, and reports
 * evaluations per second from the change in the backend's pass count across that search.
 */
#include "app/benchmark.h"

#include <chrono>

#include "board/game_history.h"
#include "core/console.h"
#include "network/neural_net.h"
#include "search/searcher.h"
#include "timecontrol/game_clock.h"

void run_benchmark(GameHistory& game, const SearchParams& params) {
    // A clock without limits, so that only the visit or playout limit ends the search.
    GameClock clock(game.board_size(), 0, 1, 0, 0, params.time);
    game.make_text_move("b", "q16");
    Searcher searcher(game, clock, params);
    game.set_side_to_move(WHITE);
    Backend* backend = NeuralNet::current_backend();
    // Taken before the search so that positions evaluated earlier are subtracted out below: 200
    // before and 1200 after count as 1000.
    const Backend::PassCount before = backend != nullptr ? backend->pass_count() : Backend::PassCount{};
    const auto start = std::chrono::steady_clock::now();
    searcher.search_for_move(WHITE, SearchFlags::Normal);
    const std::string batches = NeuralNet::batch_summary(before);
    // An empty batch summary means no speed line is printed.
    if (!batches.empty()) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto evaluated = backend->pass_count().positions - before.positions;
        // A zero duration prints a rate of 0 instead of dividing by it; 1000 evaluations in 2
        // seconds print 500 n/s.
        diag_printf("%llu evaluations in %.2f seconds -> %.0f n/s%s\n",
                    static_cast<unsigned long long>(evaluated), seconds,
                    seconds > 0.0 ? static_cast<double>(evaluated) / seconds : 0.0, batches.c_str());
    }
}
