// The game record: the current position, a snapshot of every position since the last
// anchor (for undo and redo) and the resignation. Copies share the immutable
// snapshots, so the search can copy a record cheaply. The clocks are kept apart.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/ko_state.h"

class GameHistory : public KoState {
public:
    // Chooses one more black handicap stone on the given game (the search does this for
    // free handicap beyond the fixed and grid stones).
    using StoneChooser = std::function<Vertex(GameHistory&)>;

    GameHistory();

    void start_game(int n, float komi);
    // Empty board of the same size; komi kept.
    void restart_game();

    // A point, PASS or RESIGN; a new move drops any redo entries.
    void make_move(Color c, Vertex v);
    // GTP colour and (lower-case) vertex text; refuses only bad colours and points that are
    // off the board or occupied.
    bool make_text_move(const std::string& color, const std::string& vertex);

    bool step_back();
    bool step_forward();
    void back_to_start();
    // The current position becomes move 0; the superko history is kept.
    void make_current_the_start();

    bool place_fixed_handicap(int stones);
    int place_grid_handicap(int stones);
    // Fixed stones, then grid stones, then stones from the chooser. Returns the number of
    // stones that could not be placed (only ever non-zero without a chooser).
    int choose_free_handicap(int stones, const StoneChooser& chooser);

    Color resigned_color() const { return static_cast<Color>(resigned_); }

    const std::vector<std::shared_ptr<const KoState>>& snapshots() const { return snapshots_; }

    // Prisoners, side to move, board picture and hashes on the diagnostic channel (the
    // clocks follow them in print_state of the time control).
    void print_position() const;

    // Board invariants plus the hashes and the snapshot of the current move; empty when
    // everything agrees.
    std::string consistency_error() const;

private:
    void take_snapshot();
    void restore(std::size_t index);

    std::vector<std::shared_ptr<const KoState>> snapshots_;
    std::int32_t resigned_ = EMPTY;
};
