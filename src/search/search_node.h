// The search tree: one node per position reached by a move, its children created at
// once from one network evaluation. Many threads walk and grow the tree together, so
// every statistic is atomic and the child list sits behind a one-byte spin lock; a
// child costs one 64-bit word until a playout first enters it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "board/board_geometry.h"
#include "search/spin_lock.h"

class GameHistory;
struct NetResult;
struct SearchParams;

// Barred children repeat an earlier position and take no further part; sidelined
// ones are skipped by selection for the rest of one search only.
enum class NodeStatus : std::uint8_t { Barred = 0, Sidelined = 1, Open = 2 };

class SearchNode;

// One child slot. Packed form (bit 0 set): move in bits 16..31, prior's float bits in
// 32..63. Node form (bit 0 clear): an owning pointer to the child node. The word 1 is
// the empty slot that a detached or moved-from child leaves behind.
class ChildEdge {
public:
    static constexpr std::uint64_t EMPTY_SLOT = 1;

    ChildEdge(Vertex move, float prior);
    explicit ChildEdge(std::unique_ptr<SearchNode> node);
    ChildEdge(ChildEdge&& other) noexcept : word_(other.word_) { other.word_ = EMPTY_SLOT; }
    ChildEdge& operator=(ChildEdge&& other) noexcept;
    ChildEdge(const ChildEdge&) = delete;
    ChildEdge& operator=(const ChildEdge&) = delete;
    ~ChildEdge();

    bool is_node() const { return (word_ & 1) == 0; }
    // The child node, or null while the slot is packed.
    SearchNode* node() const { return is_node() ? reinterpret_cast<SearchNode*>(word_) : nullptr; }
    // Turns a packed slot into a fresh node with the same move and prior.
    SearchNode* materialise();
    // Takes the node (materialising a packed slot) and leaves the empty slot.
    std::unique_ptr<SearchNode> release();

    Vertex move() const;
    float prior() const;
    int visits() const;
    NodeStatus status() const;
    std::uint64_t raw_word() const { return word_; }

private:
    void destroy();

    std::uint64_t word_;
};

static_assert(sizeof(ChildEdge) == 8, "an unvisited child costs one word");

class SearchNode {
public:
    // A fresh node: no statistics, never expanded, open. A fresh root is (PASS, 0).
    SearchNode(Vertex move, float prior);
    SearchNode(const SearchNode&) = delete;
    SearchNode& operator=(const SearchNode&) = delete;

    // Expands this node from one network evaluation of position (the position at this
    // node). Returns true when this call expanded it; value receives the network's
    // value from Black's point of view. Never waits for another expanding thread.
    bool expand_from_network(std::atomic<int>& node_count, const GameHistory& position, float& value,
                             float min_ratio);
    // The two halves of an expansion around the network call: the check-and-mark
    // under the lock, then the candidates from the result. The first returning true
    // obliges the caller to call the second (or abandon_expansion).
    bool begin_expansion(const GameHistory& position, float min_ratio);
    void finish_expansion(std::atomic<int>& node_count, const GameHistory& position, const NetResult& result,
                          float& value, float min_ratio);
    void abandon_expansion();
    // Appends children from (prior, vertex) candidates whose priors are normalised.
    void attach_children(std::atomic<int>& node_count, std::vector<std::pair<float, Vertex>> candidates,
                         float min_ratio);

    // The child to descend into, materialised; null when no child is open. The params
    // give the exploration weight, the penalty of unvisited children and the root noise.
    SearchNode* pick_child(Color color, bool is_root, const SearchParams& params);

    // Mean value for color, each pending loss counted as a loss for color.
    float value_for(Color color) const;
    float net_value_for(Color color) const;
    void record_result(float black_value);
    void add_pending_loss() { pending_losses_.fetch_add(PENDING_LOSS_WEIGHT, std::memory_order_relaxed); }
    void remove_pending_loss() { pending_losses_.fetch_sub(PENDING_LOSS_WEIGHT, std::memory_order_relaxed); }

    void order_children(Color color);
    SearchNode* strongest_child(Color color);
    std::size_t subtree_size() const;

    // Expands the root fully if needed, credits a fresh root once, drops children that
    // repeat a position (never the pass) and mixes in the noise when that is on.
    void prepare_as_root(Color color, std::atomic<int>& node_count, const GameHistory& position, bool noise);
    void mix_root_noise(float epsilon, float alpha);
    std::unique_ptr<SearchNode> detach_child(Vertex move);

    void mark_barred() { status_.store(NodeStatus::Barred, std::memory_order_relaxed); }
    void set_contending(bool active);

    bool has_children() const { return withheld_ratio() <= 1.0f; }
    bool can_expand(float min_ratio) const { return min_ratio < withheld_ratio(); }

    // Move choice helpers, run on the root with no worker active.
    void shuffle_first_by_visits();
    SearchNode* first_playable_non_pass(const GameHistory& position) const;

    Vertex move() const { return move_; }
    int visits() const { return visits_.load(std::memory_order_relaxed); }
    int pending_losses() const { return pending_losses_.load(std::memory_order_relaxed); }
    float prior() const { return prior_; }
    void set_prior(float prior) { prior_ = prior; }
    float net_value() const { return net_value_.load(std::memory_order_relaxed); }
    void set_net_value(float black_value) { net_value_.store(black_value, std::memory_order_relaxed); }
    double black_value_sum() const { return black_value_sum_.load(std::memory_order_relaxed); }
    NodeStatus status() const { return status_.load(std::memory_order_relaxed); }
    float withheld_ratio() const { return withheld_ratio_.load(std::memory_order_acquire); }

    // The child slots. Only for code that runs while no worker is searching, or for
    // the root during a search (whose list no longer changes once prepared).
    const std::vector<ChildEdge>& children() const { return children_; }
    std::size_t child_count() const { return children_.size(); }
    // Materialises every child slot.
    void materialise_children();

    static constexpr int PENDING_LOSS_WEIGHT = 3;
    static constexpr float NEVER_EXPANDED = 2.0f;

private:
    SearchNode* pick_child_locked(Color color, bool is_root, const SearchParams& params);
    void drop_barred_children();

    std::int16_t move_;
    std::atomic<std::int16_t> pending_losses_{0};
    std::atomic<std::int32_t> visits_{0};
    float prior_;
    // Atomic only so that a re-expansion may store it while others select.
    std::atomic<float> net_value_{0.0f};
    std::atomic<double> black_value_sum_{0.0};
    std::atomic<NodeStatus> status_{NodeStatus::Open};
    bool expanding_ = false;
    SpinLock guard_;
    std::atomic<float> withheld_ratio_{NEVER_EXPANDED};
    std::vector<ChildEdge> children_;
};

static_assert(alignof(SearchNode) >= 2, "node pointers must leave bit 0 free for the packed form");
static_assert(sizeof(SearchNode) == 32 + sizeof(std::vector<ChildEdge>),
              "a materialised node is 32 bytes of statistics plus its child list");

// Decides whether child a ranks below child b for the side to move color: fewer
// visits first, then lower value among visited nodes, then lower prior.
class ChildOrder {
public:
    explicit ChildOrder(Color color) : color_(color) {}
    bool ranks_below(const ChildEdge& a, const ChildEdge& b) const;

private:
    Color color_;
};
