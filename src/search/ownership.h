// Who owns each point at the end of the game, estimated by fast random playouts from a
// position to the end (no network): the base of the dead-stone judgement, of final_score
// and of any ownership display. Call estimate_ownership(position) for the default.
#pragma once

#include <array>
#include <cstdint>

#include "board/board_core.h"

class HashedBoard;

struct OwnershipOptions {
    // Playouts to the end; a few hundred settle a finished position.
    int playouts = 512;
    // 0 derives the seed from the stones and the side to move, so the same position always
    // gets the same estimate.
    std::uint64_t seed = 0;
    // Threads that share the playouts: the calling thread plus up to threads - 1 tasks on the
    // search pool; 0 means as many as the pool has workers. The result does not depend on it (each playout
    // has its own generator). Only 1 is allowed from a thread of the search pool itself.
    int threads = 0;
};

// Point index p = y * 19 + x (x the column from A, y the row from 1), as the network numbers
// points. owner[p] is the mean final owner, +1 black and -1 white; shared[p] is the share of
// playouts that ended with p empty and bordered by both colours (a seki liberty or dame no
// one could fill).
struct OwnershipEstimate {
    std::array<float, NUM_INTERSECTIONS> owner{};
    std::array<float, NUM_INTERSECTIONS> shared{};
    int playouts = 0;

    float owner_at(int x, int y) const { return owner[static_cast<std::size_t>(y * BOARD_SIZE + x)]; }
};

// Whether c playing on the empty point v leaves the new string of two or more stones with a
// single liberty without capturing anything: the playouts do that only with strings of a
// few stones (it is how a seki or a living group is thrown away); throw-ins and small
// sacrifices stay allowed, they destroy eyes.
bool big_self_atari(const BoardCore& board, Color c, Vertex v);

// Playouts with the side to move of the position first. They play random legal moves that
// neither fill a one-point eye of their own nor put a string of four or more stones into
// atari without capturing, under simple ko, until both sides pass; now and then a move
// answers an atari by the last move (capture or escape) instead; stones count for their
// colour and an empty region for the only colour that borders it. A seki between bigger
// strings therefore survives: neither side fills a shared liberty.
OwnershipEstimate estimate_ownership(const HashedBoard& position, const OwnershipOptions& options = {});

// Calls visit(points, size, borders) once for every empty region of the board: its points and
// the colours next to it as a mask (1 << BLACK, 1 << WHITE; 0 on an empty board).
template <class Visit>
void visit_empty_regions(const BoardCore& board, Visit&& visit) {
    std::array<std::uint8_t, NUM_VERTICES> seen{};
    std::array<Vertex, NUM_INTERSECTIONS> region{};
    const int n = board.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = board.vertex_at(x, y);
            if (board.color_at(v) != EMPTY || seen[static_cast<std::size_t>(v)]) {
                continue;
            }
            int size = 0;
            int borders = 0;
            region[static_cast<std::size_t>(size++)] = v;
            seen[static_cast<std::size_t>(v)] = 1;
            for (int i = 0; i < size; i++) {
                const Vertex r = region[static_cast<std::size_t>(i)];
                for (int d = 0; d < 4; d++) {
                    const Vertex w = r + board.direction(d);
                    const Color wc = board.color_at(w);
                    if (wc == EMPTY && !seen[static_cast<std::size_t>(w)]) {
                        seen[static_cast<std::size_t>(w)] = 1;
                        region[static_cast<std::size_t>(size++)] = w;
                    } else if (wc == BLACK || wc == WHITE) {
                        borders |= 1 << wc;
                    }
                }
            }
            visit(region.data(), size, borders);
        }
    }
}
