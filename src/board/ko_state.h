// A position with the stone-arrangement hashes of every earlier position of the game,
// for positional superko. This is the unit the game record snapshots and the search copies.
#pragma once

#include <cstdint>
#include <vector>

#include "board/hashed_board.h"

class KoState : public HashedBoard {
public:
    // A new game: empty board of side n with the given komi and nothing played.
    void start_game(int n, float komi);

    // HashedBoard::make_move, then the new arrangement joins the history.
    void make_move(Color c, Vertex v);

    // True when the current stone arrangement occurred earlier in the history.
    bool repeats_position() const;

    const std::vector<std::uint64_t>& past_ko_hashes() const { return past_ko_hashes_; }

protected:
    void reset_ko_history() { past_ko_hashes_.assign(1, ko_hash()); }

private:
    std::vector<std::uint64_t> past_ko_hashes_;
};
