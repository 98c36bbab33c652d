// Plays random legal games through the board API while GNU Go plays the same moves,
// and compares stones, prisoners and move legality after every move.
#pragma once

#include <cstdint>
#include <string>

#include "gtp_peer.h"

struct CrosscheckTotals {
    long moves = 0;
    long captures = 0;
    long undos = 0;
    long legality_checks = 0;
    long illegal_points = 0;  // sampled points both sides found illegal
    long ko_points = 0;       // moves after which a simple-ko point was set
};

// One game from the seed; returns an empty string when both programs agreed throughout,
// else a description of the first disagreement.
std::string crosscheck_game(GtpPeer& referee, std::uint64_t seed, CrosscheckTotals& totals);
