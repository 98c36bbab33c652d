/*
 * Keeps two running hashes beside the board: the stone hash covers the arrangement alone, while
 * the position hash adds prisoners, side to move, ko point and passes. Stone and prisoner changes
 * arrive through the hook as the shared core makes them; make_move handles the remaining parts.
 * Each update XORs the old key out and the new one in, and must match what compute_hash builds
 * from scratch.
 */
#include "board/hashed_board.h"

#include <type_traits>

#include "board/board_core_impl.h"
#include "board/zobrist.h"

static_assert(std::is_trivially_copyable<HashedBoard>::value, "a position is copied as one block");
static_assert(sizeof(HashedBoard) == 6720, "HashedBoard layout changed: copies are sized for it");

// Empty points have keys too, so placing a stone swaps the EMPTY key for the colour's key.
void HashedBoard::HashHook::stone_changed(Vertex v, Color from, Color to) {
    const std::uint64_t change = ZobristKeys::stone[from][v] ^ ZobristKeys::stone[to][v];
    board.hash_ ^= change;
    board.ko_hash_ ^= change;
}

void HashedBoard::HashHook::prisoners_changed(Color c, int from, int to) {
    board.hash_ ^= ZobristKeys::prisoners[c][prisoner_key_index(from)] ^
                   ZobristKeys::prisoners[c][prisoner_key_index(to)];
}

std::uint64_t HashedBoard::stone_part() const {
    std::uint64_t h = HASH_BASE;
    for (Vertex v = 0; v < num_vertices(); v++) {
        const Color c = color_at(v);
        if (c != OFF_BOARD) {
            h ^= ZobristKeys::stone[c][v];
        }
    }
    return h;
}

std::uint64_t HashedBoard::compute_ko_hash() const {
    return stone_part();
}

std::uint64_t HashedBoard::compute_hash() const {
    std::uint64_t h = stone_part();
    h ^= ZobristKeys::prisoners[BLACK][prisoner_key_index(captured_by(BLACK))];
    h ^= ZobristKeys::prisoners[WHITE][prisoner_key_index(captured_by(WHITE))];
    if (side_to_move() == BLACK) {
        h ^= SIDE_TO_MOVE_KEY;
    }
    h ^= ZobristKeys::ko[ko_point_];
    // With no passes the two keys cancel, so the first pass leaves passes[0] ^ passes[1], just as
    // the update in make_move does.
    h ^= ZobristKeys::passes[0] ^ ZobristKeys::passes[passes_];
    return h;
}

void HashedBoard::clear_to_size(int n) {
    BoardCore::clear_to_size(n);
    ko_point_ = NO_VERTEX;
    passes_ = 0;
    // Computed after the ko point and passes are reset, since compute_hash reads both.
    hash_ = compute_hash();
    ko_hash_ = compute_ko_hash();
}

void HashedBoard::set_side_to_move(Color c) {
    if (c != side_to_move()) {
        hash_ ^= SIDE_TO_MOVE_KEY;
    }
    BoardCore::set_side_to_move(c);
}

Vertex HashedBoard::place_stone(Color c, Vertex v) {
    HashHook hook{*this};
    return place_stone_hooked(c, v, hook);
}

int HashedBoard::lift_string(Vertex v) {
    HashHook hook{*this};
    return lift_string_hooked(v, hook);
}

// Any v other than PASS is played as a point, so RESIGN must be handled by the caller.
void HashedBoard::make_move(Color c, Vertex v) {
    hash_ ^= ZobristKeys::ko[ko_point_];
    if (v == PASS) {
        ko_point_ = NO_VERTEX;
    } else {
        ko_point_ = place_stone(c, v);
    }
    hash_ ^= ZobristKeys::ko[ko_point_];
    move_number_++;
    last_move_ = v;
    // If c is not the side to move, its opponent already is, and the key must stay as it is.
    if (c == side_to_move()) {
        hash_ ^= SIDE_TO_MOVE_KEY;
    }
    BoardCore::set_side_to_move(opponent(c));
    hash_ ^= ZobristKeys::passes[passes_];
    // Capped at 4, the last index of the pass keys.
    passes_ = v == PASS ? (passes_ + 1 < 4 ? passes_ + 1 : 4) : 0;
    hash_ ^= ZobristKeys::passes[passes_];
}

bool HashedBoard::can_play(Color c, Vertex v) const {
    if (v == PASS || v == RESIGN) {
        return true;
    }
    // The ban holds for both colours; without a ko the field is NO_VERTEX, which is not a playable
    // point.
    if (v == ko_point_) {
        return false;
    }
    if (color_at(v) != EMPTY) {
        return false;
    }
    if (empty_neighbors(v) != 0) {
        return true;
    }
    const Color enemy = opponent(c);
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + direction(d);
        const Color wc = color_at(w);
        // The new stone fills one liberty, so a friendly string needs a second to survive.
        if (wc == c && string_liberties(w) > 1) {
            return true;
        }
        // v is this enemy string's last liberty, so playing there captures it and makes room.
        if (wc == enemy && string_liberties(w) <= 1) {
            return true;
        }
    }
    return false;
}

// An area lead of 10 with handicap 2 and komi 0.5 gives 7.5.
float HashedBoard::area_result() const {
    const float difference = static_cast<float>(area_count(BLACK) - area_count(WHITE));
    return difference - (static_cast<float>(handicap_) + komi_);
}
