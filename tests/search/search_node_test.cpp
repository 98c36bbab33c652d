// Tree arithmetic: child slots, expansion with cut-offs, selection, values, ordering.
#include "search/search_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/rng.h"
#include "search/search_params.h"
#include "search_test_support.h"

namespace {

using Candidates = std::vector<std::pair<float, Vertex>>;

// A node with children of the given priors on vertices 100, 101, ...; all materialised.
std::unique_ptr<SearchNode> make_parent(const std::vector<float>& priors, std::atomic<int>& count) {
    auto parent = std::make_unique<SearchNode>(PASS, 0.0f);
    Candidates candidates;
    for (std::size_t i = 0; i < priors.size(); i++) {
        candidates.emplace_back(priors[i], static_cast<Vertex>(100 + i));
    }
    // Children are stored by falling prior, and equal priors put the larger vertex first, so slot
    // order can differ from the order of the argument. Tests therefore look children up by move.
    parent->attach_children(count, candidates, 0.0f);
    parent->materialise_children();
    return parent;
}

// Expects materialised children, as make_parent leaves them, and gives null for an unknown move.
// The parent is const but the child is not, so tests can credit results to it.
SearchNode* child_with_move(const SearchNode& parent, Vertex move) {
    for (const ChildEdge& edge : parent.children()) {
        if (edge.move() == move) {
            return edge.node();
        }
    }
    return nullptr;
}

// Each call adds one visit and one value, given from Black's side whoever is to move: two calls
// with 0.75 leave 2 visits and a sum of 1.5.
void credit(SearchNode* node, int times, float black_value) {
    for (int i = 0; i < times; i++) {
        node->record_result(black_value);
    }
}

}  // namespace

TEST(ChildEdge, PackedSlotHoldsMoveAndPrior) {
    // Covers the special moves and the largest vertex, the values most likely to be damaged by
    // packing. The prior 0.125 is exact in binary, so it can be compared without a tolerance.
    for (const Vertex move : {PASS, RESIGN, Vertex{22}, Vertex{NUM_VERTICES - 1}}) {
        ChildEdge edge(move, 0.125f);
        EXPECT_FALSE(edge.is_node());
        EXPECT_EQ(edge.move(), move);
        EXPECT_EQ(edge.prior(), 0.125f);
        // A packed slot answers for visits and status without a node behind it, so ordering and
        // selection can read it without allocating one.
        EXPECT_EQ(edge.visits(), 0);
        EXPECT_EQ(edge.status(), NodeStatus::Open);
        EXPECT_EQ(edge.raw_word() & 0xFFFE, 0u) << "bits 1..15 stay clear";
    }
    EXPECT_EQ(ChildEdge(NO_VERTEX, 0.0f).raw_word(), ChildEdge::EMPTY_SLOT);
}

TEST(ChildEdge, MaterialiseGivesFreshNodeAndReleaseLeavesEmptySlot) {
    ChildEdge edge(60, 0.25f);
    SearchNode* node = edge.materialise();
    ASSERT_TRUE(edge.is_node());
    EXPECT_EQ(node->move(), 60);
    EXPECT_EQ(node->prior(), 0.25f);
    EXPECT_EQ(node->visits(), 0);
    EXPECT_EQ(node->pending_losses(), 0);
    EXPECT_EQ(node->net_value(), 0.0f);
    EXPECT_EQ(node->black_value_sum(), 0.0);
    EXPECT_EQ(node->status(), NodeStatus::Open);
    // Larger than any cut-off in use, which is what makes a fresh node expandable: can_expand
    // holds while the asked cut-off is below the stored ratio.
    EXPECT_EQ(node->withheld_ratio(), 2.0f);
    EXPECT_EQ(edge.materialise(), node) << "materialising twice keeps the node";

    // The slot owns its node. Moving or releasing must leave the source empty, or two owners would
    // delete the same node.
    ChildEdge moved(std::move(edge));
    EXPECT_EQ(edge.raw_word(), ChildEdge::EMPTY_SLOT);
    std::unique_ptr<SearchNode> owned = moved.release();
    EXPECT_EQ(owned.get(), node);
    EXPECT_EQ(moved.raw_word(), ChildEdge::EMPTY_SLOT);
}

TEST(SearchNode, FreshNodeExpandsOnceWithoutCutOff) {
    SearchNode node(PASS, 0.0f);
    EXPECT_FALSE(node.has_children());
    EXPECT_TRUE(node.can_expand(0.0f));
    std::atomic<int> count{0};
    node.attach_children(count, {{0.6f, 50}, {0.4f, PASS}}, 0.0f);
    EXPECT_TRUE(node.has_children());
    EXPECT_EQ(node.withheld_ratio(), 0.0f);
    // With everything let in, the stored ratio is 0 and no cut-off can be lower, so the node is
    // closed to further expansion.
    EXPECT_FALSE(node.can_expand(0.0f));
    EXPECT_EQ(count.load(), 2);
}

TEST(SearchNode, CutOffWithholdsTailAndReExpansionAppendsIt) {
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    // Deliberately out of order, to show that attaching sorts. At a cut-off of 0.01 the priors
    // 0.97 and 0.015 get in, while 0.008 and 0.007 are held back.
    const Candidates candidates = {{0.015f, 70}, {0.007f, PASS}, {0.97f, 60}, {0.008f, 80}};
    node.attach_children(count, candidates, 0.01f);
    ASSERT_EQ(node.child_count(), 2u);
    EXPECT_EQ(node.children()[0].move(), 60);
    EXPECT_EQ(node.children()[1].move(), 70);
    EXPECT_EQ(node.withheld_ratio(), 0.01f);
    EXPECT_TRUE(node.has_children());
    // The same cut-off would bring in nothing new; only a lower one can reach the withheld tail.
    EXPECT_FALSE(node.can_expand(0.01f));
    EXPECT_TRUE(node.can_expand(0.0f));

    // The full list is passed again, but children already present keep their slots and whatever
    // was collected below them. The rest goes behind them, and count grows by the two added, not
    // by four.
    node.attach_children(count, candidates, 0.0f);
    ASSERT_EQ(node.child_count(), 4u);
    EXPECT_EQ(node.children()[2].move(), 80);
    EXPECT_EQ(node.children()[3].move(), PASS);
    EXPECT_EQ(node.withheld_ratio(), 0.0f);
    EXPECT_EQ(count.load(), 4);
}

TEST(SearchNode, ReExpansionWithChangedPriorsAddsNoDuplicates) {
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    node.attach_children(count, {{0.9f, 60}, {0.05f, 70}, {0.05f, PASS}}, 0.5f);
    ASSERT_EQ(node.child_count(), 1u);
    // Another evaluation of the same position: the old first move is now weak.
    node.attach_children(count, {{0.01f, 60}, {0.5f, 70}, {0.49f, PASS}}, 0.0f);
    // Known children must be recognised by move, not by position. The second list sorts as 70,
    // PASS, 60, so skipping its first entry because one child exists would lose 70 and add 60
    // twice.
    std::map<Vertex, int> seen;
    for (const ChildEdge& edge : node.children()) {
        seen[edge.move()]++;
    }
    EXPECT_EQ(seen, (std::map<Vertex, int>{{PASS, 1}, {60, 1}, {70, 1}}));
    EXPECT_EQ(count.load(), 3);
}

TEST(SearchNode, EqualPriorsPutTheLargerVertexFirstAndPassLast) {
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    // A fixed order for ties matters because selection takes the earlier slot on equal scores:
    // with a flat policy, board moves are tried before the pass.
    node.attach_children(count, {{0.25f, PASS}, {0.25f, 30}, {0.25f, 90}, {0.25f, 40}}, 0.0f);
    std::vector<Vertex> moves;
    for (const ChildEdge& edge : node.children()) {
        moves.push_back(edge.move());
    }
    EXPECT_EQ(moves, (std::vector<Vertex>{90, 40, 30, PASS}));
}

TEST(SearchNode, ValueCountsPendingLossesAgainstTheChooser) {
    SearchNode node(60, 0.5f);
    credit(&node, 2, 0.75f);  // black_value_sum 1.5
    node.add_pending_loss();
    // One pending playout weighs as three lost visits for whoever is choosing. With 2 real visits
    // the divisor is 5: Black gets 1.5 / 5 = 0.3, and White (2 - 1.5) / 5 = 0.1.
    EXPECT_EQ(node.pending_losses(), 3);
    EXPECT_FLOAT_EQ(node.value_for(WHITE), 0.1f);
    EXPECT_FLOAT_EQ(node.value_for(BLACK), 0.3f);
    node.remove_pending_loss();
    // Taking the pending loss back restores the plain averages, 1.5 / 2 for Black and the rest for
    // White, so no trace of it may remain.
    EXPECT_FLOAT_EQ(node.value_for(BLACK), 0.75f);
    EXPECT_FLOAT_EQ(node.value_for(WHITE), 0.25f);
    node.set_net_value(0.8f);
    EXPECT_FLOAT_EQ(node.net_value_for(BLACK), 0.8f);
    EXPECT_FLOAT_EQ(node.net_value_for(WHITE), 0.2f);
}

TEST(Selection, EqualScoresPickTheEarlierChild) {
    SearchParams params;
    std::atomic<int> count{0};
    SearchNode parent(PASS, 0.0f);
    // Equal priors keep the larger vertex first; all unvisited, so all score the same.
    parent.attach_children(count, {{0.5f, 70}, {0.5f, 80}}, 0.0f);
    // A later child has to score strictly higher to win. The second call checks the same rule for
    // White and with the root flag set.
    EXPECT_EQ(parent.pick_child(BLACK, false, params)->move(), 80);
    EXPECT_EQ(parent.pick_child(WHITE, true, params)->move(), 80);
}

TEST(Selection, PucTradesValueAgainstPriorAndVisits) {
    SearchParams params;
    std::atomic<int> count{0};
    auto parent_holder = make_parent({0.6f, 0.3f, 0.1f}, count);
    SearchNode& parent = *parent_holder;
    parent.set_net_value(0.5f);
    SearchNode* a = child_with_move(parent, 100);
    SearchNode* b = child_with_move(parent, 101);
    credit(a, 8, 0.3f);  // Black scores 0.3 through a
    credit(b, 1, 0.9f);
    // parent_visits 9, numerator 3; visited prior 0.9, fpu 0.5 - 0.25 * sqrt(0.9).
    const double fpu = 0.5f - 0.25f * std::sqrt(0.9f);
    // Each score is the value plus 0.8 * prior * sqrt(parent visits) / (1 + own visits), where the
    // parent's visits are the sum over its children, 8 + 1. This gives about 0.46 for a, 1.26 for
    // b and 0.50 for c.
    const double score_a = 0.3f + double(0.8f * 0.6f) * (3.0 / 9.0);
    const double score_b = 0.9f + double(0.8f * 0.3f) * (3.0 / 2.0);
    const double score_c = float(fpu) + double(0.8f * 0.1f) * 3.0;
    ASSERT_GT(score_b, score_a);
    ASSERT_GT(score_b, score_c);
    EXPECT_EQ(parent.pick_child(BLACK, false, params), b);
    // For White the values flip: a gives 0.7, b 0.1, unvisited c its fpu.
    const double w_a = 0.7f + double(0.8f * 0.6f) * (3.0 / 9.0);
    const double w_c = float(0.5f - 0.25f * std::sqrt(0.9f)) + double(0.8f * 0.1f) * 3.0;
    // White sees about 0.86 for a, 0.46 for b and 0.50 for c, so a wins. The net value of 0.5 is
    // the same from both sides, which leaves the first-play value unchanged.
    EXPECT_EQ(parent.pick_child(WHITE, false, params), w_a > w_c ? a : child_with_move(parent, 102));
}

TEST(Selection, UnvisitedChildrenAtANoisyRootGetThePlainNetworkValue) {
    SearchParams params;
    std::atomic<int> count{0};
    auto parent_holder = make_parent({0.9f, 0.1f}, count);
    SearchNode& parent = *parent_holder;
    parent.set_net_value(0.6f);
    SearchNode* visited = child_with_move(parent, 100);
    credit(visited, 100, 0.55f);
    SearchNode* fresh = child_with_move(parent, 101);
    // A small exploration term lets the values decide: the visited child scores about
    // 0.551; the fresh one 0.61 on the plain network value, 0.373 after the reduction
    // of 0.25 * sqrt(0.9).
    params.exploration_factor = 0.01f;
    params.noise = true;
    // The reduction is dropped only when the node is the root and noise is on. The three picks
    // take away one condition at a time, and either one missing brings the visited child back.
    EXPECT_EQ(parent.pick_child(BLACK, true, params), fresh);
    EXPECT_EQ(parent.pick_child(BLACK, false, params), visited);
    params.noise = false;
    EXPECT_EQ(parent.pick_child(BLACK, true, params), visited) << "without noise the root reduces too";
}

TEST(Selection, PendingLossesAloneDoNotReplaceFirstPlayUrgency) {
    SearchParams params;
    std::atomic<int> count{0};
    auto parent_holder = make_parent({0.5f, 0.5f}, count);
    SearchNode& parent = *parent_holder;
    parent.set_net_value(0.7f);
    SearchNode* first = child_with_move(parent, 101);  // equal priors: larger vertex first
    SearchNode* second = child_with_move(parent, 100);
    ASSERT_EQ(parent.children()[0].node(), first);
    // An in-flight playout in the first child without a visit: value_for would be 0,
    // but selection still uses the first-play value, so the tie stays with the first.
    first->add_pending_loss();
    // No child has a visit, so the visited prior is 0 and nothing is reduced: both children start
    // from the network value 0.7.
    EXPECT_EQ(parent.pick_child(BLACK, false, params), first);
    first->remove_pending_loss();
    EXPECT_EQ(parent.pick_child(BLACK, false, params), first);
    EXPECT_NE(first, second);
}

TEST(Selection, SkipsBarredAndSidelinedChildrenAndReportsWhenNoneIsLeft) {
    SearchParams params;
    std::atomic<int> count{0};
    auto parent_holder = make_parent({0.5f, 0.3f, 0.2f}, count);
    SearchNode& parent = *parent_holder;
    SearchNode* a = child_with_move(parent, 100);
    SearchNode* b = child_with_move(parent, 101);
    SearchNode* c = child_with_move(parent, 102);
    a->mark_barred();
    b->set_contending(false);
    EXPECT_EQ(b->status(), NodeStatus::Sidelined);
    // The weakest prior wins because it is the only open child left; status is checked before any
    // score counts.
    EXPECT_EQ(parent.pick_child(BLACK, false, params), c);
    c->mark_barred();
    // Null is a regular answer that callers must handle. A playout that meets it and cannot expand
    // the node ends as invalid.
    EXPECT_EQ(parent.pick_child(BLACK, false, params), nullptr);
    // Sidelining can be undone, as happens when root children are reopened after a search. A
    // barred move must survive that, or a repetition could be chosen again.
    a->set_contending(true);
    EXPECT_EQ(a->status(), NodeStatus::Barred) << "barred is final";
    b->set_contending(true);
    EXPECT_EQ(parent.pick_child(BLACK, false, params), b);
}

TEST(Ordering, VisitsThenValueThenPriorAndStableForTies) {
    std::atomic<int> count{0};
    auto parent_holder = make_parent({0.4f, 0.3f, 0.2f, 0.06f, 0.04f}, count);
    SearchNode& parent = *parent_holder;
    credit(child_with_move(parent, 101), 3, 0.2f);  // 3 visits, Black value 0.2
    credit(child_with_move(parent, 102), 3, 0.6f);  // 3 visits, Black value 0.6
    credit(child_with_move(parent, 103), 5, 0.1f);
    // 100 and 104 unvisited: prior decides.
    parent.order_children(BLACK);
    std::vector<Vertex> moves;
    for (const ChildEdge& edge : parent.children()) {
        moves.push_back(edge.move());
    }
    // 103 leads on its 5 visits in spite of the lowest value. 102 and 101 tie on 3 visits, so
    // Black's 0.6 goes before 0.2, and the unvisited pair follows by prior, 0.4 before 0.04.
    EXPECT_EQ(moves, (std::vector<Vertex>{103, 102, 101, 100, 104}));
    parent.order_children(WHITE);
    moves.clear();
    for (const ChildEdge& edge : parent.children()) {
        moves.push_back(edge.move());
    }
    // Only the pair tied on visits changes places, because the value is the one key that depends
    // on the colour: 0.2 for Black is 0.8 for White.
    EXPECT_EQ(moves, (std::vector<Vertex>{103, 101, 102, 100, 104}));
}

TEST(Ordering, StrongestChildIsTheFirstThatNothingOutranks) {
    std::atomic<int> count{0};
    SearchNode parent(PASS, 0.0f);
    parent.attach_children(count, {{0.5f, 70}, {0.5f, 80}, {0.1f, 90}}, 0.0f);
    // Nothing visited, equal priors: the earlier slot (80) stays, packed slots too.
    SearchNode* best = parent.strongest_child(BLACK);
    EXPECT_EQ(best->move(), 80);
    EXPECT_TRUE(parent.children()[0].is_node()) << "the result is materialised";
    // Only the winner gets a node. The comparison reads the other slots packed, so asking for the
    // best child does not allocate all of them.
    EXPECT_FALSE(parent.children()[1].is_node());
    SearchNode empty(PASS, 0.0f);
    EXPECT_EQ(empty.strongest_child(BLACK), nullptr);
}

TEST(SearchNode, SubtreeSizeCountsSlotsAndVisitedSubtrees) {
    std::atomic<int> count{0};
    auto root_holder = make_parent({0.5f, 0.3f, 0.2f}, count);
    SearchNode& root = *root_holder;
    SearchNode* a = child_with_move(root, 100);
    a->attach_children(count, {{0.7f, 200}, {0.3f, 201}}, 0.0f);
    SearchNode* b = child_with_move(root, 101);
    b->attach_children(count, {{1.0f, 300}}, 0.0f);  // unvisited: its slots do not count
    // The root's three slots count at once, while slots further down count only below a visited
    // child. The visit to a below adds its two slots, 3 + 2 = 5, and b still adds nothing.
    EXPECT_EQ(root.subtree_size(), 3u);
    credit(a, 1, 0.5f);
    EXPECT_EQ(root.subtree_size(), 5u);
}

TEST(SearchNode, DetachingAPackedChildYieldsAFreshNode) {
    std::atomic<int> count{0};
    SearchNode root(PASS, 0.0f);
    root.attach_children(count, {{0.7f, 60}, {0.3f, 61}}, 0.0f);
    // Ownership passes to the caller, and a packed slot is turned into a node first, so the result
    // has the same form for visited and unvisited children.
    std::unique_ptr<SearchNode> child = root.detach_child(61);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->move(), 61);
    EXPECT_EQ(child->visits(), 0);
    EXPECT_EQ(child->prior(), 0.3f);
    // The emptied slot stays in place, so the other children keep their indices. Code that walks
    // the slots after a detach has to expect an empty one.
    EXPECT_EQ(root.child_count(), 2u);
    EXPECT_EQ(root.children()[1].raw_word(), ChildEdge::EMPTY_SLOT);
    EXPECT_EQ(root.detach_child(61), nullptr);
    EXPECT_EQ(root.detach_child(99), nullptr);
}

TEST(SearchNode, NoiseBlendsPriorsAndKeepsTheirSum) {
    // A fixed seed makes the drawn noise the same on every run, so the check that something
    // changed cannot fail by chance.
    Rng::for_this_thread().reseed(7);
    std::atomic<int> count{0};
    auto root_holder = make_parent({0.5f, 0.3f, 0.2f}, count);
    SearchNode& root = *root_holder;
    root.mix_root_noise(0.25f, 10.83f);
    float sum = 0.0f;
    bool changed = false;
    const float original[] = {0.5f, 0.3f, 0.2f};
    for (std::size_t i = 0; i < root.child_count(); i++) {
        const float prior = root.children()[i].prior();
        sum += prior;
        changed |= std::fabs(prior - original[i]) > 1e-4f;
        // The new prior is 0.75 of the old one plus 0.25 of a noise share. Shares are not
        // negative, so 0.5 cannot fall below 0.375, and as they sum to 1 the total is kept.
        EXPECT_GE(prior, original[i] * 0.75f);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_TRUE(changed);
}

TEST(Shuffle, DrawsTheFirstChildInProportionToVisits) {
    Rng::for_this_thread().reseed(11);
    std::atomic<int> count{0};
    auto root_holder = make_parent({0.5f, 0.3f, 0.2f}, count);
    SearchNode& root = *root_holder;
    credit(child_with_move(root, 100), 60, 0.5f);
    credit(child_with_move(root, 101), 30, 0.5f);
    credit(child_with_move(root, 102), 10, 0.5f);
    std::map<Vertex, int> firsts;
    constexpr int DRAWS = 4000;
    for (int i = 0; i < DRAWS; i++) {
        // The shuffle swaps slots, so the order has to be restored before each draw; otherwise the
        // slot checks below would start from the previous result.
        root.order_children(BLACK);
        root.shuffle_first_by_visits();
        firsts[root.children()[0].move()]++;
        // Only the first slot and the picked one change places.
        if (root.children()[0].move() == 102) {
            // From 100, 101, 102 a draw of 102 swaps the two ends and gives 102, 101, 100. A
            // rotation would leave 100 in the middle instead.
            EXPECT_EQ(root.children()[1].move(), 101);
            EXPECT_EQ(root.children()[2].move(), 100);
        }
    }
    // 60 of 100 visits should come first in 0.6 of the draws. Over 4000 draws the standard
    // deviation is about 0.008, so the tolerance of 0.04 is some five times the expected scatter.
    EXPECT_NEAR(firsts[100] / double(DRAWS), 0.6, 0.04);
    EXPECT_NEAR(firsts[101] / double(DRAWS), 0.3, 0.04);
    EXPECT_NEAR(firsts[102] / double(DRAWS), 0.1, 0.03);

    auto unvisited_holder = make_parent({0.5f, 0.5f}, count);
    SearchNode& unvisited = *unvisited_holder;
    const Vertex first = unvisited.children()[0].move();
    // Without visits there is no weight to draw by, so the order must stay as it is.
    unvisited.shuffle_first_by_visits();
    EXPECT_EQ(unvisited.children()[0].move(), first);
}

// hardware_concurrency may report 0 when the number is unknown; the lower bound of 2 still gives
// eight threads.
TEST(SpinLock, ManyMoreThreadsThanCoresAllGetThrough) {
    // Far more threads than cores, so lock holders are preempted while others wait;
    // waiters that back off let them finish.
    const unsigned threads = 4 * std::max(2u, std::thread::hardware_concurrency());
    constexpr int ROUNDS = 2000;
    SpinLock lock;
    // Deliberately a plain integer: the lock alone protects it, so two holders at once could lose
    // an increment and the final sum would fall short.
    long long counter = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++) {
        // The lambda holds references to the lock and the counter, so all threads must be joined
        // before these locals go out of scope.
        pool.emplace_back([&] {
            for (int i = 0; i < ROUNDS; i++) {
                std::lock_guard<SpinLock> hold(lock);
                counter++;
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    EXPECT_EQ(counter, static_cast<long long>(threads) * ROUNDS);
}
