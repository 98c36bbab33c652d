// Helpers for searching in tests: back ends that need no device (a deterministic
// stand-in and the real host pass on a small random network), the search pool, and a
// guard that restores the diagnostics switch.
#pragma once

#include <cstdint>

#include "board/game_history.h"
#include "core/console.h"
#include "search/search_params.h"

// Starts the search pool with this many threads once per process (start-up does this
// in the program) and fills the position keys.
void start_search_machinery(int pool_threads = 8);

// Priors and winrate derived from the position hash: fast, repeatable, uneven.
void use_stand_in_network();

// The host forward pass on a random network of the given shape, one random symmetry
// per evaluation as in the program.
void use_host_network(int blocks, int filters, std::uint64_t seed = 1);

// Restores the diagnostics switch a test turned.
class QuietGuard {
public:
    QuietGuard() : quiet_(diagnostics_quiet()) {}
    ~QuietGuard() { set_diagnostics_quiet(quiet_); }

private:
    bool quiet_;
};

// Puts a batching back end with this batch size in front of the host pass of
// use_host_network, gathering for `clients` threads; its passes are counted. Returns
// it, for its pass counts.
class BatchingBackend;
struct BatchedPasses {
    std::size_t largest = 0;
    std::uint64_t positions = 0;
};
BatchingBackend& use_batches(std::size_t batch_size, int clients);
// The largest pass and all positions since the last use_batches.
BatchedPasses batched_passes();

// A fresh 19x19 game with komi 7.5 and the clock of a new game.
GameHistory fresh_game();
