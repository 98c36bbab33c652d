/*
 * Encodes a game as stone planes relative to the side to move, then spreads the bits into floats
 * for the network. The planes are gathered in board orientation; the symmetry enters only in the
 * expansion, through the same table that finish_heads uses to put the priors back.
 */
#include "network/input_planes.h"

#include <algorithm>

#include "board/game_history.h"

const SymmetryTableRecord SymmetryTable;

namespace NeuralNet {

InputPlanes collect_planes(const GameHistory& history) {
    InputPlanes planes;
    const Color to_move = history.to_move();
    planes[to_move == BLACK ? 2 * HISTORY_DEPTH : 2 * HISTORY_DEPTH + 1].set();

    const auto& snapshots = history.snapshots();
    const std::uint64_t m = history.move_number();
    // Early in a game there are fewer positions than planes: at move 2 only depths 0 to 2 are
    // visited and the deeper planes stay empty.
    const std::uint64_t depths = std::min<std::uint64_t>(m + 1, HISTORY_DEPTH);
    for (std::uint64_t d = 0; d < depths; ++d) {
        // A record always holds the positions up to its move number; never read past it.
        if (m - d >= snapshots.size()) {
            continue;
        }
        const KoState& position = *snapshots[m - d];
        // The network knows only the full-size board.
        if (position.board_size() != BOARD_SIZE) {
            continue;
        }
        InputPlanes::value_type& own = planes[d];
        InputPlanes::value_type& theirs = planes[HISTORY_DEPTH + d];
        for (int y = 0; y < BOARD_SIZE; ++y) {
            for (int x = 0; x < BOARD_SIZE; ++x) {
                // The position is indexed with a one-point border, so rows are 21 wide: (0, 0) is
                // index 22 and (18, 18) is 418.
                const Color c = position.color_at((y + 1) * (BOARD_SIZE + 2) + (x + 1));
                if (c == BLACK || c == WHITE) {
                    (c == to_move ? own : theirs).set(y * BOARD_SIZE + x);
                }
            }
        }
    }
    return planes;
}

void expand_planes(const InputPlanes& planes, int symmetry, float* out) {
    const SymmetryTableRecord::Map& map = SymmetryTable[symmetry];
    for (int p = 0; p < INPUT_PLANES; ++p) {
        float* plane = out + p * NUM_INTERSECTIONS;
        for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
            // Each input point reads the board point it maps to: under symmetry 4, which swaps
            // rows and columns, input 1 reads point 19.
            plane[i] = planes[p][map[i]] ? 1.0f : 0.0f;
        }
    }
}

std::vector<float> expand_planes(const InputPlanes& planes, int symmetry) {
    std::vector<float> out(static_cast<std::size_t>(INPUT_PLANES) * NUM_INTERSECTIONS);
    expand_planes(planes, symmetry, out.data());
    return out;
}

}  // namespace NeuralNet
