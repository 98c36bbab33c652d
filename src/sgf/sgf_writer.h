// Writing the current game as one SGF text: a root node with the game's settings,
// result and setup stones, then one node per move of the record.
#pragma once

#include <string>

class GameClock;
class GameHistory;

// What a saved game says of the program that wrote it.
struct SgfProgramInfo {
    std::string weights;       // the network file; its name (cut short) follows the version in PB
    std::string command_line;  // the options, in the root comment
};

// The whole record is written, including moves that undo has stepped back over;
// the game itself is left as it is. The clock gives the time properties; without one
// they are those of a new game's clock.
std::string game_to_sgf(const GameHistory& game, const GameClock& clock, const SgfProgramInfo& program = {});
std::string game_to_sgf(const GameHistory& game);
