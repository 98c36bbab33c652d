// The game record every GTP command acts on.
#pragma once

class GameHistory {
public:
    GameHistory() = default;
};
