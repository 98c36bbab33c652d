// The commands that make the engine think: genmove and its clean-up variant, the
// console commands auto and go, and the pondering that follows a reply.
#include <memory>
#include <string>
#include <utility>

#include "board/game_history.h"
#include "core/console.h"
#include "core/errors.h"
#include "gtp/gtp_engine.h"
#include "search/searcher.h"
#include "training/training_log.h"

GtpEngine::GtpEngine(GtpParams params)
    : params_(std::move(params)), clock_(GameClock::new_game(params_.search.time)) {}
GtpEngine::~GtpEngine() = default;

void GtpEngine::print_state(const GameHistory& game) const {
    ::print_state(game, clock_);
}

Searcher& GtpEngine::searcher(GameHistory& game) {
    // A searcher searches the record it was made on: another record (a caller that keeps
    // the processor but not the game) gets a searcher of its own.
    if (!searcher_ || &searcher_->root_state() != &game) {
        replace_searcher(game);
    }
    return *searcher_;
}

void GtpEngine::replace_searcher(GameHistory& game) {
    searcher_.reset();
    searcher_ = std::make_unique<Searcher>(game, clock_, params_.search);
    searcher_->set_result_listener(&training_log);
    // A controller that has closed its end waits for nothing: answer at once.
    searcher_->set_interrupt(stdin_at_end);
}

void GtpEngine::ponder_if_allowed(GameHistory& game) {
    if (params_.ponder && game.resigned_color() == EMPTY) {
        // The ponder ends as soon as the controller speaks; its reply has gone out
        // already, so a failure of the ponder itself is only told on the console.
        try {
            searcher(game).search_in_background([] { return stdin_has_data(); });
        } catch (const ProgramExit&) {
            throw;
        } catch (const std::exception& e) {
            diag_printf("Pondering stopped: %s\n", e.what());
        }
    }
}

GtpReply GtpEngine::generate_move(GameHistory& game, const GtpCommand& cmd, SearchFlags flags) {
    auto args = cmd.arguments();
    std::string color_text;
    if (!(args >> color_text)) {
        return GtpReply::fail("syntax not understood");
    }
    Color color;
    if (!color_from_text(color_text, color)) {
        return GtpReply::fail("syntax error");
    }
    const Vertex move = search_and_play(game, color, flags, nullptr);
    return GtpReply::ok(game.vertex_text(move)).then([this, &game] { ponder_if_allowed(game); });
}

Vertex GtpEngine::search_and_play(GameHistory& game, Color color, SearchFlags flags,
                                  const AnalysisListener* listener) {
    // A search that fails (a device error, say) must leave the game as the command found
    // it: the side to move is part of the position's hash, and the record's snapshot of
    // the current move would no longer match it.
    const Color side_to_move = game.side_to_move();
    const int passes = game.passes();
    Vertex move = NO_VERTEX;
    try {
        if (has_flag(flags, SearchFlags::AvoidPass)) {
            game.set_passes(0);
        }
        game.set_side_to_move(color);
        move = searcher(game).search_for_move(color, flags, listener);
    } catch (...) {
        game.set_passes(passes);
        game.set_side_to_move(side_to_move);
        throw;
    }
    game.make_move(game.side_to_move(), move);
    return move;
}

GtpReply GtpEngine::cmd_genmove(GameHistory& game, const GtpCommand& cmd) {
    return generate_move(game, cmd, SearchFlags::Normal);
}

GtpReply GtpEngine::cmd_kgs_genmove_cleanup(GameHistory& game, const GtpCommand& cmd) {
    return generate_move(game, cmd, SearchFlags::AvoidPass | SearchFlags::CaptureDead);
}

GtpReply GtpEngine::cmd_auto(GameHistory& game, const GtpCommand&) {
    do {
        const Vertex move = searcher(game).search_for_move(game.side_to_move(), SearchFlags::Normal);
        game.make_move(game.side_to_move(), move);
        print_state(game);
    } while (game.passes() < 2 && game.resigned_color() == EMPTY);
    return GtpReply::none();
}

GtpReply GtpEngine::cmd_go(GameHistory& game, const GtpCommand&) {
    const Vertex move = searcher(game).search_for_move(game.side_to_move(), SearchFlags::Normal);
    game.make_move(game.side_to_move(), move);
    diag_printf("%s\n", game.vertex_text(move).c_str());
    return GtpReply::none();
}
