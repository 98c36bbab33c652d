// One network evaluation as the search sees it: a prior for every point and for
// passing, and the winning probability of the side to move.
#pragma once

#include <array>

#include "board/board_geometry.h"

struct NetResult {
    // By point index y * 19 + x, already mapped back to the board's orientation.
    std::array<float, NUM_INTERSECTIONS> priors{};
    float pass_prior = 0.0f;
    // Winning probability of the side to move, in [0, 1].
    float winrate = 0.0f;
};
