// The search driver: playouts on the calling thread and on pool workers sharing one
// tree, the stop rules (limits, clock budget, early stop, tree size), pondering on the
// opponent's time, tree reuse between moves, the reports, and the final move choice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "board/board_geometry.h"
#include "core/worker_pool.h"
#include "search/analysis.h"
#include "search/search_node.h"
#include "search/search_params.h"

class GameClock;
class GameHistory;
class HashedBoard;
class SearchListener;

// AvoidPass: a non-pass move whenever one is acceptable. CaptureDead (the cleanup phase of
// a game server): while enemy stones are judged dead and a safe move takes a liberty from
// them, play it; otherwise the normal pass rule decides.
enum class SearchFlags : int { Normal = 0, AvoidPass = 1, CaptureDead = 2 };

inline bool has_flag(SearchFlags flags, SearchFlags flag) {
    return (static_cast<int>(flags) & static_cast<int>(flag)) != 0;
}

inline SearchFlags operator|(SearchFlags a, SearchFlags b) {
    return static_cast<SearchFlags>(static_cast<int>(a) | static_cast<int>(b));
}

// One playout's outcome; a value is from Black's point of view.
struct PlayoutResult {
    bool valid = false;
    float value = 0.0f;
};

class Searcher {
public:
    static constexpr int NO_LIMIT = 0x3FFFFFFF;
    static constexpr int MAX_TREE_SIZE = 100'000'000;

    // Searches on the game and spends the time of the clock (which also says how time is
    // managed); without a clock, on one of its own with a new game's time under params.time.
    Searcher(GameHistory& game, GameClock& clock, const SearchParams& params);
    explicit Searcher(GameHistory& game, const SearchParams& params = {});
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;
    ~Searcher();

    // The search for a move also ends, within about 50 ms, once this returns true (the
    // GTP layer hands in a test of whether its controller has gone away).
    void set_interrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }
    // Hears of every finished search for a move (a search listener); null for none.
    void set_result_listener(SearchListener* listener) { listener_ = listener; }

    // A listener, when given, hears the candidates every interval and once at the end.
    Vertex search_for_move(Color color, SearchFlags flags, const AnalysisListener* listener = nullptr);
    // Pondering: searches the root position for its side to move until stop_requested
    // holds (asked after every playout) or a playout or visit limit is reached.
    void search_in_background(const std::function<bool()>& stop_requested);
    // Searches the root position for its side to move without a time budget, reporting
    // to the listener, until stop_requested holds (asked after every playout) or a
    // playout or visit limit is reached; one last report follows the stop.
    void analyze(const AnalysisListener& listener, const std::function<bool()>& stop_requested);
    // The root's candidates now; on the searching thread, during a search or after it.
    AnalysisReport analysis_report();

    PlayoutResult run_playout(GameHistory& position, SearchNode& node);
    std::string line_of_play(HashedBoard& position, SearchNode& node);
    // The moves of that line; position receives them.
    std::vector<Vertex> principal_variation(HashedBoard& position, SearchNode& node);
    void print_root_report(const GameHistory& position, SearchNode& node);
    void print_progress(int playouts);
    void print_tree_shape(const SearchNode& node);

    // Move choice on the finished root (no worker active).
    Vertex choose_move(SearchFlags flags);
    bool resign_now(float value) const;
    // Resigning is switched on and the game is past its first quarter.
    bool resign_allowed() const;
    bool game_may_be_over() const;

    // Workers keep going while this holds.
    bool keep_running() const;
    float cutoff_for_tree_size() const;
    void count_playout() { playout_count_.fetch_add(1, std::memory_order_relaxed); }

    SearchNode& root() { return *root_; }
    const GameHistory& root_state() const { return root_state_; }
    int node_count() const { return node_count_.load(std::memory_order_relaxed); }
    int playout_count() const { return playout_count_.load(std::memory_order_relaxed); }
    const SearchParams& params() const { return params_; }

private:
    Searcher(GameHistory& game, GameClock* clock, const SearchParams& params);
    void refresh_root();
    bool reuse_tree();
    void await_deferred_deletions();
    void start_workers(TaskGroup& workers);
    void stop_workers(TaskGroup& workers);
    void abandon_workers(TaskGroup& workers);
    // The pondering search, with or without a listener: no clock, no budget.
    void search_in_place(const AnalysisListener* listener, const std::function<bool()>& stop_requested);

    bool limits_reached(int elapsed, int budget) const;
    bool any_contender_left(int elapsed, int budget);
    int sideline_hopeless(int elapsed, int budget);
    int playouts_still_possible(int elapsed, int budget) const;

    GameHistory& root_state_;
    SearchParams params_;
    std::function<bool()> interrupted_;
    std::unique_ptr<GameClock> own_clock_;
    GameClock& clock_;
    std::unique_ptr<GameHistory> previous_root_state_;
    std::unique_ptr<SearchNode> root_;
    std::atomic<int> node_count_{0};
    std::atomic<int> playout_count_{0};
    std::atomic<bool> running_{false};
    int playout_limit_;
    int visit_limit_;
    std::list<TaskGroup> deferred_deletions_;
    TaskGroup* active_workers_ = nullptr;
    SearchListener* listener_ = nullptr;
};

// One more free handicap stone for black, chosen by a search of its own on the clock
// and told to the listener like any search.
Vertex search_handicap_stone(GameHistory& game, GameClock& clock, const SearchParams& params,
                             SearchListener* listener);

// The body of one pool task of a search: playouts until the searcher says stop.
class UCTWorker {
public:
    UCTWorker(const GameHistory& root_state, Searcher* searcher, SearchNode* root)
        : root_state_(root_state), searcher_(searcher), root_(root) {}
    void operator()();

private:
    const GameHistory& root_state_;
    Searcher* searcher_;
    SearchNode* root_;
};
