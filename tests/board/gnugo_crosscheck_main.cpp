// The long rules cross-check against GNU Go, run by hand: gnugo_crosscheck [games] [first seed].
#include <cstdio>
#include <cstdlib>

#include "board/zobrist.h"
#include "core/rng.h"
#include "gnugo_crosscheck.h"

int main(int argc, char** argv) {
    const long games = argc > 1 ? std::atol(argv[1]) : 400;
    const long first = argc > 2 ? std::atol(argv[2]) : 1000;
    // The board hashes with these keys, so they are filled before the first game. The fixed seed
    // gives the same keys on every run.
    Rng keys(5489);
    fill_zobrist_keys(keys);
    GtpPeer referee(gnugo_command());
    CrosscheckTotals totals;
    for (long i = 0; i < games; i++) {
        // A mismatch message names its seed; running one game with that number as first seed
        // replays it alone.
        const auto seed = static_cast<std::uint64_t>(first + i);
        // One referee process serves all games, as each game starts by setting the size and
        // clearing the board.
        const std::string error = crosscheck_game(referee, seed, totals);
        if (!error.empty()) {
            std::printf("MISMATCH %s\n", error.c_str());
            return 1;
        }
    }
    std::printf(
        "%ld games agree: %ld moves, %ld captures, %ld ko points, %ld undos, %ld legality checks "
        "(%ld illegal)\n",
        games, totals.moves, totals.captures, totals.ko_points, totals.undos, totals.legality_checks,
        totals.illegal_points);
    return 0;
}
