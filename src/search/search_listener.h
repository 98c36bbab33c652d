// What hears of every finished search: the root position and its tree, after the
// workers have stopped and before the move is chosen. The training recorder is one.
#pragma once

class GameHistory;
class SearchNode;

class SearchListener {
public:
    virtual ~SearchListener() = default;

    // Called on the searching thread for a root with children; the tree may be read
    // and reordered but not grown.
    virtual void search_finished(const GameHistory& position, SearchNode& root) = 0;
};
