// Recording a finished search: the root's visit shares become the move distribution
// the network should learn for this position.
#include "board/game_history.h"
#include "network/input_planes.h"
#include "network/neural_net.h"
#include "search/search_node.h"
#include "training/training_log.h"

// The step joins the log only at the end, so both early returns leave the log unchanged.
void TrainingLog::record(const GameHistory& history, SearchNode& root) {
    TrainingStep step;
    const Color side = history.to_move();
    step.side_to_move = side;
    step.stone_planes = NeuralNet::collect_planes(history);
    step.net_value = NeuralNet::evaluate(history, false, 0, false).winrate;

    SearchNode* best = root.strongest_child(side);
    if (best == nullptr) {
        return;
    }
    step.root_value = root.value_for(side);
    step.best_child_value = best->value_for(side);
    step.best_child_visits = best->visits();

    // The divisor is the sum over the children, not the root's own count, so the shares add up to
    // 1: visits of 30 and 10 become 0.75 and 0.25.
    double total = 0.0;
    for (const auto& child : root.children()) {
        total += child.visits();
    }
    if (total <= 0.0) {
        return;
    }
    for (const auto& child : root.children()) {
        const float share = static_cast<float>(child.visits() / total);
        // Moves without a child keep the 0 the step started with.
        step.search_probs[static_cast<std::size_t>(training_index(child.move()))] = share;
    }
    steps_.push_back(step);
}
