/*
 * Holds the key tables, all zero until fill_zobrist_keys runs, so that must happen before any
 * board is hashed.
 */
#include "board/zobrist.h"

#include "core/rng.h"

std::array<std::array<std::uint64_t, NUM_VERTICES>, 4> ZobristKeys::stone{};
std::array<std::uint64_t, NUM_VERTICES> ZobristKeys::ko{};
std::array<std::array<std::uint64_t, ZobristKeys::PRISONER_COUNTS>, 2> ZobristKeys::prisoners{};
std::array<std::uint64_t, ZobristKeys::PASS_COUNTS> ZobristKeys::passes{};

// The tables share one generator, so changing their order or size changes the keys drawn
// afterwards.
void fill_zobrist_keys(Rng& rng) {
    for (auto& row : ZobristKeys::stone) {
        for (auto& key : row) {
            key = rng.next64();
        }
    }
    for (auto& key : ZobristKeys::ko) {
        key = rng.next64();
    }
    for (auto& row : ZobristKeys::prisoners) {
        for (auto& key : row) {
            key = rng.next64();
        }
    }
    for (auto& key : ZobristKeys::passes) {
        key = rng.next64();
    }
}
