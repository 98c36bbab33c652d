// Helpers shared by the board tests: the fixed position keys, and games set up from
// compact text pictures.
#pragma once

#include <string>
#include <vector>

#include "board/game_history.h"

// Fills the position keys the way start-up does; safe to call more than once.
void use_startup_keys();

// Plays black (X) and white (O) stones from rows of text, top row first, on a fresh
// 19x19 game (or a smaller one when fewer rows are given), then sets the side to move.
GameHistory game_from_rows(const std::vector<std::string>& rows, Color to_move = BLACK);

// The vertex of GTP text such as "d4" on the game's board (occupied or not).
Vertex at(const BoardCore& board, const std::string& text);
