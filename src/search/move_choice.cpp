// Turning the finished root into a move: the most visited child, drawn in proportion
// to visits early in the game, passes checked against both counts of the score, dead
// stones captured first, own eyes never filled, and resignation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "board/game_history.h"
#include "core/console.h"
#include "search/final_status.h"
#include "search/searcher.h"

namespace {

// Passing ends the game on the current score when the opponent has passed too.
bool passing_loses(float score, Color color) {
    return (score > 0.0f && color == WHITE) || (score < 0.0f && color == BLACK);
}

// An owner value this far from zero: one side ends up with the point in 19 playouts of 20.
constexpr float SETTLED_OWNER = 0.9f;

std::string score_text(float score) {
    char text[32];
    if (score > 0.1f || score < -0.1f) {
        std::snprintf(text, sizeof(text), "%c+%.1f", score > 0.0f ? 'B' : 'W',
                      static_cast<double>(std::fabs(score)));
    } else {
        std::snprintf(text, sizeof(text), "0");
    }
    return text;
}

// The two counts a pass is judged by: every stone on the board alive (what a controller
// without dead-stone marking counts), and the dead stones taken off (the real result).
struct PassCounts {
    float plain = 0.0f;
    OwnershipEstimate estimate;
    FinalStatus status;
    bool plain_loses = false;
    bool dead_off_loses = false;

    PassCounts(const GameHistory& game, Color color)
        : plain(game.area_result()),
          estimate(estimate_ownership(game)),
          status(judge_final_status(game, estimate)) {
        plain_loses = passing_loses(plain, color);
        dead_off_loses = passing_loses(status.score, color);
    }
    bool wins() const { return !plain_loses && !dead_off_loses; }
    // Only dead enemy stones standing in our area make the plain count lose: capture them.
    bool capture_first() const { return plain_loses && !dead_off_loses; }

    // Whether a stone on the empty point v belongs to a region the playouts all but settle.
    bool settled(const GameHistory& game, Vertex v) const {
        int x;
        int y;
        game.coords_of(v, x, y);
        return std::fabs(estimate.owner_at(x, y)) >= SETTLED_OWNER;
    }

    // Whether nothing is left to play for: every empty point all but settled for one side or
    // a liberty that stays shared (seki), and no living string of ours in atari.
    bool game_over(const GameHistory& game, Color color) const {
        const int n = game.board_size();
        for (int x = 0; x < n; x++) {
            for (int y = 0; y < n; y++) {
                const Vertex v = game.vertex_at(x, y);
                const auto point = static_cast<std::size_t>(y * BOARD_SIZE + x);
                if (game.color_at(v) == EMPTY) {
                    if (std::fabs(estimate.owner[point]) < SETTLED_OWNER && estimate.shared[point] < 0.5f) {
                        return false;
                    }
                } else if (game.color_at(v) == color && status.at(v) != StoneStatus::Dead &&
                           game.string_liberties(v) < 2) {
                    return false;
                }
            }
        }
        return true;
    }

    void print() const {
        const char* decided = wins()            ? "both counts win"
                              : !dead_off_loses ? "the plain count decided"
                              : !plain_loses    ? "the count with dead stones off decided"
                                                : "both counts lose";
        diag_printf("Plain count %s, with dead stones off %s: %s.\n", score_text(plain).c_str(),
                    score_text(status.score).c_str(), decided);
    }
};

// A move that takes a liberty from a dead enemy string, the one with fewest liberties first,
// without filling an eye of our own, repeating a position or leaving the new stones in
// atari (unless it captures). Inside our own area such a move costs nothing. NO_VERTEX when
// there is none.
Vertex dead_stone_capture(const GameHistory& game, Color color, const FinalStatus& status) {
    const Color enemy = opponent(color);
    Vertex best = NO_VERTEX;
    int best_liberties = 0;
    const int n = game.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = game.vertex_at(x, y);
            if (game.color_at(v) != EMPTY || !game.can_play(color, v) || game.looks_like_eye(color, v)) {
                continue;
            }
            int target_liberties = 0;
            for (int d = 0; d < 4; d++) {
                const Vertex w = v + game.direction(d);
                if (game.color_at(w) == enemy && status.at(w) == StoneStatus::Dead) {
                    const int liberties = game.string_liberties(w);
                    if (target_liberties == 0 || liberties < target_liberties) {
                        target_liberties = liberties;
                    }
                }
            }
            if (target_liberties == 0 || (best != NO_VERTEX && target_liberties >= best_liberties)) {
                continue;
            }
            GameHistory after = game;
            after.make_move(color, v);
            const bool captures = target_liberties == 1;
            if (after.repeats_position() || (!captures && after.string_liberties(v) < 2)) {
                continue;
            }
            best = v;
            best_liberties = target_liberties;
        }
    }
    return best;
}

}  // namespace

Vertex Searcher::choose_move(SearchFlags flags) {
    const Color color = root_state_.side_to_move();
    root_->order_children(color);
    if (static_cast<std::int32_t>(root_state_.move_number()) < params_.randomcnt) {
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

    const auto take_capture = [&](Vertex capture) {
        best_move = capture;
        best_value = 1.0f;
        for (const auto& edge : root_->children()) {
            const SearchNode* child = edge.node();
            if (child != nullptr && child->move() == capture && child->visits() > 0) {
                best_value = child->value_for(color);
            }
        }
    };

    // The most visited child that neither passes, fills an own eye, nor throws a string of
    // ours into atari.
    const auto first_acceptable = [&]() -> const SearchNode* {
        for (const auto& edge : root_->children()) {
            const SearchNode* child = edge.node();
            if (child != nullptr && child->move() != PASS &&
                !root_state_.looks_like_eye(color, child->move()) &&
                !big_self_atari(root_state_, color, child->move())) {
                return child;
            }
        }
        return nullptr;
    };

    bool decided = false;
    std::optional<PassCounts> lost_after_pass;
    if (has_flag(flags, SearchFlags::CaptureDead)) {
        const FinalStatus status = final_status(root_state_);
        const Vertex capture = status.any_dead(root_state_, opponent(color))
                                   ? dead_stone_capture(root_state_, color, status)
                                   : NO_VERTEX;
        if (capture != NO_VERTEX) {
            diag_printf("Capturing dead stones.\n");
            take_capture(capture);
            decided = true;
        }
        // Nothing left to capture safely: the game ends by the normal rule. Playing on
        // regardless would throw away a seki or our own liberties.
        flags = SearchFlags::Normal;
    }

    if (!decided && has_flag(flags, SearchFlags::AvoidPass)) {
        if (best_move == PASS) {
            const SearchNode* alternative = first_acceptable();
            if (alternative == nullptr) {
                diag_printf("Pass is the only acceptable move.\n");
                return PASS;
            }
            diag_printf("Preferring not to pass.\n");
            take_alternative(alternative);
        }
    } else if (!decided && !params_.dumbpass) {
        if (best_move == PASS) {
            const PassCounts counts(root_state_, color);
            if (counts.wins()) {
                diag_printf("Passing wins :-)\n");
                counts.print();
                return PASS;
            }
            diag_printf("Passing loses :-(\n");
            counts.print();
            const Vertex capture =
                counts.capture_first() ? dead_stone_capture(root_state_, color, counts.status) : NO_VERTEX;
            const SearchNode* alternative = first_acceptable();
            if (capture == NO_VERTEX && alternative == nullptr) {
                diag_printf("No alternative to passing.\n");
                return PASS;
            }
            diag_printf("Avoiding pass because it loses.\n");
            if (capture != NO_VERTEX) {
                take_capture(capture);
            } else {
                take_alternative(alternative);
            }
        } else if (root_state_.last_move() == PASS) {
            const PassCounts counts(root_state_, color);
            if (counts.wins()) {
                diag_printf("Passing wins, I'll pass out.\n");
                counts.print();
                return PASS;
            }
            diag_printf("Passing loses, I'll play on.\n");
            counts.print();
            const Vertex capture =
                counts.capture_first() ? dead_stone_capture(root_state_, color, counts.status) : NO_VERTEX;
            if (capture != NO_VERTEX) {
                take_capture(capture);
            } else if (counts.dead_off_loses) {
                lost_after_pass.emplace(counts);
            }
        } else if (game_may_be_over() && !passing_loses(root_state_.area_result(), color)) {
            // Ahead with nothing left to play for: moves inside settled areas change nothing
            // under area scoring, and playing them until only eyes are left drags the game out.
            const PassCounts counts(root_state_, color);
            if (counts.wins() && counts.game_over(root_state_, color)) {
                diag_printf("Nothing is left to play for and passing wins :-)\n");
                counts.print();
                return PASS;
            }
        }
    }

    // A one-point eye of our own is never filled while another acceptable move exists.
    if (best_move != PASS && root_state_.looks_like_eye(color, best_move)) {
        const SearchNode* alternative = first_acceptable();
        if (alternative == nullptr) {
            diag_printf("No alternative to passing.\n");
            return PASS;
        }
        take_alternative(alternative);
    }

    // The opponent has passed and we are behind with the dead stones off: a move on a point
    // that is all but settled (inside our own area, or deep in theirs) cannot change the
    // result, and playing such moves until only eyes are left only drags the game out.
    if (lost_after_pass && best_move != PASS && lost_after_pass->settled(root_state_, best_move) &&
        resign_allowed()) {
        diag_printf("No move changes the count. Resigning.\n");
        return RESIGN;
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

bool Searcher::game_may_be_over() const {
    // Before half the board's points have been played no game is over; the ownership
    // estimate is left out of those moves.
    const int squares = root_state_.board_size() * root_state_.board_size();
    return static_cast<std::int32_t>(root_state_.move_number()) > squares / 2;
}

bool Searcher::resign_allowed() const {
    const int squares = root_state_.board_size() * root_state_.board_size();
    return params_.resignpct != 0 && static_cast<std::int32_t>(root_state_.move_number()) > squares / 4;
}

bool Searcher::resign_now(float value) const {
    if (!resign_allowed()) {
        return false;
    }
    const int squares = root_state_.board_size() * root_state_.board_size();
    const auto move_number = static_cast<std::int32_t>(root_state_.move_number());
    const float threshold = 0.01f * static_cast<float>(params_.resignpct < 0 ? 10 : params_.resignpct);
    if (value > threshold) {
        return false;
    }
    const Color color = root_state_.side_to_move();
    const int handicap = root_state_.handicap();
    if (handicap > 0 && color == WHITE && params_.resignpct < 0) {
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
