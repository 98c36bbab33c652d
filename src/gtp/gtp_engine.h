// The GTP processor: turns one input line into at most one reply. It cleans the line,
// reads the optional id, dispatches on the command word in a fixed order, and runs
// the command on the one game record of the process.
#pragma once

#include <array>
#include <memory>
#include <sstream>
#include <string>

#include "board/board_geometry.h"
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

// The advertised commands, in the order list_commands gives them.
extern const std::array<const char*, 28> GTP_COMMANDS;

// What the processor is told at start-up; the defaults are the options' defaults.
struct GtpParams {
    bool ponder = true;  // think on the opponent's time after a reply
    // Every search of the processor. Its threads also run the evaluation benchmark, its
    // resignpct is named in the training summary, and its time rules the clocks.
    SearchParams search;
    std::string weights;       // named in saved games and the training summary
    std::string command_line;  // kept in saved games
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

    using Handler = void (GtpEngine::*)(GameHistory& game, const GtpCommand& cmd);
    struct DispatchEntry {
        const char* keyword;
        bool exact;
        Handler handler;  // null while the command is not available in this build
        // Matches only the keyword as the whole first word: the console commands must not
        // run for a longer word that merely starts with theirs ("goodbye", "autoplay").
        bool whole_word = false;
    };
    static const std::array<DispatchEntry, 37> DISPATCH_TABLE;

    // The first entry of the table that the command text matches, or null.
    static const DispatchEntry* find_command(const std::string& text);

private:
    void dispatch(GameHistory& game, const GtpCommand& cmd);

    // Core commands (gtp_core_commands.cpp).
    void cmd_protocol_version(GameHistory& game, const GtpCommand& cmd);
    void cmd_name(GameHistory& game, const GtpCommand& cmd);
    void cmd_version(GameHistory& game, const GtpCommand& cmd);
    void cmd_quit(GameHistory& game, const GtpCommand& cmd);
    void cmd_known_command(GameHistory& game, const GtpCommand& cmd);
    void cmd_list_commands(GameHistory& game, const GtpCommand& cmd);

    // Training data and chat (gtp_training_commands.cpp).
    void cmd_load_training(GameHistory& game, const GtpCommand& cmd);
    void cmd_save_training(GameHistory& game, const GtpCommand& cmd);
    void cmd_dump_training(GameHistory& game, const GtpCommand& cmd);
    void cmd_dump_debug(GameHistory& game, const GtpCommand& cmd);
    void cmd_dump_supervised(GameHistory& game, const GtpCommand& cmd);
    void cmd_kgs_chat(GameHistory& game, const GtpCommand& cmd);

    // Board, game record, handicap, scoring and clocks (gtp_board_commands.cpp).
    void cmd_boardsize(GameHistory& game, const GtpCommand& cmd);
    void cmd_clear_board(GameHistory& game, const GtpCommand& cmd);
    void cmd_komi(GameHistory& game, const GtpCommand& cmd);
    void cmd_play(GameHistory& game, const GtpCommand& cmd);
    void cmd_showboard(GameHistory& game, const GtpCommand& cmd);
    void cmd_undo(GameHistory& game, const GtpCommand& cmd);
    void cmd_final_score(GameHistory& game, const GtpCommand& cmd);
    void cmd_final_status_list(GameHistory& game, const GtpCommand& cmd);
    void cmd_time_settings(GameHistory& game, const GtpCommand& cmd);
    void cmd_time_left(GameHistory& game, const GtpCommand& cmd);
    void cmd_kgs_time_settings(GameHistory& game, const GtpCommand& cmd);
    void cmd_fixed_handicap(GameHistory& game, const GtpCommand& cmd);
    void cmd_place_free_handicap(GameHistory& game, const GtpCommand& cmd);
    void cmd_set_free_handicap(GameHistory& game, const GtpCommand& cmd);
    void cmd_kgs_game_over(GameHistory& game, const GtpCommand& cmd);

    // The network's view and speed (gtp_network_commands.cpp).
    void cmd_heatmap(GameHistory& game, const GtpCommand& cmd);
    void cmd_netbench(GameHistory& game, const GtpCommand& cmd);

    // Loading and saving games (gtp_sgf_commands.cpp).
    void cmd_loadsgf(GameHistory& game, const GtpCommand& cmd);
    void cmd_printsgf(GameHistory& game, const GtpCommand& cmd);

    // Move generation and pondering (gtp_search_commands.cpp).
    void cmd_genmove(GameHistory& game, const GtpCommand& cmd);
    void cmd_kgs_genmove_cleanup(GameHistory& game, const GtpCommand& cmd);
    void cmd_auto(GameHistory& game, const GtpCommand& cmd);
    void cmd_go(GameHistory& game, const GtpCommand& cmd);
    void generate_move(GameHistory& game, const GtpCommand& cmd, SearchFlags flags);
    // The common step of every move generation: search for color and play the result.
    Vertex search_and_play(GameHistory& game, Color color, SearchFlags flags,
                           const AnalysisListener* listener);

    // The live analysis stream that graphical boards read (gtp_analysis_commands.cpp).
    void cmd_kata_analyze(GameHistory& game, const GtpCommand& cmd);
    void cmd_kata_genmove_analyze(GameHistory& game, const GtpCommand& cmd);
    // The processor's searcher, made on the game at first use.
    Searcher& searcher(GameHistory& game);
    void replace_searcher(GameHistory& game);
    void ponder_if_allowed(GameHistory& game);

    GtpParams params_;
    // Both players' clocks for the one game record.
    GameClock clock_;
    std::unique_ptr<Searcher> searcher_;
    bool finished_ = false;
};
