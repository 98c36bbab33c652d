/*
 * Keeps two independent clocks, indexed by colour, and turns their state into the time one move
 * may use. A turn runs from start_turn to end_turn, which measures it and hands the centiseconds
 * to charge_turn, where main time, overtime stones and periods are all updated. move_budget and
 * can_bank_time only read that state, while set_time_left overwrites it with the controller's
 * figures. Which kind of overtime applies follows from the period settings, fixed at construction.
 */
#include "timecontrol/game_clock.h"

#include <algorithm>
#include <climits>

#include "board/game_history.h"
#include "core/console.h"

// Both turn starts are set here, so an end_turn without an earlier start_turn measures from
// construction. The expected move count needs time_, which the initialiser list has already
// filled.
GameClock::GameClock(int board_size, int main_time, int period_time, int period_stones, int period_count,
                     TimeParams time)
    : main_time_(main_time),
      period_time_(period_time),
      period_stones_(period_stones),
      period_count_(period_count),
      time_(time) {
    turn_started_[BLACK] = turn_started_[WHITE] = std::chrono::steady_clock::now();
    restart_clocks();
    set_board_size(board_size);
}

// The 25 stones have no effect here, because is_canadian() also needs a positive period time.
GameClock GameClock::new_game(TimeParams time) {
    return GameClock(BOARD_SIZE, 360000, 0, 25, 0, time);
}

void GameClock::restart_clocks() {
    for (const Color c : {BLACK, WHITE}) {
        remaining_[c] = main_time_;
        stones_left_[c] = period_stones_;
        periods_left_[c] = period_count_;
        // With no main time the game begins in overtime, and the clock must hold a full period
        // instead of 0.
        in_overtime_[c] = main_time_ <= 0;
        if (in_overtime_[c]) {
            remaining_[c] = period_time_;
        }
    }
}

void GameClock::set_board_size(int board_size) {
    const int points = board_size * board_size;
    // The divisor sets how thinly main time is spread: on 19x19 the 361 points give 72 moves with
    // management off and 40 otherwise.
    expected_moves_ = time_.timemanage == TimeManageMode::OFF ? points / 5 : points / 9;
}

void GameClock::start_turn(Color c) {
    turn_started_[c] = std::chrono::steady_clock::now();
}

void GameClock::end_turn(Color c) {
    const auto elapsed = std::chrono::steady_clock::now() - turn_started_[c];
    // Fractions of a centisecond are dropped, so 1239 ms is charged as 123.
    const auto centiseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10;
    charge_turn(c, static_cast<int>(centiseconds));
}

void GameClock::enter_overtime(Color c) {
    // Replaces what is left, so time overrun at the end of main time is not taken from the first
    // period.
    remaining_[c] = period_time_;
    stones_left_[c] = period_stones_;
    periods_left_[c] = period_count_;
    in_overtime_[c] = true;
}

void GameClock::charge_turn(Color c, int elapsed) {
    // The controller may have set a clock near the int range; saturate rather than wrap.
    remaining_[c] = static_cast<int>(std::max<long long>(
        INT_MIN, std::min<long long>(INT_MAX, static_cast<long long>(remaining_[c]) - elapsed)));
    // Tests the state from before this turn, so the move that uses up main time costs no overtime
    // stone or period.
    if (in_overtime_[c]) {
        if (is_canadian()) {
            stones_left_[c] -= stones_left_[c] > INT_MIN ? 1 : 0;
        } else if (period_count_ != 0 && elapsed > period_time_) {
            // A byo-yomi period is lost only when the turn took longer than a whole one; a turn of
            // exactly period_time_ keeps it.
            periods_left_[c] -= periods_left_[c] > INT_MIN ? 1 : 0;
        }
    }
    if (!in_overtime_[c] && remaining_[c] <= 0) {
        enter_overtime(c);
    } else if (in_overtime_[c] && is_canadian() && stones_left_[c] <= 0) {
        // The last stone of a Canadian period has been played, so a new period starts with full
        // time and a full set of stones.
        remaining_[c] = period_time_;
        stones_left_[c] = period_stones_;
    } else if (in_overtime_[c] && period_count_ != 0) {
        remaining_[c] = period_time_;
    }
}

// Gives the centiseconds for one move: an equal share of the spendable time plus an extra that
// comes back with each move. A new 19x19 clock with default parameters yields (360000 - 100) / 40
// = 8997.
int GameClock::move_budget(Color c) const {
    // Wide arithmetic: the controller may report times near the int range.
    long long time_left = remaining_[c];
    long long moves = expected_moves_;
    long long extra = 0;
    if (period_time_ != 0) {
        if (period_stones_ == 0 && period_count_ == 0) {
            // Overtime without stones or periods means no limit; this is 31 days in centiseconds.
            return 267840000;
        }
        if (in_overtime_[c]) {
            if (is_canadian()) {
                // The period must last for the stones still owed, so they replace the expected
                // move count.
                moves = stones_left_[c];
            } else {
                // In byo-yomi overtime the period renews after a move, so one period is the whole
                // budget.
                time_left = 0;
                extra = period_time_;
            }
        } else if (is_canadian()) {
            extra = static_cast<long long>(period_time_) / period_stones_;
            time_left = static_cast<long long>(remaining_[c]) + extra;
        } else {
            // Periods before the last are spent like main time, and the last one is the per-move
            // extra. With 6000 left and five periods of 3000, time_left is 18000, and 40 moves
            // with a lag of 100 give 447 + 2900 = 3347.
            time_left = remaining_[c] + static_cast<long long>(period_time_) * (periods_left_[c] - 1LL);
            extra = period_time_;
        }
    }
    const long long lag = time_.lagbuffer;
    // The lower bounds keep a lag larger than the time from going negative and a stone count of 0
    // from dividing by zero.
    const long long budget =
        std::max(time_left - lag, 0LL) / std::max(moves, 1LL) + std::max(extra - lag, 0LL);
    return static_cast<int>(std::min<long long>(budget, INT_MAX));
}

void GameClock::set_time_left(Color c, int time, int stones) {
    remaining_[c] = time;
    // A report of no time and no stones is taken as the end of main time, so the clock gets a full
    // period.
    if (time == 0 && stones == 0) {
        in_overtime_[c] = true;
        remaining_[c] = period_time_;
        stones_left_[c] = period_stones_;
        periods_left_[c] = period_count_;
    }
    if (stones != 0) {
        in_overtime_[c] = true;
    }
    if (in_overtime_[c]) {
        if (is_canadian()) {
            stones_left_[c] = stones;
        } else if (period_count_ != 0) {
            // The controller's second number counts stones in Canadian overtime but periods in
            // byo-yomi.
            periods_left_[c] = stones;
        }
    }
}

bool GameClock::can_bank_time(Color c) const {
    if (!in_overtime_[c]) {
        return true;
    }
    // Byo-yomi resets the period after a move, so saved time is lost.
    if (period_count_ != 0) {
        return false;
    }
    // After the last Canadian stone a new period replaces whatever time is left.
    return !(is_canadian() && stones_left_[c] == 1);
}

void GameClock::print_clock(Color c) const {
    const int seconds = remaining_[c] / 100;
    const int minutes = seconds / 60;
    const int hours = minutes / 60;
    diag_printf("%s time: %02d:%02d:%02d", c == BLACK ? "Black" : "White", hours, minutes % 60, seconds % 60);
    if (in_overtime_[c]) {
        if (is_canadian()) {
            diag_printf(", %d stones left", stones_left_[c]);
        } else if (period_count_ != 0) {
            diag_printf(", %d period(s) of %d seconds left", periods_left_[c], period_time_ / 100);
        }
    }
    diag_printf("\n");
}

std::string GameClock::sgf_time_properties() const {
    // A game without a limit has no main time worth stating, so it gets no properties.
    if (is_unlimited()) {
        return std::string();
    }
    std::string text = "TM[" + std::to_string(main_time_ / 100) + "]";
    if (period_time_ != 0) {
        // Times become whole seconds: 25 stones in 60000 centiseconds give OT[25/600 Canadian].
        if (is_canadian()) {
            text += "OT[" + std::to_string(period_stones_) + "/" + std::to_string(period_time_ / 100) +
                    " Canadian]";
        } else {
            text += "OT[" + std::to_string(period_count_) + "x" + std::to_string(period_time_ / 100) +
                    " byo-yomi]";
        }
    }
    return text;
}

void print_state(const GameHistory& game, const GameClock& clock) {
    game.print_position();
    clock.print_clock(BLACK);
    clock.print_clock(WHITE);
    diag_printf("\n");
}
