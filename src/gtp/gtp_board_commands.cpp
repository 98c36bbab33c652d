// The commands that set up, play, take back and score a game on the one game record,
// place handicap and set the clocks.
#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include "board/game_history.h"
#include "core/console.h"
#include "gtp/gtp_engine.h"
#include "search/final_status.h"
#include "search/searcher.h"
#include "training/training_log.h"

namespace {

// GTP seconds to clock centiseconds, saturating instead of overflowing.
int centiseconds(int seconds) {
    // Widening comes before the multiplication, which could overflow an int: 30000000 seconds make
    // 3000000000, which is then cut to INT_MAX.
    const long long cs = static_cast<long long>(seconds) * 100;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, cs)));
}

}  // namespace

// Both checks come before the first change, so a refused size leaves the game, the training log
// and the clock as they were. An accepted one starts a new game under the current komi.
GtpReply GtpEngine::cmd_boardsize(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int size;
    if (!(args >> size)) {
        return GtpReply::fail("syntax not understood");
    }
    if (size != BOARD_SIZE) {
        return GtpReply::fail("unacceptable size");
    }
    training_log.clear();
    game.start_game(BOARD_SIZE, game.komi());
    clock_.set_board_size(BOARD_SIZE);
    clock_.restart_clocks();
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_clear_board(GameHistory& game, const GtpCommand&) {
    training_log.clear();
    game.restart_game();
    clock_.restart_clocks();
    // Comes after the restart, so the replacement is made with the record already back at its
    // start.
    replace_searcher(game);
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_komi(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    float komi;
    if (!(args >> komi)) {
        return GtpReply::fail("syntax not understood");
    }
    game.set_komi(komi);
    return GtpReply::ok();
}

// The two words are looked for anywhere in the command text before any argument is parsed, so
// "play b pass" never reaches make_text_move with "pass" as a vertex.
GtpReply GtpEngine::cmd_play(GameHistory& game, const GtpCommand& cmd) {
    // Passes and resignations go to the side to move, whatever colour the controller names.
    if (cmd.text.find("resign") != std::string::npos) {
        game.make_move(game.side_to_move(), RESIGN);
        return GtpReply::ok();
    }
    if (cmd.text.find("pass") != std::string::npos) {
        game.make_move(game.side_to_move(), PASS);
        return GtpReply::ok();
    }
    auto args = cmd.arguments();
    std::string color;
    std::string vertex;
    if (!(args >> color >> vertex)) {
        return GtpReply::fail("syntax not understood");
    }
    if (!game.make_text_move(color, vertex)) {
        return GtpReply::fail("illegal move");
    }
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_showboard(GameHistory& game, const GtpCommand&) {
    // Printing is attached to the reply as a follow-up instead of being done here. The follow-up
    // holds the game by reference, so the record must outlive the reply.
    return GtpReply::ok().then([this, &game] { print_state(game); });
}

GtpReply GtpEngine::cmd_undo(GameHistory& game, const GtpCommand&) {
    if (!game.step_back()) {
        return GtpReply::fail("cannot undo");
    }
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_final_score(GameHistory& game, const GtpCommand&) {
    // The best estimate of the result: the dead stones come off before the area count.
    const float score = final_status(game, params_.status).score;
    // Scores within 0.1 of zero count as a draw, which absorbs float rounding. The score is
    // positive for Black, so -7.5 is negated and reported as "W+7.5", while 0.05 gives "0".
    if (score < -0.1f) {
        return GtpReply::ok(reply_text("W+%3.1f", static_cast<double>(-score)));
    }
    if (score > 0.1f) {
        return GtpReply::ok(reply_text("B+%3.1f", static_cast<double>(score)));
    }
    return GtpReply::ok("0");
}

// The wanted status is found by searching the command text, with "alive" tried first. Without a
// known word the reply is an empty success, and no status is computed.
GtpReply GtpEngine::cmd_final_status_list(GameHistory& game, const GtpCommand& cmd) {
    StoneStatus wanted;
    if (cmd.text.find("alive") != std::string::npos) {
        wanted = StoneStatus::Alive;
    } else if (cmd.text.find("dead") != std::string::npos) {
        wanted = StoneStatus::Dead;
    } else if (cmd.text.find("seki") != std::string::npos) {
        wanted = StoneStatus::Seki;
    } else {
        return GtpReply::ok();
    }
    const FinalStatus status = final_status(game, params_.status);
    // Equal texts merge in the set, so a string whose stones all give the same text is listed once
    // however many stones it has. The lines come out in text order, not board order.
    std::set<std::string> strings;
    for (int x = 0; x < game.board_size(); x++) {
        for (int y = 0; y < game.board_size(); y++) {
            const Vertex v = game.vertex_at(x, y);
            if (game.color_at(v) != EMPTY && status.at(v) == wanted) {
                strings.insert(game.string_text(v));
            }
        }
    }
    std::string reply;
    for (const auto& text : strings) {
        // The separator goes before each text but the first, so the reply has no trailing line
        // end, and no matching stones give an empty reply.
        if (!reply.empty()) {
            reply += "\n";
        }
        reply += text;
    }
    return GtpReply::ok(reply);
}

GtpReply GtpEngine::cmd_time_settings(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int main_time;
    int byo_time;
    int byo_stones;
    if (!(args >> main_time >> byo_time >> byo_stones)) {
        return GtpReply::fail("syntax not understood");
    }
    // A whole new clock replaces the old one, so time already used is forgotten. The stone count
    // goes in the fourth argument; the fifth, which counts byo-yomi periods, stays 0.
    clock_ = GameClock(game.board_size(), centiseconds(main_time), centiseconds(byo_time), byo_stones, 0,
                       params_.search.time);
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_time_left(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string color_text;
    int time;
    int stones;
    if (!(args >> color_text >> time >> stones)) {
        return GtpReply::fail("syntax not understood");
    }
    Color color;
    if (!color_from_text(color_text, color)) {
        return GtpReply::fail("Color in time adjust not understood.");
    }
    // Reached only when the colour and both numbers were readable, so a refused command leaves the
    // clock alone. The clock is updated before the follow-up that may start pondering, and the
    // failure replies carry no such follow-up.
    clock_.set_time_left(color, centiseconds(time), stones);
    return GtpReply::ok().then([this, &game] { ponder_if_allowed(game); });
}

GtpReply GtpEngine::cmd_kgs_time_settings(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string kind;
    args >> kind;
    // The zeros matter: a read that starts after the input has ended leaves its variable
    // untouched, and the clock is still built from these values.
    int main_time = 0;
    int byo_time = 0;
    int count = 0;
    if (kind.find("none") != std::string::npos) {
        // No arguments are read for this kind. The main time is given directly in centiseconds:
        // 180000 is 1800 seconds, or 30 minutes.
        clock_ = GameClock(game.board_size(), 180000, 0, 0, 0, params_.search.time);
    } else if (kind.find("absolute") != std::string::npos) {
        args >> main_time;
        clock_ = GameClock(game.board_size(), centiseconds(main_time), 0, 0, 0, params_.search.time);
    } else if (kind.find("canadian") != std::string::npos) {
        args >> main_time >> byo_time >> count;
        clock_ = GameClock(game.board_size(), centiseconds(main_time), centiseconds(byo_time), count, 0,
                           params_.search.time);
    } else if (kind.find("byoyomi") != std::string::npos) {
        args >> main_time >> byo_time >> count;
        // Here the count means periods and takes the fifth argument, with 0 stones. The Canadian
        // branch passes the same third number as the fourth argument, so the two must not be
        // swapped.
        clock_ = GameClock(game.board_size(), centiseconds(main_time), centiseconds(byo_time), 0, count,
                           params_.search.time);
    } else {
        return GtpReply::fail("syntax not understood");
    }
    // The clock is set even when a number was missing; the controller still hears of it.
    if (args.fail()) {
        return GtpReply::fail("syntax not understood");
    }
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_fixed_handicap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int stones;
    // The short circuit keeps an unreadable number from reaching the placement, and both failures
    // share one reply.
    if (!(args >> stones) || !game.place_fixed_handicap(stones)) {
        return GtpReply::fail("Not a valid number of handicap stones");
    }
    return GtpReply::ok(game.all_stones_text());
}

GtpReply GtpEngine::cmd_place_free_handicap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int stones;
    if (!(args >> stones)) {
        return GtpReply::fail("Not a valid number of handicap stones");
    }
    // The search chooses the stones beyond the fixed and grid points.
    game.choose_free_handicap(stones, [this](GameHistory& g) {
        return search_handicap_stone(g, clock_, params_.search, &training_log);
    });
    return GtpReply::ok(game.all_stones_text());
}

// Vertices are played as Black one by one, and each accepted stone raises the handicap by one. A
// refused vertex does not stop the loop: with three vertices and the second refused, two stones
// stay placed and counted, and the reply is a failure.
GtpReply GtpEngine::cmd_set_free_handicap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string vertex;
    bool failed = false;
    while (args >> vertex) {
        if (game.make_text_move("black", vertex)) {
            game.set_handicap(game.handicap() + 1);
        } else {
            failed = true;
        }
    }
    if (failed) {
        return GtpReply::fail("illegal move");
    }
    return GtpReply::ok(game.all_stones_text());
}

// Acknowledges the command and changes nothing: the game and the clock keep their state.
GtpReply GtpEngine::cmd_kgs_game_over(GameHistory&, const GtpCommand&) {
    return GtpReply::ok();
}
