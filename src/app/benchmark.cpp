#include "app/benchmark.h"

#include "board/game_history.h"
#include "search/searcher.h"
#include "timecontrol/game_clock.h"

void run_benchmark(GameHistory& game) {
    // A clock without limits, so that only the visit or playout limit ends the search.
    GameClock clock(game.board_size(), 0, 1, 0, 0);
    game.make_text_move("b", "q16");
    Searcher searcher(game, clock);
    game.set_side_to_move(WHITE);
    searcher.search_for_move(WHITE, SearchFlags::Normal);
}
