// What the network sees: the 18 bit planes of a position, the eight board symmetries,
// and the float input they expand to under one of them.
#pragma once

#include <array>
#include <bitset>
#include <vector>

#include "board/board_geometry.h"
#include "network/net_weights.h"

class GameHistory;

// Planes 0-7: stones of the side to move, now and up to 7 positions back; 8-15: the
// opponent's; 16: all set when black is to move; 17: all set when white is.
using InputPlanes = std::array<std::bitset<NUM_INTERSECTIONS>, INPUT_PLANES>;

constexpr int NUM_SYMMETRIES = 8;
constexpr int HISTORY_DEPTH = 8;

// Entry [s][y * 19 + x] is the point that symmetry s maps (x, y) to.
class SymmetryTableRecord {
public:
    using Map = std::array<int, NUM_INTERSECTIONS>;

    constexpr SymmetryTableRecord() : maps_{} {
        for (int s = 0; s < NUM_SYMMETRIES; ++s) {
            for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
                int row = i / BOARD_SIZE;
                int column = i % BOARD_SIZE;
                int kind = s;
                if (kind >= 4) {
                    const int t = row;
                    row = column;
                    column = t;
                    kind -= 4;
                }
                if (kind & 1) {
                    row = BOARD_SIZE - 1 - row;
                }
                if (kind & 2) {
                    column = BOARD_SIZE - 1 - column;
                }
                maps_[s][i] = row * BOARD_SIZE + column;
            }
        }
    }

    constexpr const Map& operator[](int s) const { return maps_[s]; }

private:
    std::array<Map, NUM_SYMMETRIES> maps_;
};

// Built at compile time, so it is ready before any thread can look at it.
extern const SymmetryTableRecord SymmetryTable;

namespace NeuralNet {

// The planes of the current position of the game, with up to 8 positions of history.
InputPlanes collect_planes(const GameHistory& history);

// input[p * 361 + i] = bit SymmetryTable[symmetry][i] of plane p; out holds 18 x 361.
void expand_planes(const InputPlanes& planes, int symmetry, float* out);
std::vector<float> expand_planes(const InputPlanes& planes, int symmetry);

}  // namespace NeuralNet
