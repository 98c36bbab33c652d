// Turning the finished root into a move: the most visited child, drawn in proportion
// to visits early in the game, passes checked against the score, and resignation.
#include <algorithm>

#include "board/game_history.h"
#include "core/console.h"
#include "core/settings.h"
#include "search/searcher.h"

namespace {

// Passing ends the game on the current score when the opponent has passed too.
bool passing_loses(float score, Color color) {
    return (score > 0.0f && color == WHITE) || (score < 0.0f && color == BLACK);
}

}  // namespace

Vertex Searcher::choose_move(SearchFlags flags) {
    const Color color = root_state_.side_to_move();
    root_->order_children(color);
    if (static_cast<std::int32_t>(root_state_.move_number()) < Settings.randomcnt) {
        root_->shuffle_first_by_visits();
    }
    if (root_->child_count() == 0) {
        return PASS;
    }
    SearchNode* best = root_->children().front().node();
    Vertex best_move = best->move();
    float best_value = best->visits() > 0 ? best->value_for(color) : 1.0f;

    const auto take_alternative = [&](const SearchNode* alternative) {
        best_move = alternative->move();
        best_value = alternative->visits() == 0 ? 1.0f : alternative->value_for(color);
    };

    if (has_flag(flags, SearchFlags::AvoidPass)) {
        if (best_move == PASS) {
            const SearchNode* alternative = root_->first_playable_non_pass(root_state_);
            if (alternative == nullptr) {
                diag_printf("Pass is the only acceptable move.\n");
                return PASS;
            }
            diag_printf("Preferring not to pass.\n");
            take_alternative(alternative);
        }
    } else if (!Settings.dumbpass) {
        if (best_move == PASS) {
            const float score = root_state_.area_result();
            if (!passing_loses(score, color)) {
                diag_printf("Passing wins :-)\n");
                return PASS;
            }
            diag_printf("Passing loses :-(\n");
            const SearchNode* alternative = root_->first_playable_non_pass(root_state_);
            if (alternative == nullptr) {
                diag_printf("No alternative to passing.\n");
                return PASS;
            }
            diag_printf("Avoiding pass because it loses.\n");
            take_alternative(alternative);
        } else if (root_state_.last_move() == PASS) {
            const float score = root_state_.area_result();
            if (!passing_loses(score, color)) {
                diag_printf("Passing wins, I'll pass out.\n");
                return PASS;
            }
            diag_printf("Passing loses, I'll play on.\n");
        }
    }

    if (best_move == PASS) {
        return PASS;
    }
    if (resign_now(best_value)) {
        diag_printf("Eval (%.2f%%) looks bad. Resigning.\n", 100.0f * best_value);
        return RESIGN;
    }
    return best_move;
}

bool Searcher::resign_now(float value) const {
    if (Settings.resignpct == 0) {
        return false;
    }
    const int squares = root_state_.board_size() * root_state_.board_size();
    const auto move_number = static_cast<std::int32_t>(root_state_.move_number());
    if (move_number <= squares / 4) {
        return false;
    }
    const float threshold = 0.01f * static_cast<float>(Settings.resignpct < 0 ? 10 : Settings.resignpct);
    if (value > threshold) {
        return false;
    }
    const Color color = root_state_.side_to_move();
    const int handicap = root_state_.handicap();
    if (handicap > 0 && color == WHITE && Settings.resignpct < 0) {
        const float handicap_threshold = threshold / static_cast<float>(handicap + 1);
        const float blend =
            std::min(1.0f, static_cast<float>(move_number) / (0.6f * static_cast<float>(squares)));
        const float blended = blend * threshold + (1.0f - blend) * handicap_threshold;
        if (value > blended) {
            return false;
        }
    }
    return true;
}
