// Finished positions with GNU Go's judgement of them (fixtures/end_positions.txt, written
// by make_end_positions.py): the board, komi, side to move, the dead and seki stones GNU Go
// names and its score. Read by the dead-stone tests, the engine tests and the bench.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/game_history.h"

struct EndPosition {
    std::string name;
    float komi = 7.5f;
    Color to_move = BLACK;
    std::set<std::string> dead;  // GTP points, upper case
    std::set<std::string> seki;
    std::string score;
    std::vector<std::string> rows;  // row 19 first, "X", "O" or "." per point, space separated

    Color color_at(int x, int y) const {
        const char c = rows[static_cast<std::size_t>(BOARD_SIZE - 1 - y)][static_cast<std::size_t>(2 * x)];
        return c == 'X' ? BLACK : (c == 'O' ? WHITE : EMPTY);
    }

    // The position as a game record: stones placed without moves, komi and side to move set.
    GameHistory game() const {
        GameHistory g;
        g.start_game(BOARD_SIZE, komi);
        for (int x = 0; x < BOARD_SIZE; x++) {
            for (int y = 0; y < BOARD_SIZE; y++) {
                const Color c = color_at(x, y);
                if (c != EMPTY) {
                    g.place_stone(c, g.vertex_at(x, y));
                }
            }
        }
        g.set_side_to_move(to_move);
        return g;
    }

    // GTP play commands that set the position up in an engine, then the side to move.
    std::string play_commands() const {
        static const char* COLUMNS = "ABCDEFGHJKLMNOPQRST";
        std::string out;
        for (int x = 0; x < BOARD_SIZE; x++) {
            for (int y = 0; y < BOARD_SIZE; y++) {
                const Color c = color_at(x, y);
                if (c != EMPTY) {
                    out += std::string("play ") + (c == BLACK ? "b " : "w ") + COLUMNS[x] +
                           std::to_string(y + 1) + "\n";
                }
            }
        }
        return out;
    }
};

inline std::set<std::string> point_set(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        for (char& ch : word) {
            ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        }
        out.insert(word);
    }
    return out;
}

inline std::vector<EndPosition> read_end_positions(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<EndPosition> out;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0) {
            name = line.substr(2, line.find(';') - 2);
        } else if (line == "position") {
            out.emplace_back();
            out.back().name = name;
        } else if (line.empty() || out.empty()) {
            continue;
        } else if (line.rfind("komi ", 0) == 0) {
            out.back().komi = std::stof(line.substr(5));
        } else if (line.rfind("to_move", 0) == 0) {
            out.back().to_move = line.find("white") != std::string::npos ? WHITE : BLACK;
        } else if (line.rfind("dead", 0) == 0) {
            out.back().dead = point_set(line.substr(4));
        } else if (line.rfind("seki", 0) == 0) {
            out.back().seki = point_set(line.substr(4));
        } else if (line.rfind("score ", 0) == 0) {
            out.back().score = line.substr(6);
        } else if (line.size() == 2 * BOARD_SIZE - 1) {
            out.back().rows.push_back(line);
        } else {
            throw std::runtime_error("unreadable line in " + path + ": " + line);
        }
    }
    for (const EndPosition& p : out) {
        if (p.rows.size() != BOARD_SIZE) {
            throw std::runtime_error("position " + p.name + " has no full board");
        }
    }
    return out;
}
