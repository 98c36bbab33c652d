// Writing the current game as one SGF text: a root node with the game's settings,
// result and setup stones, then one node per move of the record.
#pragma once

#include <string>

class GameHistory;

// The whole record is written, including moves that undo has stepped back over;
// the game itself is left as it is.
std::string game_to_sgf(const GameHistory& game);
