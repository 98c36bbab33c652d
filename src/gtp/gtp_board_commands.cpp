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
    const long long cs = static_cast<long long>(seconds) * 100;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, cs)));
}

}  // namespace

void GtpEngine::cmd_boardsize(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int size;
    if (!(args >> size)) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    if (size != BOARD_SIZE) {
        gtp_failure(cmd.id, "unacceptable size");
        return;
    }
    training_log.clear();
    game.start_game(BOARD_SIZE, game.komi());
    clock_.set_board_size(BOARD_SIZE);
    clock_.restart_clocks();
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_clear_board(GameHistory& game, const GtpCommand& cmd) {
    training_log.clear();
    game.restart_game();
    clock_.restart_clocks();
    replace_searcher(game);
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_komi(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    float komi;
    if (!(args >> komi)) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    game.set_komi(komi);
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_play(GameHistory& game, const GtpCommand& cmd) {
    // Passes and resignations go to the side to move, whatever colour the controller names.
    if (cmd.text.find("resign") != std::string::npos) {
        game.make_move(game.side_to_move(), RESIGN);
        gtp_success(cmd.id, "%s", "");
        return;
    }
    if (cmd.text.find("pass") != std::string::npos) {
        game.make_move(game.side_to_move(), PASS);
        gtp_success(cmd.id, "%s", "");
        return;
    }
    auto args = cmd.arguments();
    std::string color;
    std::string vertex;
    if (!(args >> color >> vertex)) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    if (!game.make_text_move(color, vertex)) {
        gtp_failure(cmd.id, "illegal move");
        return;
    }
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_showboard(GameHistory& game, const GtpCommand& cmd) {
    gtp_success(cmd.id, "%s", "");
    print_state(game);
}

void GtpEngine::cmd_undo(GameHistory& game, const GtpCommand& cmd) {
    if (!game.step_back()) {
        gtp_failure(cmd.id, "cannot undo");
        return;
    }
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_final_score(GameHistory& game, const GtpCommand& cmd) {
    // The best estimate of the result: the dead stones come off before the area count.
    const float score = final_status(game).score;
    if (score < -0.1f) {
        gtp_success(cmd.id, "W+%3.1f", static_cast<double>(-score));
    } else if (score > 0.1f) {
        gtp_success(cmd.id, "B+%3.1f", static_cast<double>(score));
    } else {
        gtp_success(cmd.id, "0");
    }
}

void GtpEngine::cmd_final_status_list(GameHistory& game, const GtpCommand& cmd) {
    StoneStatus wanted;
    if (cmd.text.find("alive") != std::string::npos) {
        wanted = StoneStatus::Alive;
    } else if (cmd.text.find("dead") != std::string::npos) {
        wanted = StoneStatus::Dead;
    } else if (cmd.text.find("seki") != std::string::npos) {
        wanted = StoneStatus::Seki;
    } else {
        gtp_success(cmd.id, "%s", "");
        return;
    }
    const FinalStatus status = final_status(game);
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
        if (!reply.empty()) {
            reply += "\n";
        }
        reply += text;
    }
    gtp_success(cmd.id, "%s", reply.c_str());
}

void GtpEngine::cmd_time_settings(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int main_time;
    int byo_time;
    int byo_stones;
    if (!(args >> main_time >> byo_time >> byo_stones)) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    clock_ = GameClock(game.board_size(), centiseconds(main_time), centiseconds(byo_time), byo_stones, 0,
                       params_.search.time);
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_time_left(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string color_text;
    int time;
    int stones;
    if (!(args >> color_text >> time >> stones)) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    Color color;
    if (!color_from_text(color_text, color)) {
        gtp_failure(cmd.id, "%s", "Color in time adjust not understood.");
        return;
    }
    clock_.set_time_left(color, centiseconds(time), stones);
    gtp_success(cmd.id, "%s", "");
    ponder_if_allowed(game);
}

void GtpEngine::cmd_kgs_time_settings(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string kind;
    args >> kind;
    int main_time = 0;
    int byo_time = 0;
    int count = 0;
    if (kind.find("none") != std::string::npos) {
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
        clock_ = GameClock(game.board_size(), centiseconds(main_time), centiseconds(byo_time), 0, count,
                           params_.search.time);
    } else {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    // The clock is set even when a number was missing; the controller still hears of it.
    if (args.fail()) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_fixed_handicap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int stones;
    if (!(args >> stones) || !game.place_fixed_handicap(stones)) {
        gtp_failure(cmd.id, "Not a valid number of handicap stones");
        return;
    }
    gtp_success(cmd.id, "%s", game.all_stones_text().c_str());
}

void GtpEngine::cmd_place_free_handicap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int stones;
    if (!(args >> stones)) {
        gtp_failure(cmd.id, "Not a valid number of handicap stones");
        return;
    }
    // The search chooses the stones beyond the fixed and grid points.
    game.choose_free_handicap(stones, [this](GameHistory& g) {
        return search_handicap_stone(g, clock_, params_.search, &training_log);
    });
    gtp_success(cmd.id, "%s", game.all_stones_text().c_str());
}

void GtpEngine::cmd_set_free_handicap(GameHistory& game, const GtpCommand& cmd) {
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
        gtp_failure(cmd.id, "illegal move");
        return;
    }
    gtp_success(cmd.id, "%s", game.all_stones_text().c_str());
}

void GtpEngine::cmd_kgs_game_over(GameHistory&, const GtpCommand& cmd) {
    gtp_success(cmd.id, "%s", "");
}
