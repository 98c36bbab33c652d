// What one search is told: thread count, playout and visit limits, the time policy, and
// the choices of selection, noise, passing and resigning. The program fills it from its
// options; the defaults are the options' defaults for one thread.
#pragma once

#include "timecontrol/game_clock.h"

// Playout and visit counts at or above this mean "no limit".
constexpr int UNLIMITED_PLAYOUTS = 0x3FFFFFFF;

struct SearchParams {
    int threads = 1;  // the searching thread plus threads - 1 tasks on the search pool
    int playouts = UNLIMITED_PLAYOUTS;
    int visits = UNLIMITED_PLAYOUTS;
    TimeParams time;
    int resignpct = -1;  // resign below this winrate in percent; -1: 10%, scaled for handicap
    int randomcnt = 0;   // the first moves of a game are chosen at random by visits
    bool noise = false;  // Dirichlet noise on the root priors
    bool dumbpass = false;
    float exploration_factor = 0.8f;
    float unvisited_penalty = 0.25f;
};
