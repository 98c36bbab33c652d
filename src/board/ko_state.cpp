/*
 * Adds a list of stone hashes to the position, one for the start and one per move or pass, and
 * searches it for repetition.
 */
#include "board/ko_state.h"

void KoState::start_game(int n, float komi) {
    HashedBoard::clear_to_size(n);
    set_komi(komi);
    set_move_number(0);
    set_passes(0);
    set_ko_point(NO_VERTEX);
    set_last_move(NO_VERTEX);
    set_handicap(0);
    // Comes after the clearing, because it stores the empty board's hash as first entry.
    reset_ko_history();
}

void KoState::make_move(Color c, Vertex v) {
    HashedBoard::make_move(c, v);
    past_ko_hashes_.push_back(ko_hash());
}

bool KoState::repeats_position() const {
    if (past_ko_hashes_.empty()) {
        return false;
    }
    const std::uint64_t current = ko_hash();
    // The newest entry is the current position itself.
    for (auto i = past_ko_hashes_.size() - 1; i-- > 0;) {
        if (past_ko_hashes_[i] == current) {
            return true;
        }
    }
    return false;
}
