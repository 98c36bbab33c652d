// The fixed random keys behind the position hashes. They are drawn once at start-up
// from a generator with a fixed seed, so every hash is the same in every run.
#pragma once

#include <array>
#include <cstdint>

#include "board/board_geometry.h"

class Rng;

constexpr std::uint64_t HASH_BASE = 0x1234567887654321ULL;
constexpr std::uint64_t SIDE_TO_MOVE_KEY = 0xABCDABCDABCDABCDULL;

struct ZobristKeys {
    static constexpr int PRISONER_COUNTS = 2 * NUM_VERTICES;
    static constexpr int PASS_COUNTS = 5;

    static std::array<std::array<std::uint64_t, NUM_VERTICES>, 4> stone;
    static std::array<std::uint64_t, NUM_VERTICES> ko;
    static std::array<std::array<std::uint64_t, PRISONER_COUNTS>, 2> prisoners;
    static std::array<std::uint64_t, PASS_COUNTS> passes;
};

// Fills every table in its fixed order from the given generator.
void fill_zobrist_keys(Rng& rng);
