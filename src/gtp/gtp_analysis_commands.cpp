// The live analysis stream that graphical boards read: kata-analyze searches the
// position until the next command arrives, kata-genmove_analyze while it chooses a
// move; both write one line of candidates per interval inside a reply that stays open.
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "board/hashed_board.h"
#include "core/console.h"
#include "core/errors.h"
#include "gtp/gtp_engine.h"
#include "search/analysis.h"
#include "search/ownership.h"
#include "search/searcher.h"

namespace {

constexpr int DEFAULT_INTERVAL = 100;  // centiseconds

struct AnalysisRequest {
    Color color = BLACK;
    int interval = DEFAULT_INTERVAL;
    bool ownership = false;
};

bool read_count(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value >= 0;
}

// [colour] [interval] then the keys "interval N" and "ownership true|false", in any
// order. Anything else, or a key without its value, is refused.
bool read_request(const GtpCommand& cmd, Color side_to_move, AnalysisRequest& request) {
    auto args = cmd.arguments();
    std::vector<std::string> tokens;
    for (std::string token; args >> token;) {
        tokens.push_back(token);
    }
    request.color = side_to_move;
    std::size_t at = 0;
    if (at < tokens.size() && color_from_text(tokens[at], request.color)) {
        at++;
    }
    if (at < tokens.size() && read_count(tokens[at], request.interval)) {
        at++;
    }
    for (; at < tokens.size(); at += 2) {
        if (at + 1 >= tokens.size()) {
            return false;
        }
        const std::string& key = tokens[at];
        const std::string& value = tokens[at + 1];
        if (key == "interval") {
            if (!read_count(value, request.interval)) {
                return false;
            }
        } else if (key == "ownership" && (value == "true" || value == "false")) {
            request.ownership = value == "true";
        } else {
            return false;
        }
    }
    if (request.interval == 0) {
        request.interval = DEFAULT_INTERVAL;
    }
    return true;
}

void append_number(std::string& line, const char* key, float value) {
    char text[32];
    // Adding zero turns a negative zero into a plain one.
    std::snprintf(text, sizeof text, " %s %.4f", key, static_cast<double>(value + 0.0f));
    line += text;
}

// One stream line: an "info" entry per candidate, then the ownership map if asked for.
// Empty when the search has no candidates yet (an empty line would end the reply).
// The owners come from the estimate of the root position, +1 for Black.
using Owners = std::array<float, NUM_INTERSECTIONS>;

std::string analysis_line(const GameHistory& root, const AnalysisReport& report, const Owners* owners) {
    std::string line;
    for (std::size_t i = 0; i < report.candidates.size(); i++) {
        const CandidateInfo& candidate = report.candidates[i];
        if (!line.empty()) {
            line += " ";
        }
        line +=
            "info move " + root.vertex_text(candidate.move) + " visits " + std::to_string(candidate.visits);
        append_number(line, "winrate", candidate.winrate);
        append_number(line, "prior", candidate.prior);
        append_number(line, "lcb", candidate.lcb);
        line += " order " + std::to_string(i) + " pv";
        for (const Vertex move : candidate.pv) {
            line += " " + root.vertex_text(move);
        }
    }
    if (line.empty() || owners == nullptr) {
        return line;
    }
    const float sign = report.color == BLACK ? 1.0f : -1.0f;
    line += " ownership";
    for (int y = BOARD_SIZE - 1; y >= 0; y--) {
        for (int x = 0; x < BOARD_SIZE; x++) {
            char text[16];
            const float owner = sign * (*owners)[static_cast<std::size_t>(y * BOARD_SIZE + x)] + 0.0f;
            std::snprintf(text, sizeof text, " %.4f", static_cast<double>(owner));
            line += text;
        }
    }
    return line;
}

// Writes a line per report. The ownership map, when asked for, is estimated once, before
// the search starts: the position stays the same while it runs, and the estimate needs
// the search pool that the search then fills.
AnalysisListener stream_listener(const GameHistory& root, const AnalysisRequest& request) {
    AnalysisListener listener;
    listener.interval = request.interval;
    std::shared_ptr<const Owners> owners;
    if (request.ownership) {
        HashedBoard position(root);
        position.set_side_to_move(request.color);
        owners = std::make_shared<const Owners>(estimate_ownership(position).owner);
    }
    listener.report = [&root, owners](const AnalysisReport& report) {
        const std::string line = analysis_line(root, report, owners.get());
        if (!line.empty()) {
            gtp_stream_line(line);
        }
    };
    return listener;
}

// Reads the arguments and opens the reply: "=" and a line end at once. False (nothing
// written, and no search to follow) for arguments it cannot read.
bool open_stream(const GameHistory& game, const GtpCommand& cmd, AnalysisRequest& request) {
    if (!read_request(cmd, game.side_to_move(), request)) {
        return false;
    }
    gtp_stream_begin(cmd.id);
    return true;
}

// Runs the searching part of a stream whose head is already written. An error can no
// longer become a failure reply then, so it goes to the diagnostic output and the caller
// ends the stream as usual, which keeps one reply per command. False after an error.
template <class Body>
bool run_in_stream(Body body) {
    try {
        body();
        return true;
    } catch (const ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        diag_printf("Analysis stopped: %s\n", e.what());
        return false;
    }
}

}  // namespace

GtpReply GtpEngine::cmd_kata_analyze(GameHistory& game, const GtpCommand& cmd) {
    AnalysisRequest request;
    if (!open_stream(game, cmd, request)) {
        return GtpReply::fail("syntax not understood");
    }
    // The position is analysed for the side asked for without playing anything, so
    // the side to move is given back afterwards.
    const Color side_to_move = game.side_to_move();
    game.set_side_to_move(request.color);
    // A controller that closes its input has left rather than failed: the stream ends as
    // one reply and the end of input then ends the engine as it would between commands.
    const bool finished = run_in_stream([&] {
        searcher(game).analyze(stream_listener(game, request), [] { return stdin_has_data_or_ended(); });
    });
    game.set_side_to_move(side_to_move);
    // A limit may have ended the search early; the reply still ends only when the
    // controller sends its next command.
    if (finished) {
        wait_for_stdin_data();
    }
    gtp_stream_end();
    return GtpReply::streamed();
}

GtpReply GtpEngine::cmd_kata_genmove_analyze(GameHistory& game, const GtpCommand& cmd) {
    AnalysisRequest request;
    if (!open_stream(game, cmd, request)) {
        return GtpReply::fail("syntax not understood");
    }
    const bool played = run_in_stream([&] {
        const AnalysisListener listener = stream_listener(game, request);
        const Vertex move = search_and_play(game, request.color, SearchFlags::Normal, &listener);
        gtp_stream_line("play " + game.vertex_text(move));
    });
    gtp_stream_end();
    GtpReply reply = GtpReply::streamed();
    if (played) {
        reply.then([this, &game] { ponder_if_allowed(game); });
    }
    return reply;
}
