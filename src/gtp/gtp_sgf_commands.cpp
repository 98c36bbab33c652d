// Loading a game from an SGF file into the one game record, and writing the record
// out as SGF, as a reply or into a file.
#include <climits>
#include <exception>
#include <string>
#include <utility>

#include "board/game_history.h"
#include "core/atomic_file.h"
#include "core/console.h"
#include "gtp/gtp_engine.h"
#include "sgf/sgf_record.h"
#include "sgf/sgf_writer.h"

GtpReply GtpEngine::cmd_loadsgf(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string file_name;
    if (!(args >> file_name)) {
        return GtpReply::fail("Missing filename.");
    }
    int move_number;
    if (!(args >> move_number)) {
        move_number = 999;
    }
    try {
        SgfRecord record;
        record.load_file(file_name);
        // Move numbers count from 1; the root is move 1. INT_MIN must not wrap.
        GameHistory loaded = record.game_at_move(move_number == INT_MIN ? move_number : move_number - 1);
        game = std::move(loaded);
        // A loaded game starts on a new game's clock.
        clock_ = GameClock::new_game(params_.search.time);
    } catch (const std::exception& e) {
        // The game as it stands is kept.
        diag_printf("%s: %s\n", file_name.c_str(), e.what());
        return GtpReply::fail("cannot load file");
    }
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_printsgf(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    const std::string text = game_to_sgf(game, clock_, {params_.weights, params_.command_line});
    std::string file_name;
    if (!(args >> file_name)) {
        // An empty line ends a GTP reply, so the reply carries the text without its
        // blank lines and final newline; a saved file keeps the text as it is.
        std::string reply;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start) {
                if (!reply.empty())
                    reply += '\n';
                reply.append(text, start, end - start);
            }
            start = end + 1;
        }
        return GtpReply::ok(reply);
    }
    // Beside the old file first: a full disk must not cost the game saved before.
    if (!write_file_atomically(file_name, text)) {
        // Saying "=" for a file that was never written would lose the game silently.
        return GtpReply::fail("cannot save file");
    }
    return GtpReply::ok();
}
