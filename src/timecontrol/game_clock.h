// Both players' clocks under absolute time, Canadian overtime or byo-yomi, the time
// budget of one move, and the clock's text forms. All times are centiseconds.
#pragma once

#include <chrono>
#include <string>

#include "board/board_geometry.h"

class GameHistory;

enum class TimeManageMode : int { AUTO = -1, OFF = 0, ON = 1, FAST = 2 };

// How moves spend the clock: whether time management is on (AUTO is resolved by the
// program before a clock sees it and counts as ON) and the safety margin of each move.
struct TimeParams {
    TimeManageMode timemanage = TimeManageMode::ON;
    int lagbuffer = 100;  // centiseconds
};

class GameClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    GameClock(int board_size, int main_time, int period_time, int period_stones, int period_count,
              TimeParams time = {});
    // The clock of a new 19x19 game before any time settings: an hour each, no overtime.
    static GameClock new_game(TimeParams time = {});

    // Both colours back to the start of the time control.
    void restart_clocks();
    // Spreads the main time over a number of moves that depends on the board and on
    // whether time management is on.
    void set_board_size(int board_size);

    void start_turn(Color c);
    // Charges the thinking time since start_turn and moves through the overtime periods.
    void end_turn(Color c);
    // Charges a turn that took exactly elapsed centiseconds.
    void charge_turn(Color c, int elapsed);

    int move_budget(Color c) const;
    // The controller's report of a clock (GTP time_left).
    void set_time_left(Color c, int time, int stones);
    // Whether time saved on this move can be used later.
    bool can_bank_time(Color c) const;

    void print_clock(Color c) const;
    std::string sgf_time_properties() const;

    int main_time() const { return main_time_; }
    int period_time() const { return period_time_; }
    int period_stones() const { return period_stones_; }
    int period_count() const { return period_count_; }
    int expected_moves() const { return expected_moves_; }
    const TimeParams& time_params() const { return time_; }
    int remaining(Color c) const { return remaining_[c]; }
    int stones_left(Color c) const { return stones_left_[c]; }
    int periods_left(Color c) const { return periods_left_[c]; }
    bool in_overtime(Color c) const { return in_overtime_[c]; }

    bool is_canadian() const { return period_time_ > 0 && period_stones_ > 0; }
    bool is_byo_yomi() const { return period_time_ > 0 && period_stones_ == 0 && period_count_ > 0; }
    bool is_unlimited() const { return period_time_ > 0 && period_stones_ == 0 && period_count_ == 0; }

private:
    void enter_overtime(Color c);

    int main_time_;
    int period_time_;
    int period_stones_;
    int period_count_;
    TimeParams time_;
    int expected_moves_ = 0;
    int remaining_[2]{};
    int stones_left_[2]{};
    int periods_left_[2]{};
    bool in_overtime_[2]{};
    TimePoint turn_started_[2];
};

// The game's position followed by both clocks on the diagnostic channel.
void print_state(const GameHistory& game, const GameClock& clock);
