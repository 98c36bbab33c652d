/*
 * Holds the search tree and its statistics, with each child edge a single 64-bit word that is
 * either a packed move and prior or an owning pointer to a node. Expansion appends packed edges in
 * order of prior, selection turns the best-scoring one into a node, and results are then added to
 * that node's visit count and Black value sum. Values are stored from Black's side and flipped on
 * reading. Counters and status are atomics, while guard_ covers changes to the child list during
 * the search. The root noise and the shuffle take no lock, so they must not overlap with threads
 * changing the same children.
 */
#include "search/search_node.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

#include "core/rng.h"
#include "search/search_params.h"

namespace {

std::uint32_t float_bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float bits_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// An unbiased draw from [0, bound), bound > 0.
std::uint64_t uniform_below(Rng& rng, std::uint64_t bound) {
    // This is 2^64 mod bound. Rejecting draws below it leaves a whole number of runs of length
    // bound, so no remainder is favoured. With 16 possible draws and bound 6 it would be 4,
    // leaving 12 draws, two for each remainder.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (true) {
        const std::uint64_t r = rng.next64();
        if (r >= threshold) {
            return r % bound;
        }
    }
}

}  // namespace

// --- ChildEdge -----------------------------------------------------------------

ChildEdge::ChildEdge(Vertex move, float prior)
    : word_((std::uint64_t{float_bits(prior)} << 32) |
            (std::uint64_t{static_cast<std::uint16_t>(static_cast<std::int16_t>(move))} << 16) | 1) {}

// Takes over the node and keeps its address as the word. The packed form sets the lowest bit,
// which an aligned pointer never has, so the two cannot be confused.
ChildEdge::ChildEdge(std::unique_ptr<SearchNode> node)
    : word_(reinterpret_cast<std::uint64_t>(node.release())) {
    if (word_ == 0) {
        word_ = EMPTY_SLOT;
    }
}

// The old node is deleted before the word is taken over, hence the self-assignment test. Emptying
// the source leaves one owner, which sorting and erasing children_ depend on.
ChildEdge& ChildEdge::operator=(ChildEdge&& other) noexcept {
    if (this != &other) {
        destroy();
        word_ = other.word_;
        other.word_ = EMPTY_SLOT;
    }
    return *this;
}

ChildEdge::~ChildEdge() {
    destroy();
}

void ChildEdge::destroy() {
    if (is_node()) {
        // Deleting a node destroys its own edges too, so the whole subtree goes with it.
        delete node();
        word_ = EMPTY_SLOT;
    }
}

SearchNode* ChildEdge::materialise() {
    if (!is_node()) {
        // Move and prior are decoded from the packed word before the pointer replaces it. Moving
        // the edge within children_ later leaves the node's address unchanged.
        word_ = reinterpret_cast<std::uint64_t>(new SearchNode(move(), prior()));
    }
    return node();
}

std::unique_ptr<SearchNode> ChildEdge::release() {
    // A packed edge gets a node first, so the caller receives one even for a move that was never
    // searched.
    std::unique_ptr<SearchNode> owned(materialise());
    word_ = EMPTY_SLOT;
    return owned;
}

Vertex ChildEdge::move() const {
    if (is_node()) {
        return node()->move();
    }
    // The step through int16_t restores the sign: 0xFFFF must come back as -1, not 65535.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word_ >> 16));
}

float ChildEdge::prior() const {
    if (is_node()) {
        return node()->prior();
    }
    return bits_float(static_cast<std::uint32_t>(word_ >> 32));
}

int ChildEdge::visits() const {
    return is_node() ? node()->visits() : 0;
}

NodeStatus ChildEdge::status() const {
    return is_node() ? node()->status() : NodeStatus::Open;
}

// --- SearchNode: statistics ------------------------------------------------------

SearchNode::SearchNode(Vertex move, float prior) : move_(static_cast<std::int16_t>(move)), prior_(prior) {}

// Pending losses count as visits lost by color. With 4 visits, a Black sum of 3 and 1 pending,
// Black gets 3/5 = 0.6 and White 1 - 4/5 = 0.2, against 0.75 and 0.25 without it. Needs at least
// one visit or pending loss, else it divides zero by zero.
float SearchNode::value_for(Color color) const {
    const int pending = pending_losses();
    const double n = static_cast<double>(visits()) + pending;
    double sum = black_value_sum();
    if (color == WHITE) {
        sum += pending;
    }
    const auto value = static_cast<float>(sum / n);
    return color == WHITE ? 1.0f - value : value;
}

float SearchNode::net_value_for(Color color) const {
    return color == WHITE ? 1.0f - net_value() : net_value();
}

void SearchNode::record_result(float black_value) {
    visits_.fetch_add(1, std::memory_order_relaxed);
    double old_sum = black_value_sum_.load(std::memory_order_relaxed);
    // A failed exchange reloads old_sum, so results added by other threads at the same moment are
    // not lost.
    while (
        !black_value_sum_.compare_exchange_weak(old_sum, old_sum + black_value, std::memory_order_relaxed)) {
    }
}

void SearchNode::set_contending(bool active) {
    NodeStatus current = status();
    const NodeStatus wanted = active ? NodeStatus::Open : NodeStatus::Sidelined;
    // Barred is final: a failed exchange reloads current, so a bar set by another thread meanwhile
    // ends the loop and is not overwritten.
    while (current != NodeStatus::Barred &&
           !status_.compare_exchange_weak(current, wanted, std::memory_order_relaxed)) {
    }
}

// --- Expansion -----------------------------------------------------------------

void SearchNode::abandon_expansion() {
    std::lock_guard<SpinLock> lock(guard_);
    expanding_ = false;
}

// Adds the candidates whose prior reaches min_ratio times the best one and which are not children
// yet. Each way out clears expanding_, which ends the claim made by begin_expansion.
void SearchNode::attach_children(std::atomic<int>& node_count,
                                 std::vector<std::pair<float, Vertex>> candidates, float min_ratio) {
    // Sorting (prior, vertex) pairs in descending order is sorting one integer key:
    // the float bits of a non-negative prior order like the prior itself, and the
    // vertex shifted by one puts the pass below every point.
    std::vector<std::uint64_t> keys;
    keys.reserve(candidates.size());
    for (const auto& [prior, vertex] : candidates) {
        // Other values would index outside the bitset below.
        if (vertex < PASS || vertex >= NUM_VERTICES) {
            continue;
        }
        // A negative prior has its sign bit set and would sort above all the others as an integer,
        // so it becomes zero, as does NaN.
        const std::uint32_t bits = prior > 0.0f ? float_bits(prior) : 0;
        keys.push_back((std::uint64_t{bits} << 32) | static_cast<std::uint32_t>(vertex + 1));
    }
    std::sort(keys.begin(), keys.end(), std::greater<>());
    const auto prior_of = [](std::uint64_t key) { return bits_float(static_cast<std::uint32_t>(key >> 32)); };
    const auto vertex_of = [](std::uint64_t key) { return static_cast<Vertex>(key & 0xFFFFFFFFu) - 1; };

    std::lock_guard<SpinLock> lock(guard_);
    if (keys.empty()) {
        withheld_ratio_.store(0.0f, std::memory_order_release);
        expanding_ = false;
        return;
    }
    // With a best prior of 0.4 and min_ratio 0.05 the cut is 0.02; with min_ratio 0 nothing is
    // withheld.
    const float new_cut = min_ratio * prior_of(keys.front());

    // A re-expansion may see another evaluation of the position (for instance under
    // another symmetry once the cached one is gone), so the moves that are already
    // children are looked up instead of inferred from the earlier cut-off.
    std::bitset<NUM_VERTICES + 1> present;
    const auto slot_of = [](Vertex v) { return static_cast<std::size_t>(v + 1); };
    for (const ChildEdge& child : children_) {
        const Vertex v = child.move();
        if (v >= PASS && v < NUM_VERTICES) {
            present.set(slot_of(v));
        }
    }
    std::size_t kept = 0;
    bool withheld = false;
    for (const std::uint64_t key : keys) {
        if (prior_of(key) < new_cut) {
            withheld = true;
        } else if (!present.test(slot_of(vertex_of(key)))) {
            kept++;
        }
    }
    children_.reserve(children_.size() + kept);
    int added = 0;
    for (const std::uint64_t key : keys) {
        const Vertex vertex = vertex_of(key);
        if (prior_of(key) >= new_cut && !present.test(slot_of(vertex))) {
            children_.emplace_back(vertex, prior_of(key));
            // Marking the move also stops a repeated candidate; the copy with the highest prior
            // comes first and wins.
            present.set(slot_of(vertex));
            added++;
        }
    }
    node_count.fetch_add(added, std::memory_order_relaxed);
    // Zero records that nothing was held back; otherwise the ratio of this cut is kept. It is
    // stored after the children are in place.
    withheld_ratio_.store(withheld ? min_ratio : 0.0f, std::memory_order_release);
    expanding_ = false;
}

// --- Selection -----------------------------------------------------------------

SearchNode* SearchNode::pick_child(Color color, bool is_root, const SearchParams& params) {
    std::lock_guard<SpinLock> lock(guard_);
    return pick_child_locked(color, is_root, params);
}

SearchNode* SearchNode::pick_child_locked(Color color, bool is_root, const SearchParams& params) {
    long long parent_visits = 0;
    float visited_prior = 0.0f;
    for (const ChildEdge& child : children_) {
        const SearchNode* node = child.node();
        if (node == nullptr) {
            continue;
        }
        // Sidelined children cannot be chosen below, but their visits still count towards the
        // parent's total.
        if (node->status() != NodeStatus::Barred) {
            const int visits = node->visits();
            parent_visits += visits;
            if (visits > 0) {
                visited_prior += node->prior();
            }
        }
    }
    const double numerator = std::sqrt(static_cast<double>(parent_visits));
    // An unvisited child is valued at this node's network value less a penalty that grows with the
    // prior already explored: a penalty factor of 0.2 and visited priors of 0.25 take off 0.1.
    // Under root noise nothing is taken off.
    const float reduction =
        (is_root && params.noise) ? 0.0f : params.unvisited_penalty * std::sqrt(visited_prior);
    const float fpu_value = net_value_for(color) - reduction;

    ChildEdge* best = nullptr;
    double best_score = std::numeric_limits<double>::lowest();
    for (ChildEdge& child : children_) {
        const SearchNode* node = child.node();
        int visits = 0;
        float q = fpu_value;
        if (node != nullptr) {
            if (node->status() != NodeStatus::Open) {
                continue;
            }
            visits = node->visits();
            if (visits > 0) {
                q = node->value_for(color);
            }
        }
        const float prior = node != nullptr ? node->prior() : child.prior();
        // The bonus shrinks with the child's own visits. For a factor of 1, prior 0.5 and 100
        // visits in total it is 5 for an unvisited child and 1 after 4 visits. Before any visits
        // it is zero for all, and the first child wins the tie.
        const double u =
            static_cast<double>(params.exploration_factor * prior) * (numerator / (visits + 1.0));
        const double score = static_cast<double>(q) + u;
        if (score > best_score) {
            best_score = score;
            best = &child;
        }
    }
    // Only the winner gets a node, so moves that are never picked cost one word each.
    return best != nullptr ? best->materialise() : nullptr;
}

// --- Ordering ------------------------------------------------------------------

bool ChildOrder::ranks_below(const ChildEdge& a, const ChildEdge& b) const {
    const int a_visits = a.visits();
    const int b_visits = b.visits();
    if (a_visits != b_visits) {
        return a_visits < b_visits;
    }
    if (a_visits != 0) {
        // Equal visit counts above zero mean that both edges have nodes.
        return a.node()->value_for(color_) < b.node()->value_for(color_);
    }
    return a.prior() < b.prior();
}

void SearchNode::order_children(Color color) {
    const ChildOrder order(color);
    std::lock_guard<SpinLock> lock(guard_);
    // The swapped arguments put the strongest first, and equal children keep their order.
    std::stable_sort(children_.begin(), children_.end(),
                     [&order](const ChildEdge& x, const ChildEdge& y) { return order.ranks_below(y, x); });
}

SearchNode* SearchNode::strongest_child(Color color) {
    const ChildOrder order(color);
    std::lock_guard<SpinLock> lock(guard_);
    if (children_.empty()) {
        return nullptr;
    }
    ChildEdge* best = &children_.front();
    for (ChildEdge& child : children_) {
        // Ties keep the earlier child, the one order_children would put in front, but nothing is
        // moved here.
        if (order.ranks_below(*best, child)) {
            best = &child;
        }
    }
    return best->materialise();
}

// Counts edges below this node, packed ones included, but not the node itself: three children, one
// of them visited with two of its own, give 5.
std::size_t SearchNode::subtree_size() const {
    std::size_t count = children_.size();
    for (const ChildEdge& child : children_) {
        const SearchNode* node = child.node();
        if (node != nullptr && node->visits() > 0) {
            count += node->subtree_size();
        }
    }
    return count;
}

// --- Root operations -------------------------------------------------------------

void SearchNode::materialise_children() {
    std::lock_guard<SpinLock> lock(guard_);
    for (ChildEdge& child : children_) {
        child.materialise();
    }
}

void SearchNode::drop_barred_children() {
    std::lock_guard<SpinLock> lock(guard_);
    children_.erase(
        std::remove_if(children_.begin(), children_.end(),
                       [](const ChildEdge& child) { return child.status() == NodeStatus::Barred; }),
        children_.end());
}

// Gamma samples divided by their sum form a Dirichlet draw, so the noise shares add up to 1 and
// the total of the priors is kept if it was 1.
void SearchNode::mix_root_noise(float epsilon, float alpha) {
    Rng& rng = Rng::for_this_thread();
    std::gamma_distribution<float> gamma(alpha, 1.0f);
    std::vector<float> samples;
    samples.reserve(children_.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < children_.size(); i++) {
        samples.push_back(gamma(rng));
        sum += samples.back();
    }
    // Also covers a node without children; dividing by so small a sum would not give usable
    // shares.
    if (sum < std::numeric_limits<float>::min()) {
        return;
    }
    for (std::size_t i = 0; i < children_.size(); i++) {
        SearchNode* node = children_[i].materialise();
        // With epsilon 0.25, a prior of 0.4 and a noise share of 0.1 give 0.3 + 0.025 = 0.325.
        node->set_prior(node->prior() * (1.0f - epsilon) + samples[i] / sum * epsilon);
    }
}

// Hands the subtree for move to the caller, or null if there is no such child. The emptied slot
// stays in children_.
std::unique_ptr<SearchNode> SearchNode::detach_child(Vertex move) {
    std::lock_guard<SpinLock> lock(guard_);
    for (ChildEdge& child : children_) {
        // The empty test comes first because move() would decode a meaningless vertex from an
        // empty slot.
        if (child.raw_word() != ChildEdge::EMPTY_SLOT && child.move() == move) {
            return child.release();
        }
    }
    return nullptr;
}

// Brings one child to the front, drawn in proportion to its visits. Visits of 3 and 1 give running
// sums 3 and 4, so picks 0 to 2 take the first child and 3 the second.
void SearchNode::shuffle_first_by_visits() {
    std::vector<std::uint64_t> running;
    running.reserve(children_.size());
    std::uint64_t sum = 0;
    for (const ChildEdge& child : children_) {
        sum += static_cast<std::uint64_t>(std::max(child.visits(), 0));
        running.push_back(sum);
    }
    Rng& rng = Rng::for_this_thread();
    if (sum == 0) {
        // A number is drawn even without visits, so the thread's generator still advances.
        rng.next64();
        return;
    }
    const std::uint64_t pick = uniform_below(rng, sum);
    for (std::size_t i = 0; i < running.size(); i++) {
        // The strict comparison passes over children without visits, whose running sum equals the
        // one before.
        if (running[i] > pick) {
            if (i != 0) {
                std::swap(children_[0], children_[i]);
            }
            return;
        }
    }
}
