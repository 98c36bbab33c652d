#include "sgf/sgf_writer.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "board/game_history.h"
#include "core/version.h"
#include "timecontrol/game_clock.h"

namespace {

std::string format_one_decimal(float value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(value));
    return text;
}

std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    if (std::strftime(text, sizeof(text), "%F", &local) == 0) {
        return "";
    }
    return text;
}

// Property values end at "]", so a bracket or backslash in free text must be escaped.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ']' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string engine_name(const std::string& weights) {
    std::string name = std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION;
    if (!weights.empty()) {
        const std::size_t slash = weights.find_last_of("/\\");
        const std::string file = slash == std::string::npos ? weights : weights.substr(slash + 1);
        name += " " + file.substr(0, 8);
    }
    return name;
}

}  // namespace

std::string game_to_sgf(const GameHistory& game) {
    return game_to_sgf(game, GameClock::new_game());
}

std::string game_to_sgf(const GameHistory& game, const GameClock& clock, const SgfProgramInfo& program) {
    GameHistory copy = game;
    const int size = copy.board_size();
    const float komi = copy.komi();
    std::string header = "(;GM[1]FF[4]RU[Chinese]";
    header += "DT[" + local_date() + "]";
    header += "SZ[" + std::to_string(size) + "]";
    header += "KM[" + format_one_decimal(komi) + "]";
    header += clock.sgf_time_properties();
    header += "PB[" + escaped(engine_name(program.weights)) + "]PW[Human]";

    // Moves taken back by undo stay in the record for redo, but are not part of the game.
    const std::uint64_t current_move = copy.move_number();
    copy.back_to_start();
    std::string black_list;
    std::string white_list;
    int black_count = 0;
    int white_count = 0;
    for (int x = 0; x < size; x++) {
        for (int y = 0; y < size; y++) {
            const Vertex v = copy.vertex_at(x, y);
            const Color c = copy.color_at(v);
            if (c == BLACK) {
                black_list += "[" + copy.vertex_sgf_text(v) + "]";
                black_count++;
            } else if (c == WHITE) {
                white_list += "[" + copy.vertex_sgf_text(v) + "]";
                white_count++;
            }
        }
    }
    // Black stones alone at the start are handicap stones. A start position with white
    // stones too (a loaded game) is written as a setup with its side to move spelled out,
    // since readers guess the side from HA or from the order of the stones.
    const bool handicap_start = black_count > 0 && white_count == 0;
    std::string moves;
    if (black_count > 0) {
        if (handicap_start) {
            header += "HA[" + std::to_string(black_count) + "]";
        }
        moves = "AB" + black_list;
    }
    if (white_count > 0) {
        moves += "AW" + white_list;
    }
    const Color implied = handicap_start ? WHITE : BLACK;
    if (white_count > 0 || copy.side_to_move() != implied) {
        moves += copy.side_to_move() == WHITE ? "PL[W]" : "PL[B]";
    }
    moves += "\n";

    int counter = 0;
    while (copy.move_number() < current_move && copy.step_forward()) {
        const std::string text = copy.vertex_sgf_text(copy.last_move());
        moves += copy.side_to_move() == WHITE ? ";B[" : ";W[";
        moves += text + "]";
        counter++;
        if (counter % 10 == 0) {
            moves += "\n";
        }
    }

    const Color resigned = copy.resigned_color();
    if (resigned == EMPTY) {
        // The komi the header states: a komi set after the last recorded move lives only in
        // the current position, not in the snapshot stepping forward ends on.
        copy.set_komi(komi);
        const float score = copy.area_result();
        if (score > 0) {
            header += "RE[B+" + format_one_decimal(score) + "]";
        } else {
            // 0 - score, not -score: a drawn game must not read W+-0.0.
            header += "RE[W+" + format_one_decimal(0.0f - score) + "]";
        }
    } else if (resigned == WHITE) {
        header += "RE[B+Resign]";
    } else {
        header += "RE[W+Resign]";
    }
    header += "\nC[" + escaped(std::string(PROGRAM_NAME) + " options:" + program.command_line) + "]";
    return header + "\n" + moves + ")\n";
}
