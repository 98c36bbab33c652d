// Speed of the board operations the search leans on: random legal games with the
// legality and superko tests, copying a game record, and counting area. Each figure is
// also given as a multiple of one plain BoardCore copy measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/rng.h"
#include "support/fastest_run.h"

namespace {

// One random legal game of up to 300 moves, the way the search plays them: can_play,
// no filling of own eyes, and the superko test after every stone.
int play_random_game(KoState& state, Rng& rng) {
    // One KoState serves game after game, so the restart here is what keeps a game from carrying
    // on the previous one.
    state.start_game(BOARD_SIZE, 7.5f);
    int passes = 0;
    int moves = 0;
    // The game ends at 300 moves or at two passes in a row; a stone in between sets the pass count
    // back to 0.
    while (moves < 300 && passes < 2) {
        const Color c = state.side_to_move();
        Vertex chosen = PASS;
        // Up to 30 points are drawn at random. If none is legal and outside an own eye, chosen
        // stays PASS. The empty_count test also guards the modulo below against a full board.
        for (int tries = 0; tries < 30 && state.empty_count() > 0; tries++) {
            const Vertex v = state.empty_point(
                static_cast<int>(rng.next64() % static_cast<unsigned>(state.empty_count())));
            if (state.can_play(c, v) && !state.looks_like_eye(c, v)) {
                chosen = v;
                break;
            }
        }
        state.make_move(c, chosen);
        moves++;
        if (chosen == PASS) {
            passes++;
        } else {
            passes = 0;
            // The test needs the stone already on the board, so the move that repeats a position
            // is still counted before the game ends.
            if (state.repeats_position()) {
                break;
            }
        }
    }
    return moves;
}

// Plays exactly count stones without a pass, from a fixed seed, so each caller with the same count
// gets the same position. The loop counts only accepted points, so count must stay low enough that
// a legal point outside the own eyes is left.
GameHistory game_of_moves(int count) {
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    Rng rng(11);
    for (int played = 0; played < count;) {
        const Color c = game.side_to_move();
        const Vertex v =
            game.empty_point(static_cast<int>(rng.next64() % static_cast<unsigned>(game.empty_count())));
        if (game.can_play(c, v) && !game.looks_like_eye(c, v)) {
            game.make_move(c, v);
            played++;
        }
    }
    return game;
}

void bench_random_game(benchmark::State& state) {
    // The generator lives across iterations, so each one plays a different game, while the fixed
    // seed repeats the same series in each run.
    Rng rng(3);
    KoState board;
    long moves = 0;
    for (auto _ : state) {
        moves += play_random_game(board, rng);
        benchmark::DoNotOptimize(board.hash());
    }
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["moves/game"] = static_cast<double>(moves) / static_cast<double>(state.iterations());
}

void bench_board_copy(benchmark::State& state) {
    const GameHistory game = game_of_moves(200);
    // Binding to the base class cuts the copy below down to the BoardCore part, without the
    // history that GameHistory adds.
    const BoardCore& source = game;
    for (auto _ : state) {
        BoardCore copy = source;
        benchmark::DoNotOptimize(&copy);
        // Together with the escaped address above, this makes the compiler really write the copy
        // to memory.
        benchmark::ClobberMemory();
    }
}

void bench_history_copy(benchmark::State& state) {
    const GameHistory game = game_of_moves(200);
    for (auto _ : state) {
        // The copy dies at the end of each iteration, so its destruction is timed too.
        GameHistory copy = game;
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
    }
}

void bench_area_count(benchmark::State& state) {
    // A finished random game: the board full of stones and single-point eyes.
    KoState board;
    Rng rng(5);
    play_random_game(board, rng);
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.area_count(BLACK));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Rng keys(5489);
    fill_zobrist_keys(keys);
    benchmark::AddCustomContext("sizeof(BoardCore)", std::to_string(sizeof(BoardCore)));
    benchmark::AddCustomContext("sizeof(HashedBoard)", std::to_string(sizeof(HashedBoard)));
    benchmark::RegisterBenchmark("board_copy", bench_board_copy);
    benchmark::RegisterBenchmark("random_game", bench_random_game)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("history_copy_200", bench_history_copy);
    benchmark::RegisterBenchmark("area_count", bench_area_count);
    benchmark::Initialize(&argc, argv);
    FastestRunReporter collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // Seconds per iteration of a benchmark, or 0 if it did not run, for instance because a filter
    // on the command line left it out.
    const auto get = [&collector](const char* name) {
        const auto found = collector.seconds.find(name);
        return found == collector.seconds.end() ? 0.0 : found->second;
    };
    const double copy = get("board_copy");
    std::printf("\nsizeof(BoardCore) = %zu bytes, sizeof(HashedBoard) = %zu bytes\n", sizeof(BoardCore),
                sizeof(HashedBoard));
    // The copy time is the divisor of the last column, so without it no table is printed. An
    // operation of 200 ns beside a copy of 50 ns shows as 4.0.
    if (copy > 0.0) {
        std::printf("%-18s %12s %14s\n", "operation", "time", "board copies");
        std::printf("%-18s %10.1f ns %14.1f\n", "BoardCore copy", copy * 1e9, 1.0);
        for (const char* name : {"random_game", "history_copy_200", "area_count"}) {
            const double t = get(name);
            if (t > 0.0) {
                std::printf("%-18s %10.1f ns %14.1f\n", name, t * 1e9, t / copy);
            }
        }
        if (get("random_game") > 0.0) {
            std::printf("random games: %.0f games/s\n", 1.0 / get("random_game"));
        }
    }
    benchmark::Shutdown();
    return 0;
}
