// Dead, alive and seki stones of a position and its score with the dead stones taken off,
// judged from the ownership estimate. final_status_list, final_score, the pass rule and the
// search's scoring of positions ended by two passes all go by this one judgement.
#pragma once

#include <array>
#include <cstdint>

#include "board/board_geometry.h"
#include "search/ownership.h"

class HashedBoard;

enum class StoneStatus : std::uint8_t { Empty, Alive, Dead, Seki };

struct FinalStatus {
    // By vertex; whole strings share one status.
    std::array<StoneStatus, NUM_VERTICES> status{};
    // Black's area minus white's, komi and handicap, with the dead stones off the board.
    float score = 0.0f;

    StoneStatus at(Vertex v) const { return status[static_cast<std::size_t>(v)]; }
    // Whether any stone of c is dead.
    bool any_dead(const HashedBoard& position, Color c) const;
};

// A string is dead when the other colour owns its points in most playouts (averaged over
// its stones); a living string with a liberty that stays shared in most playouts is in seki.
FinalStatus judge_final_status(const HashedBoard& position, const OwnershipEstimate& estimate);

// The judgement on a fresh default estimate (threads as in OwnershipOptions).
FinalStatus final_status(const HashedBoard& position, int threads = 0);
FinalStatus final_status(const HashedBoard& position, const OwnershipOptions& options);

// Black's area minus white's with the dead stones off, before komi and handicap: the same
// number final_status gives, computed on the calling thread alone and remembered by stone
// arrangement and side to move. Safe from any thread, the search's workers included.
int cached_area_difference(const HashedBoard& position);

// The position's score with the dead stones off, from cached_area_difference.
float cached_final_score(const HashedBoard& position);
