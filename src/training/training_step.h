// One recorded training position: the network's input planes of the position, the
// move distribution it should learn, the side to move and a few values kept only
// for inspecting how the engine judged the position.
#pragma once

#include <array>

#include "board/board_geometry.h"
#include "network/input_planes.h"

constexpr int TRAINING_PLANES = 18;
constexpr int TRAINING_PROBS = NUM_INTERSECTIONS + 1;  // index 361 is the pass
// Only the stone planes go into the training records; the side to move has a line of its own.
constexpr int RECORDED_PLANES = 16;

static_assert(INPUT_PLANES == TRAINING_PLANES, "a saved step holds every input plane");

// Where a move goes in search_probs: y * 19 + x for a point, 361 for the pass.
constexpr int training_index(Vertex v) {
    constexpr int SIDE = BOARD_SIZE + 2;
    return v == PASS ? NUM_INTERSECTIONS : (v / SIDE - 1) * BOARD_SIZE + (v % SIDE - 1);
}

struct TrainingStep {
    InputPlanes stone_planes{};
    std::array<float, TRAINING_PROBS> search_probs{};
    int side_to_move = BLACK;
    float net_value = 0.0f;
    float root_value = 0.0f;
    float best_child_value = 0.0f;
    int best_child_visits = 0;
};
