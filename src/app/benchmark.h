// The start-up benchmark mode: one fixed position searched once with the benchmark
// settings, its statistics on the diagnostic channel.
#pragma once

class GameHistory;
struct SearchParams;

void run_benchmark(GameHistory& game, const SearchParams& params);
