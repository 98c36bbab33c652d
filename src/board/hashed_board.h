// A playable position: the stone board plus its Zobrist hashes (kept up to date at
// every change), komi, handicap, consecutive passes, the simple-ko point, the move
// number and the last move. Still one fixed-size block.
#pragma once

#include <cstdint>

#include "board/board_core.h"

class HashedBoard : public BoardCore {
public:
    // Board reset with both hashes computed from scratch; the other fields are set by start_game.
    void clear_to_size(int n);

    // Toggles the side-to-move key only when the side actually changes.
    void set_side_to_move(Color c);

    // Plays a stone or PASS for c, legal or not (suicide is carried out).
    void make_move(Color c, Vertex v);

    // Occupancy, simple ko and suicide; superko is KoState's business.
    bool can_play(Color c, Vertex v) const;

    // Black's area minus white's, komi and handicap; positive favours black.
    float area_result() const;

    // Both hashes recomputed from the position; equal to hash()/ko_hash() when the
    // incremental updates are right.
    std::uint64_t compute_hash() const;
    std::uint64_t compute_ko_hash() const;

    // Board changes that keep the hashes; they hide the plain board's versions.
    Vertex place_stone(Color c, Vertex v);
    int lift_string(Vertex v);

    std::uint64_t hash() const { return hash_; }
    std::uint64_t ko_hash() const { return ko_hash_; }
    float komi() const { return komi_; }
    void set_komi(float komi) { komi_ = komi; }
    int handicap() const { return handicap_; }
    void set_handicap(int handicap) { handicap_ = handicap; }
    int passes() const { return passes_; }
    // A plain store: the hash keeps the pass part it had.
    void set_passes(int passes) { passes_ = passes; }
    Vertex ko_point() const { return ko_point_; }
    std::uint64_t move_number() const { return move_number_; }
    Vertex last_move() const { return last_move_; }

protected:
    struct HashHook {
        HashedBoard& board;
        void stone_changed(Vertex v, Color from, Color to);
        void prisoners_changed(Color c, int from, int to);
    };

    void set_ko_point(Vertex v) { ko_point_ = v; }
    void set_move_number(std::uint64_t n) { move_number_ = n; }
    void set_last_move(Vertex v) { last_move_ = v; }

private:
    std::uint64_t stone_part() const;

    std::uint64_t hash_ = 0;
    std::uint64_t ko_hash_ = 0;
    float komi_ = 0.0f;
    std::int32_t handicap_ = 0;
    std::int32_t passes_ = 0;
    std::int32_t ko_point_ = NO_VERTEX;
    std::uint64_t move_number_ = 0;
    std::int32_t last_move_ = NO_VERTEX;
};

// Prisoner keys exist for counts 0 to 881; larger counts wrap so that adding and
// removing the same count always cancels.
inline int prisoner_key_index(int count) {
    return count % (2 * NUM_VERTICES);
}
