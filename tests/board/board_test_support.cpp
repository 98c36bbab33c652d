/*
 * Builds test positions by playing the stones of a text picture as real moves, with position keys
 * from a fixed seed so that they are the same in every run.
 */
#include "board_test_support.h"

#include <gtest/gtest.h>

#include "board/zobrist.h"
#include "core/rng.h"

void use_startup_keys() {
    Rng keys(5489);
    fill_zobrist_keys(keys);
}

GameHistory game_from_rows(const std::vector<std::string>& rows, Color to_move) {
    use_startup_keys();
    GameHistory game;
    const int n = static_cast<int>(rows.size());
    game.start_game(n, 7.5f);
    for (int r = 0; r < n; r++) {
        // Row 0 is the top: in five rows it becomes y = 4.
        const int y = n - 1 - r;
        for (int x = 0; x < n && x < static_cast<int>(rows[r].size()); x++) {
            const char ch = rows[r][x];
            if (ch == 'X' || ch == 'O') {
                const Color c = ch == 'X' ? BLACK : WHITE;
                const Vertex v = game.vertex_at(x, y);
                EXPECT_EQ(game.color_at(v), EMPTY) << "picture places a stone twice";
                // Captures apply during set-up, so stones without liberties would vanish.
                game.make_move(c, v);
            }
        }
    }
    game.set_side_to_move(to_move);
    return game;
}

Vertex at(const BoardCore& board, const std::string& text) {
    // Lower case only; letters after the skipped i shift by one, so q gives 15.
    int x = text[0] < 'i' ? text[0] - 'a' : text[0] - 'b';
    int y = std::stoi(text.substr(1)) - 1;
    return board.vertex_at(x, y);
}
