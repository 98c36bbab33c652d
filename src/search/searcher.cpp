/*
 * Runs a search over one shared tree: the calling thread and the pool workers repeat playouts from
 * the root until a stop rule ends the search. Every playout walks its own copy of the root
 * position down the tree, evaluates a new node or scores a finished game, and passes the value
 * back up through the recursion. Before a search the root is taken from the previous tree where
 * the game still follows it, and it is prepared before any worker starts. Only the calling thread
 * checks limits, clock and interrupts; workers just watch the running flag and the tree size. The
 * workers must be stopped before the children are reordered, a move is chosen or the tree is
 * replaced.
 */
#include "search/searcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/game_history.h"
#include "core/console.h"
#include "search/final_status.h"
#include "search/search_listener.h"
#include "timecontrol/game_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using Centiseconds = std::chrono::duration<long long, std::centi>;

// Truncates to whole centiseconds, the unit of every elapsed time and budget here. The steady
// clock keeps a change of the system time from disturbing a search.
int centiseconds_since(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<Centiseconds>(Clock::now() - start).count());
}

// In centiseconds, so a progress line comes at most about every 2.5 seconds.
constexpr int PROGRESS_INTERVAL = 250;
constexpr int INTERRUPT_INTERVAL = 5;  // centiseconds
// Also centiseconds: an early stop is announced only when it saves more than half a second.
constexpr int MIN_REPORTED_SAVING = 50;

}  // namespace

Searcher::Searcher(GameHistory& game, const SearchParams& params) : Searcher(game, nullptr, params) {}

Searcher::Searcher(GameHistory& game, GameClock& clock, const SearchParams& params)
    : Searcher(game, &clock, params) {}

// The clock reference binds to own_clock_ when no clock was given, which works because own_clock_
// is declared, and so initialised, before clock_. Both limits are capped at NO_LIMIT, so a value
// below it means that a limit was really set.
Searcher::Searcher(GameHistory& game, GameClock* clock, const SearchParams& params)
    : root_state_(game),
      params_(params),
      own_clock_(clock == nullptr ? std::make_unique<GameClock>(GameClock::new_game(params.time)) : nullptr),
      clock_(clock == nullptr ? *own_clock_ : *clock),
      root_(std::make_unique<SearchNode>(PASS, 0.0f)),
      playout_limit_(std::min(params.playouts, NO_LIMIT)),
      visit_limit_(std::min(params.visits, NO_LIMIT)) {}

Searcher::~Searcher() {
    // Pending deletions own their trees; they finish on the pool without us.
    deferred_deletions_.clear();
    root_.reset();
    previous_root_state_.reset();
}

bool Searcher::keep_running() const {
    return running_.load(std::memory_order_relaxed) && node_count() < MAX_TREE_SIZE;
}

// The minimum prior ratio rises as the tree fills, so new nodes withhold more of their unlikely
// children. With MAX_TREE_SIZE at 100 million, 40 million nodes give 0, 60 million give 0.001 and
// 96 million give 0.01.
float Searcher::cutoff_for_tree_size() const {
    const float fill = static_cast<float>(node_count()) / MAX_TREE_SIZE;
    if (fill > 0.5f) {
        return fill > 0.95f ? 0.01f : 0.001f;
    }
    return 0.0f;
}

// --- Playouts --------------------------------------------------------------------

PlayoutResult Searcher::run_playout(GameHistory& position, SearchNode& node) {
    // Recursive: each level holds a pending loss on its node while the levels below run, which
    // steers other threads to different lines. The result stays invalid when no evaluation or
    // final score was reached, and then no node on the path records anything.
    PlayoutResult result;
    const Color color = position.side_to_move();
    node.add_pending_loss();

    // True for a node that was never expanded and also for one that still withholds candidates, so
    // a node can pass through here again after it has children.
    if (node.can_expand(0.0f)) {
        if (position.passes() >= 2) {
            // Scored as the pass rule scores it, with the dead stones off: a pass-out that
            // leaves dead stones in the other side's area is no win.
            const float score = cached_final_score(position);
            // Values are from Black's point of view: 1 for a Black win, 0 for a loss, 0.5 for an
            // even score. The node gets no children here, so each later playout that arrives
            // scores it again.
            result.valid = true;
            result.value = score > 0.0f ? 1.0f : (score < 0.0f ? 0.0f : 0.5f);
        } else if (node_count() < MAX_TREE_SIZE) {
            // Read before expanding, to tell a first expansion from one that only adds withheld
            // children. The first ends the playout with the network's value; the second lets it
            // carry on into a child. When another thread is already expanding a childless node,
            // the playout returns invalid instead of waiting.
            const bool had_children = node.has_children();
            float value = 0.0f;
            const bool expanded =
                node.expand_from_network(node_count_, position, value, cutoff_for_tree_size());
            if (expanded && !had_children) {
                result.valid = true;
                result.value = value;
            }
        }
    }

    if (node.has_children() && !result.valid) {
        SearchNode* child = node.pick_child(color, &node == root_.get(), params_);
        if (child == nullptr) {
            // Every child repeats a position; the rest of the candidates (the pass
            // among them) were withheld by a cut-off. Bring them in so that the next
            // playout finds a move here instead of failing at the same spot forever.
            if (node_count() < MAX_TREE_SIZE) {
                float ignored = 0.0f;
                node.expand_from_network(node_count_, position, ignored, 0.0f);
            }
        } else {
            const Vertex move = child->move();
            position.make_move(color, move);
            // The repetition shows only once the move is on the board. The child is barred and the
            // result left invalid, so this playout counts nowhere and later ones choose another
            // move. A pass leaves the stones unchanged and is therefore exempt.
            if (move != PASS && position.repeats_position()) {
                child->mark_barred();
            } else {
                result = run_playout(position, *child);
            }
        }
    }

    if (result.valid) {
        node.record_result(result.value);
    }
    // Balances the add at the top for valid and invalid results alike; a loss left behind would
    // keep lowering this node's value for selection.
    node.remove_pending_loss();
    return result;
}

// Each playout needs a fresh copy of the root position because run_playout plays its moves on it.
// The stop test comes last, so a task that starts late still runs one playout.
void UCTWorker::operator()() {
    do {
        GameHistory position(root_state_);
        const PlayoutResult result = searcher_->run_playout(position, *root_);
        if (result.valid) {
            searcher_->count_playout();
        }
    } while (searcher_->keep_running());
}

void Searcher::start_workers(TaskGroup& workers) {
    // Must be set before the first submit, or a quick worker could see the old false and quit
    // after one playout. With threads at 1 nothing is submitted and the caller searches alone.
    running_.store(true);
    active_workers_ = &workers;
    for (int i = 1; i < params_.threads; i++) {
        workers.submit(UCTWorker(root_state_, this, root_.get()));
    }
}

void Searcher::stop_workers(TaskGroup& workers) {
    // The flag has to fall before the wait, since the workers loop until they see it. Once the
    // wait returns, no worker is left on the tree.
    running_.store(false);
    active_workers_ = nullptr;
    workers.wait_for_all();
}

void Searcher::abandon_workers(TaskGroup& workers) {
    // The searching thread failed: the workers must not outlive the tree they walk.
    try {
        stop_workers(workers);
    } catch (...) {
        // The searching thread's own error is the one to report.
    }
}

Vertex search_handicap_stone(GameHistory& game, GameClock& clock, const SearchParams& params,
                             SearchListener* listener) {
    // The searcher and its tree last for this one stone only, while the time spent goes to the
    // caller's clock.
    Searcher searcher(game, clock, params);
    searcher.set_result_listener(listener);
    return searcher.search_for_move(BLACK, SearchFlags::AvoidPass);
}

// --- Tree reuse ------------------------------------------------------------------

void Searcher::await_deferred_deletions() {
    while (!deferred_deletions_.empty()) {
        deferred_deletions_.front().wait_for_all();
        deferred_deletions_.pop_front();
    }
}

// Follows the game from the last searched position to the present one and keeps the matching
// subtree. If the last search was at move 10 and the game is now at move 12, replay steps back
// twice, the hashes must agree, and two children are detached in turn. A different komi, a game
// taken back beyond the old root or another line of play gives false.
bool Searcher::reuse_tree() {
    if (!root_ || !previous_root_state_) {
        return false;
    }
    if (root_state_.komi() != previous_root_state_->komi()) {
        return false;
    }
    const auto depth = static_cast<long long>(root_state_.move_number()) -
                       static_cast<long long>(previous_root_state_->move_number());
    if (depth < 0) {
        return false;
    }
    GameHistory replay(root_state_);
    for (long long i = 0; i < depth; i++) {
        replay.step_back();
    }
    if (replay.hash() != previous_root_state_->hash()) {
        return false;
    }
    // Old trees from earlier reuses are gone before new ones are queued, so discarded trees do not
    // pile up in memory.
    await_deferred_deletions();
    for (long long i = 0; i < depth; i++) {
        replay.step_forward();
        const Vertex move = replay.last_move();
        // The child must be detached before the old root is handed to the pool, so that the task
        // frees only the node and the siblings. Freeing them there spares the searching thread the
        // walk over a large tree.
        std::unique_ptr<SearchNode> next = root_->detach_child(move);
        deferred_deletions_.emplace_back(search_pool());
        deferred_deletions_.back().submit([old = std::move(root_)]() mutable { old.reset(); });
        root_ = std::move(next);
        // The played move had no child here. root_ is now null, and refresh_root replaces it with
        // a fresh root.
        if (!root_) {
            return false;
        }
        previous_root_state_->make_move(previous_root_state_->side_to_move(), move);
    }
    return previous_root_state_->hash() == replay.hash();
}

void Searcher::refresh_root() {
    playout_count_.store(0);
    if (!reuse_tree() || !root_) {
        root_ = std::make_unique<SearchNode>(PASS, 0.0f);
    }
    previous_root_state_.reset();
    // Counted anew because the discarded siblings were part of the old count. The saved position
    // is cleared just above and set again only at the end of a completed search, so a search that
    // throws leaves nothing to reuse.
    node_count_.store(static_cast<int>(std::min<std::size_t>(root_->subtree_size(), MAX_TREE_SIZE)));
}

// --- Stop rules ------------------------------------------------------------------

bool Searcher::limits_reached(int elapsed, int budget) const {
    // Playouts count this search only, while root visits include those inherited with a reused
    // tree, so a visit limit can be reached after few new playouts.
    return playout_count() >= playout_limit_ || root_->visits() >= visit_limit_ || elapsed >= budget;
}

// An upper estimate of the playouts to come. The speed is used only after one second and 100
// playouts, when it means something: 400 playouts in 200 centiseconds with a budget of 500 give 2
// per centisecond and so at most 600 more. Before that only the limits count.
int Searcher::playouts_still_possible(int elapsed, int budget) const {
    long long left = std::max(0LL, std::min(static_cast<long long>(playout_limit_) - playout_count(),
                                            static_cast<long long>(visit_limit_) - root_->visits()));
    const int playouts = playout_count();
    if (elapsed >= 100 && playouts >= 100) {
        const float rate = static_cast<float>(playouts) / static_cast<float>(elapsed);
        const int time_left = std::max(0, budget - elapsed);
        left = std::min(left, static_cast<long long>(std::ceil(rate * static_cast<float>(time_left))));
    }
    return static_cast<int>(left);
}

int Searcher::sideline_hopeless(int elapsed, int budget) {
    int best = 0;
    for (const ChildEdge& child : root_->children()) {
        if (child.status() != NodeStatus::Barred) {
            best = std::max(best, child.visits());
        }
    }
    // A child that could not catch the leader even with every remaining playout is sidelined. With
    // a best of 900 and 300 playouts left, 600 visits still contend and 599 do not. The leader
    // itself always passes, as the estimate is at least 0.
    const long long needed = static_cast<long long>(best) - playouts_still_possible(elapsed, budget);
    int pruned = 0;
    for (const ChildEdge& child : root_->children()) {
        // A packed slot has no status to change and is not counted as pruned, so in
        // any_contender_left it still stands as an undecided child.
        SearchNode* node = child.node();
        if (node == nullptr || node->status() == NodeStatus::Barred) {
            continue;
        }
        const bool contending = node->visits() >= needed;
        // Set on every call in both directions, so a child sidelined on a low estimate comes back
        // when the estimate grows.
        node->set_contending(contending);
        if (!contending) {
            pruned++;
        }
    }
    return pruned;
}

bool Searcher::any_contender_left(int elapsed, int budget) {
    const TimeManageMode timemanage = clock_.time_params().timemanage;
    if (timemanage == TimeManageMode::OFF) {
        return true;
    }
    const int pruned = sideline_hopeless(elapsed, budget);
    // With no children at all there is nothing to decide between.
    if (root_->child_count() == 0 || pruned < static_cast<int>(root_->child_count()) - 1) {
        return true;
    }
    // With one contender left, more playouts cannot change the leader. Unless the mode is FAST,
    // the search still goes on when the clock cannot bank the saved time or when a playout limit
    // was set.
    if (!clock_.can_bank_time(root_state_.side_to_move()) || playout_limit_ < NO_LIMIT) {
        if (timemanage != TimeManageMode::FAST) {
            return true;
        }
    }
    if (budget - elapsed > MIN_REPORTED_SAVING) {
        diag_printf("%.1fs left, stopping early.\n", static_cast<float>(budget - elapsed) / 100.0f);
    }
    return false;
}

// --- Searches --------------------------------------------------------------------

namespace {

// Reports to the listener when its interval has passed since the last report.
void report_when_due(const AnalysisListener* listener, Searcher& searcher, int elapsed, int& last_report) {
    if (listener != nullptr && elapsed - last_report >= listener->interval) {
        listener->report(searcher.analysis_report());
        last_report = elapsed;
    }
}

}  // namespace

// The turn starts on the clock before the tree is reused and ends after the workers have stopped,
// so both are paid from the mover's time.
Vertex Searcher::search_for_move(Color color, SearchFlags flags, const AnalysisListener* listener) {
    const Clock::time_point start = Clock::now();
    clock_.start_turn(color);
    refresh_root();
    root_state_.set_side_to_move(color);
    clock_.set_board_size(root_state_.board_size());
    const int budget = clock_.move_budget(color);
    diag_printf("Thinking at most %.1f seconds...\n", static_cast<float>(budget) / 100.0f);

    // Has to finish before the workers start: the root's child list stays fixed from here on,
    // which lets the stop rules and reports read it without the lock during the search.
    root_->prepare_as_root(color, node_count_, root_state_, params_.noise);

    TaskGroup workers(search_pool());
    start_workers(workers);
    try {
        int last_progress = 0;
        int last_report = 0;
        int last_interrupt_test = 0;
        bool interrupted = false;
        bool keep_going = true;
        while (keep_going) {
            GameHistory position(root_state_);
            if (run_playout(position, *root_).valid) {
                count_playout();
            }
            const int elapsed = centiseconds_since(start);
            report_when_due(listener, *this, elapsed, last_report);
            if (elapsed - last_progress > PROGRESS_INTERVAL) {
                print_progress(playout_count());
                last_progress = elapsed;
            }
            if (interrupted_ && elapsed - last_interrupt_test >= INTERRUPT_INTERVAL) {
                interrupted = interrupted_();
                last_interrupt_test = elapsed;
            }
            const bool running = keep_running();
            const bool limited = limits_reached(elapsed, budget);
            // Evaluated after every playout, even when another rule already ends the search,
            // because it also updates which children are sidelined.
            const bool contenders = any_contender_left(elapsed, budget);
            keep_going = running && !limited && contenders && !interrupted;
        }
    } catch (...) {
        abandon_workers(workers);
        throw;
    }
    stop_workers(workers);

    // Sidelining belongs to this search alone. It is lifted once the workers are gone, before the
    // move choice and before the tree can be reused.
    for (const ChildEdge& child : root_->children()) {
        if (SearchNode* node = child.node()) {
            node->set_contending(true);
        }
    }
    clock_.end_turn(color);

    if (!root_->has_children()) {
        return PASS;
    }
    if (listener != nullptr) {
        listener->report(analysis_report());
    }

    diag_printf("\n");
    print_root_report(root_state_, *root_);
    if (listener_ != nullptr) {
        listener_->search_finished(root_state_, *root_);
    }

    const int elapsed = centiseconds_since(start);
    // The added centisecond avoids dividing by zero in a very short search. 5000 playouts in 999
    // centiseconds print as 500 n/s.
    if (elapsed + 1 > 0) {
        diag_printf("%d visits, %d nodes, %d playouts, %.0f n/s\n\n", root_->visits(), node_count(),
                    playout_count(), playout_count() * 100.0 / (elapsed + 1));
    }
    const Vertex move = choose_move(flags);
    // Marks the position this tree belongs to, for reuse_tree to compare with next time. The early
    // return without children skips it, so the next search starts from a fresh root.
    previous_root_state_ = std::make_unique<GameHistory>(root_state_);
    return move;
}

void Searcher::search_in_background(const std::function<bool()>& stop_requested) {
    search_in_place(nullptr, stop_requested);
}

void Searcher::analyze(const AnalysisListener& listener, const std::function<bool()>& stop_requested) {
    search_in_place(&listener, stop_requested);
}

void Searcher::search_in_place(const AnalysisListener* listener,
                               const std::function<bool()>& stop_requested) {
    // Used only to time the reports; the game clock is left alone. No child is sidelined in this
    // kind of search, so there is nothing to lift at the end.
    const Clock::time_point start = Clock::now();
    refresh_root();
    root_->prepare_as_root(root_state_.side_to_move(), node_count_, root_state_, params_.noise);

    TaskGroup workers(search_pool());
    start_workers(workers);
    try {
        int last_report = 0;
        bool keep_going = true;
        while (keep_going) {
            GameHistory position(root_state_);
            if (run_playout(position, *root_).valid) {
                count_playout();
            }
            report_when_due(listener, *this, centiseconds_since(start), last_report);
            // stop_requested comes first in the condition so that it is asked after every playout,
            // whatever the other tests say.
            keep_going = !stop_requested() && keep_running() && playout_count() < playout_limit_ &&
                         root_->visits() < visit_limit_;
        }
    } catch (...) {
        abandon_workers(workers);
        throw;
    }
    stop_workers(workers);
    if (listener != nullptr) {
        listener->report(analysis_report());
    }

    diag_printf("\n");
    print_root_report(root_state_, *root_);
    diag_printf("\n%d visits, %d nodes\n\n", root_->visits(), node_count());
    previous_root_state_ = std::make_unique<GameHistory>(root_state_);
}

// --- Reports ---------------------------------------------------------------------

std::string Searcher::line_of_play(HashedBoard& position, SearchNode& node) {
    std::string text;
    // The position is played forward along the line, so callers pass a copy they can throw away.
    for (const Vertex move : principal_variation(position, node)) {
        if (!text.empty()) {
            text += " ";
        }
        text += position.vertex_text(move);
    }
    return text;
}

void Searcher::print_progress(int playouts) {
    // Leaves before the board copy and the walk along the line, which would be wasted on output
    // nobody sees.
    if (diagnostics_quiet()) {
        return;
    }
    HashedBoard board(root_state_);
    const std::string pv = line_of_play(board, *root_);
    diag_printf("Playouts: %d, Win: %5.2f%%, PV: %s\n", playouts,
                100.0f * root_->value_for(root_state_.side_to_move()), pv.c_str());
}

void Searcher::print_root_report(const GameHistory& position, SearchNode& node) {
    if (diagnostics_quiet() || !node.has_children()) {
        return;
    }
    const Color color = position.side_to_move();
    // Reorders the child slots in place, so this may run only while no worker is searching.
    node.order_children(color);
    if (node.child_count() == 0 || node.children().front().visits() == 0) {
        return;
    }
    int count = 0;
    for (const ChildEdge& edge : node.children()) {
        count++;
        // The first two children are printed even without visits; from the third on, the first
        // unvisited one ends the list, as ordering puts those with fewer visits last.
        if (count > 2 && edge.visits() == 0) {
            break;
        }
        SearchNode* child = edge.node();
        const std::string move_text = position.vertex_text(edge.move());
        std::string pv = move_text + " ";
        if (child != nullptr) {
            HashedBoard board(position);
            board.make_move(color, child->move());
            pv += line_of_play(board, *child);
        }
        const int visits = edge.visits();
        // The child is dereferenced only when it has visits, since a slot that is still packed has
        // no node behind it.
        diag_printf("%4s -> %7d (V: %5.2f%%) (N: %5.2f%%) PV: %s\n", move_text.c_str(), visits,
                    visits > 0 ? 100.0f * child->value_for(color) : 0.0f, 100.0f * edge.prior(), pv.c_str());
    }
    print_tree_shape(node);
}

namespace {

// Totals for the averages: nodes and depth_sum include unvisited children, while children counts
// visited ones only.
struct TreeShape {
    long long nodes = 0;
    long long depth_sum = 0;
    int max_depth = 0;
    int non_leaf = 0;
    long long children = 0;
};

// An unvisited child counts as one node a level deeper and is not entered. A root with 3 visits,
// one visited child without children and two unvisited ones gives 4 nodes, a depth sum of 3, an
// average depth of 0.75 and one non-leaf node.
void walk_shape(const SearchNode& node, int depth, TreeShape& shape) {
    shape.nodes++;
    shape.depth_sum += depth;
    shape.max_depth = std::max(shape.max_depth, depth);
    if (node.visits() > 1) {
        shape.non_leaf++;
    }
    for (const ChildEdge& edge : node.children()) {
        const SearchNode* child = edge.node();
        if (child != nullptr && child->visits() > 0) {
            shape.children++;
            walk_shape(*child, depth + 1, shape);
        } else {
            shape.nodes++;
            shape.depth_sum += depth + 1;
            shape.max_depth = std::max(shape.max_depth, depth + 1);
        }
    }
}

}  // namespace

void Searcher::print_tree_shape(const SearchNode& node) {
    TreeShape shape;
    walk_shape(node, 0, shape);
    diag_printf("%.1f average depth, %d max depth\n",
                static_cast<float>(shape.depth_sum) / static_cast<float>(shape.nodes), shape.max_depth);
    diag_printf("%d non leaf nodes, %.2f average children\n", shape.non_leaf,
                static_cast<float>(shape.children) / static_cast<float>(shape.non_leaf));
}
