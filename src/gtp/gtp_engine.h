// The GTP processor: turns one input line into at most one reply. It cleans the line,
// reads the optional id, finds the command word in one table of commands (name, how the
// word matches, whether list_commands names it, handler), runs the handler on the one
// game record of the process and writes the reply the handler returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "board/board_geometry.h"
#include "core/console.h"
#include "search/ownership.h"
#include "search/search_params.h"
#include "timecontrol/game_clock.h"

class GameHistory;
class Searcher;
struct AnalysisListener;
enum class SearchFlags : int;

// One command after cleaning: its id (-1 when absent) and its text without the id.
struct GtpCommand {
    int id = -1;
    std::string text;

    // A token stream over the text with the command word already read.
    std::istringstream arguments() const;
};

// What a command answers. The dispatcher writes it ("=" or "?", the id, the text), unless
// the command streamed its reply itself (analysis) or answers nothing (the console
// commands). Whatever the controller need not wait for (the board picture, pondering)
// runs once the reply is out.
struct GtpReply {
    bool success = true;
    bool written = false;
    std::string text;
    std::function<void()> after;

    static GtpReply ok(std::string text = {}) { return GtpReply{true, false, std::move(text), {}}; }
    static GtpReply fail(std::string text) { return GtpReply{false, false, std::move(text), {}}; }
    static GtpReply streamed() { return GtpReply{true, true, {}, {}}; }
    static GtpReply none() { return GtpReply{true, true, {}, {}}; }
    GtpReply& then(std::function<void()> action) {
        after = std::move(action);
        return *this;
    }
};

// printf-style text of a reply.
std::string reply_text(const char* format, ...) RAVELIN_PRINTF(1, 2);

// What the processor is told at start-up; the defaults are the options' defaults.
struct GtpParams {
    bool ponder = true;  // think on the opponent's time after a reply
    // Every search of the processor. Its threads also run the evaluation benchmark, its
    // resignpct is named in the training summary, and its time rules the clocks.
    SearchParams search;
    std::string weights;       // named in saved games and the training summary
    std::string command_line;  // kept in saved games
    // The dead-stone judgement behind final_score and final_status_list (a test harness
    // that runs them by the thousand lowers its playouts).
    OwnershipOptions status;
};

class GtpEngine {
public:
    explicit GtpEngine(GtpParams params = GtpParams{});
    ~GtpEngine();

    // Runs one line. False once the controller has asked the processor to end (quit,
    // or the console's exit): nothing more is to be read then. An error of a command
    // becomes its failure reply; only a ProgramExit passes through.
    bool handle_line(GameHistory& game, const std::string& line);

    // The game's position and the processor's clocks on the diagnostic channel.
    void print_state(const GameHistory& game) const;

    // The cleaning rules: case, control characters, runs of white space.
    static std::string clean_line(const std::string& raw);

    // Splits a cleaned line into id and command text.
    static GtpCommand split_id(const std::string& cleaned);

    using Handler = GtpReply (GtpEngine::*)(GameHistory& game, const GtpCommand& cmd);
    // How a command text matches a name: as the whole text, as the first word (the console
    // commands must not run for a longer word that merely starts with theirs: "goodbye",
    // "autoplay"), or as a prefix of the text (arguments follow, and a longer word still
    // runs the command, as controllers have come to expect).
    enum class Match : std::uint8_t { Exact, Word, Prefix };
    struct CommandEntry {
        const char* name;
        Match match;
        bool advertised;  // named by list_commands and known_command
        Handler handler;
    };
    // The advertised commands come first, in the order list_commands gives them.
    static const std::array<CommandEntry, 37> COMMANDS;

    // The first entry of the table that the command text matches, or null.
    static const CommandEntry* find_command(const std::string& text);

private:
    void dispatch(GameHistory& game, const GtpCommand& cmd);

    // Core commands (gtp_core_commands.cpp).
    GtpReply cmd_protocol_version(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_name(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_version(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_quit(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_known_command(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_list_commands(GameHistory& game, const GtpCommand& cmd);

    // Training data and chat (gtp_training_commands.cpp).
    GtpReply cmd_load_training(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_save_training(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_dump_training(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_dump_debug(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_dump_supervised(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_kgs_chat(GameHistory& game, const GtpCommand& cmd);

    // Board, game record, handicap, scoring and clocks (gtp_board_commands.cpp).
    GtpReply cmd_boardsize(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_clear_board(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_komi(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_play(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_showboard(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_undo(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_final_score(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_final_status_list(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_time_settings(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_time_left(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_kgs_time_settings(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_fixed_handicap(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_place_free_handicap(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_set_free_handicap(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_kgs_game_over(GameHistory& game, const GtpCommand& cmd);

    // The network's view and speed (gtp_network_commands.cpp).
    GtpReply cmd_heatmap(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_netbench(GameHistory& game, const GtpCommand& cmd);

    // Loading and saving games (gtp_sgf_commands.cpp).
    GtpReply cmd_loadsgf(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_printsgf(GameHistory& game, const GtpCommand& cmd);

    // Move generation and pondering (gtp_search_commands.cpp).
    GtpReply cmd_genmove(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_kgs_genmove_cleanup(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_auto(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_go(GameHistory& game, const GtpCommand& cmd);
    GtpReply generate_move(GameHistory& game, const GtpCommand& cmd, SearchFlags flags);
    // The common step of every move generation: search for color and play the result.
    Vertex search_and_play(GameHistory& game, Color color, SearchFlags flags,
                           const AnalysisListener* listener);

    // The live analysis stream that graphical boards read (gtp_analysis_commands.cpp).
    GtpReply cmd_kata_analyze(GameHistory& game, const GtpCommand& cmd);
    GtpReply cmd_kata_genmove_analyze(GameHistory& game, const GtpCommand& cmd);
    // The processor's searcher, made on the game at first use and again for another game.
    Searcher& searcher(GameHistory& game);
    void replace_searcher(GameHistory& game);
    void ponder_if_allowed(GameHistory& game);

    GtpParams params_;
    // Both players' clocks for the one game record.
    GameClock clock_;
    std::unique_ptr<Searcher> searcher_;
    bool finished_ = false;
};
