// Input planes from real game records, the symmetry table, and the head finishing
// with its symmetry undone.
#include "network/input_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "board/game_history.h"
#include "network/heads.h"
#include "network/random_weights.h"

namespace {

// Checks both ends of the network's interface: how a game becomes input planes, and how raw head
// outputs become priors and a winrate. The plane tests play short games and compare collect_planes
// with stones placed by hand, eight depths for the side to move followed by eight for the opponent
// and two planes for the turn. SymmetryTable links the two ends: expand_planes reads the board
// through it, and finish_heads sends each policy point back through it. The head tests start from
// flat_heads, whose zeroed weights leave results that can be computed by hand.
constexpr int N = NUM_INTERSECTIONS;

GameHistory new_game(int size = 19) {
    GameHistory h;
    h.start_game(size, 7.5f);
    return h;
}

void play(GameHistory& h, Color c, int x, int y) {
    h.make_move(c, h.vertex_at(x, y));
}

int bit(int x, int y) {
    // Row by row from zero-based coordinates: (15, 3) is 3 * 19 + 15 = 72.
    return y * BOARD_SIZE + x;
}

TEST(InputPlanes, StartingPosition) {
    const InputPlanes planes = NeuralNet::collect_planes(new_game());
    for (int p = 0; p < 16; ++p) {
        EXPECT_TRUE(planes[p].none()) << p;
    }
    // With Black to move plane 16 is all ones and plane 17 empty; with White to move they trade
    // places.
    EXPECT_EQ(planes[16].count(), 361u);
    EXPECT_TRUE(planes[17].none());
    static_assert(std::tuple_size<InputPlanes>::value == 18);
    // 361 bits fit in six 64-bit words, which is 48 bytes, so this fails to compile if a plane
    // stops being packed.
    static_assert(std::tuple_size<InputPlanes>::value * sizeof(planes[0]) <= 18 * 48);
}

TEST(InputPlanes, ThreeMovesFillFourDepthsRelativeToTheSideToMove) {
    GameHistory h = new_game();
    play(h, BLACK, 3, 3);
    play(h, WHITE, 15, 15);
    play(h, BLACK, 15, 3);
    const InputPlanes planes = NeuralNet::collect_planes(h);
    // White to move: white stones are "own", black "theirs", at every depth.
    using Bits = std::vector<int>;
    // Depth 0 is the current position and each further depth takes back one move: depth 1 lacks
    // the last black stone, depth 2 has only the first one, and depth 3 is the empty board.
    const Bits own[4] = {{bit(15, 15)}, {bit(15, 15)}, {}, {}};
    const Bits theirs[4] = {{bit(3, 3), bit(15, 3)}, {bit(3, 3)}, {bit(3, 3)}, {}};
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(planes[d].count(), own[d].size()) << d;
        for (int b : own[d]) {
            EXPECT_TRUE(planes[d][b]) << d;
        }
        EXPECT_EQ(planes[8 + d].count(), theirs[d].size()) << d;
        for (int b : theirs[d]) {
            EXPECT_TRUE(planes[8 + d][b]) << d;
        }
    }
    // Depths before the start of the game stay blank.
    for (int d = 4; d < 8; ++d) {
        EXPECT_TRUE(planes[d].none());
        EXPECT_TRUE(planes[8 + d].none());
    }
    EXPECT_TRUE(planes[16].none());
    EXPECT_EQ(planes[17].count(), 361u);
}

TEST(InputPlanes, TwentyMovesUseEightDepths) {
    GameHistory h = new_game();
    for (int i = 0; i < 20; ++i) {
        // Black fills row 0 and White row 18, columns 0 to 9, so nothing is captured and stone
        // counts follow directly from move counts.
        play(h, i % 2 ? WHITE : BLACK, i / 2, i % 2 ? 18 : 0);
    }
    const InputPlanes planes = NeuralNet::collect_planes(h);
    for (int d = 0; d < 8; ++d) {
        // Black to move; depth d is the position after 20 - d moves.
        const std::size_t black = (20 - d + 1) / 2;
        // At depth 1, 19 moves have been played: (20 - 1 + 1) / 2 = 10 black stones and 19 / 2 = 9
        // white ones.
        const std::size_t white = (20 - d) / 2;
        EXPECT_EQ(planes[d].count(), black) << d;
        EXPECT_EQ(planes[8 + d].count(), white) << d;
    }
}

TEST(InputPlanes, SideToMoveSwapsTheStonePlanes) {
    GameHistory h = new_game();
    play(h, BLACK, 3, 3);
    play(h, WHITE, 16, 16);
    play(h, BLACK, 2, 16);
    const InputPlanes before = NeuralNet::collect_planes(h);
    // Changes the turn without adding a move, so the positions at every depth stay the same and
    // only the roles of the two colours swap.
    h.set_side_to_move(BLACK);
    const InputPlanes after = NeuralNet::collect_planes(h);
    for (int d = 0; d < 8; ++d) {
        EXPECT_EQ(before[d], after[8 + d]) << d;
        EXPECT_EQ(before[8 + d], after[d]) << d;
    }
    EXPECT_EQ(before[16], after[17]);
    EXPECT_EQ(before[17], after[16]);
}

TEST(InputPlanes, AfterUndoTheHistoryEndsAtTheCurrentMove) {
    GameHistory h = new_game();
    play(h, BLACK, 3, 3);
    play(h, WHITE, 16, 16);
    play(h, BLACK, 2, 16);
    // The taken-back move must not appear at any depth, so depth 0 is the position after two
    // moves.
    ASSERT_TRUE(h.step_back());
    const InputPlanes planes = NeuralNet::collect_planes(h);
    EXPECT_EQ(planes[0].count(), 1u);  // black to move again: its stone at D4
    EXPECT_TRUE(planes[0][bit(3, 3)]);
    EXPECT_EQ(planes[8].count(), 1u);
    // Two moves back from here is the empty starting board.
    EXPECT_TRUE(planes[2].none() && planes[10].none());
}

TEST(InputPlanes, SmallBoardReadsNoStones) {
    GameHistory h = new_game(13);
    play(h, BLACK, 12, 12);
    const InputPlanes planes = NeuralNet::collect_planes(h);
    // The stone at (12, 12) is on the small board, yet all sixteen stone planes must remain empty.
    for (int p = 0; p < 16; ++p) {
        EXPECT_TRUE(planes[p].none());
    }
}

TEST(SymmetryTable, MatchesTheCoordinateRules) {
    for (int i = 0; i < N; ++i) {
        const int x = i % 19;
        const int y = i / 19;
        // Each pair is the (x, y) that point i maps to. Symmetry 5 takes (1, 0) to (0, 17), so
        // entry 1 holds 17 * 19 = 323.
        const int want[8][2] = {{x, y}, {x, 18 - y}, {18 - x, y}, {18 - x, 18 - y},
                                {y, x}, {y, 18 - x}, {18 - y, x}, {18 - y, 18 - x}};
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(SymmetryTable[s][i], want[s][1] * 19 + want[s][0]) << s << " " << i;
        }
    }
}

TEST(SymmetryTable, PermutationsAndTheirOrders) {
    for (int s = 0; s < 8; ++s) {
        // Sorting must give exactly 0 to 360, which proves that no point is lost or used twice.
        std::vector<int> sorted(SymmetryTable[s].begin(), SymmetryTable[s].end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(N);
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sorted, identity) << s;

        // Finds the smallest number of repeats that brings every point back to itself, or 0 if
        // four are not enough.
        auto order = [s] {
            for (int k = 1; k <= 4; ++k) {
                bool back = true;
                for (int i = 0; i < N && back; ++i) {
                    int j = i;
                    for (int a = 0; a < k; ++a) {
                        j = SymmetryTable[s][j];
                    }
                    back = j == i;
                }
                if (back) {
                    return k;
                }
            }
            return 0;
        };
        // Symmetries 5 and 6 are quarter turns and need four repeats: twice (x, y) to (y, 18 - x)
        // is only a half turn. The other non-identity ones undo themselves.
        const int want = s == 0 ? 1 : (s == 5 || s == 6) ? 4 : 2;
        EXPECT_EQ(order(), want) << s;
    }
}

TEST(ExpandPlanes, StoneAtTheCornerUnderSymmetries) {
    GameHistory h = new_game();
    play(h, BLACK, 0, 0);
    const InputPlanes planes = NeuralNet::collect_planes(h);  // white to move: plane 8
    EXPECT_EQ(SymmetryTable[1][18 * 19], 0);
    for (int s = 0; s < 8; ++s) {
        const std::vector<float> input = NeuralNet::expand_planes(planes, s);
        ASSERT_EQ(input.size(), 18u * N);
        for (int p = 0; p < 18; ++p) {
            for (int i = 0; i < N; ++i) {
                // Input point i shows board point SymmetryTable[s][i], so the corner stone appears
                // wherever the table holds 0; under symmetry 1 that is index 342.
                const float want = p == 17 ? 1.0f : (p == 8 && SymmetryTable[s][i] == 0) ? 1.0f : 0.0f;
                ASSERT_EQ(input[p * N + i], want) << s << " " << p << " " << i;
            }
        }
    }
    EXPECT_EQ(NeuralNet::expand_planes(planes, 0)[8 * N + 0], 1.0f);
    EXPECT_EQ(NeuralNet::expand_planes(planes, 1)[8 * N + 18 * 19], 1.0f);
}

// With the dense policy layer zeroed and no output weights for the value, the convolution outputs
// stop mattering. Tests then set single biases or weights to steer the result.
NetWeightsRecord flat_heads() {
    NetWeightsRecord w = NeuralNet::random_weights({0, 2, 1, 4});
    NeuralNet::prepare_weights(w);
    std::fill(w.policy_dense_weights.begin(), w.policy_dense_weights.end(), 0.0f);
    std::fill(w.policy_dense_biases.begin(), w.policy_dense_biases.end(), 0.0f);
    std::fill(w.value_out_weights.begin(), w.value_out_weights.end(), 0.0f);
    return w;
}

TEST(FinishHeads, EqualLogitsGiveUniformPriors) {
    const NetWeightsRecord w = flat_heads();
    const NetResult r =
        NeuralNet::finish_heads(std::vector<float>(2 * N, 0.3f), std::vector<float>(N, 0.1f), 3, w);
    for (const float p : r.priors) {
        // 361 points and the pass share the probability equally.
        EXPECT_FLOAT_EQ(p, 1.0f / 362);
    }
    EXPECT_FLOAT_EQ(r.pass_prior, 1.0f / 362);
}

TEST(FinishHeads, PolicyLandsOnTheBoardPointOfItsSymmetry) {
    NetWeightsRecord w = flat_heads();
    // The point (2, 5) lies on no axis or diagonal, so the eight symmetries send it to eight
    // different places and a wrong one cannot pass unnoticed.
    const int network_point = 5 * 19 + 2;
    w.policy_dense_biases[network_point] = 4.0f;
    w.policy_dense_biases[361] = 1.0f;
    for (int s = 0; s < 8; ++s) {
        const NetResult r = NeuralNet::finish_heads(std::vector<float>(2 * N), std::vector<float>(N), s, w);
        const int board_point = SymmetryTable[s][network_point];
        const float sum = std::accumulate(r.priors.begin(), r.priors.end(), 0.0f) + r.pass_prior;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        // Softmax over the 362 outputs: 360 have logit 0 and contribute 1 each, so the sum is
        // about 417.3 and each of them gets about 0.0024.
        const float rest = 1.0f / (std::exp(4.0f) + std::exp(1.0f) + 360.0f);
        for (int i = 0; i < N; ++i) {
            const float want = i == board_point ? std::exp(4.0f) * rest : rest;
            EXPECT_NEAR(r.priors[i], want, 1e-5f * want) << s << " " << i;
        }
        EXPECT_NEAR(r.pass_prior, std::exp(1.0f) * rest, 1e-5f * rest);
    }
}

TEST(FinishHeads, ValueIsTanhOfTheOutputMappedToZeroOne) {
    NetWeightsRecord w = flat_heads();
    for (const float bias : {-2.0f, 0.0f, 0.7f}) {
        w.value_out_bias = bias;
        const NetResult r = NeuralNet::finish_heads(std::vector<float>(2 * N), std::vector<float>(N), 0, w);
        EXPECT_FLOAT_EQ(r.winrate, (std::tanh(bias) + 1.0f) / 2.0f);
    }
    // One hidden unit that passes the value map's sum through.
    w.value_out_bias = 0.0f;
    std::fill(w.value_hidden_weights.begin(), w.value_hidden_weights.end(), 0.0f);
    std::fill(w.value_hidden_biases.begin(), w.value_hidden_biases.end(), 0.0f);
    // The first N weights feed hidden unit 0, and 1 / N each makes it the average of the value
    // map.
    std::fill(w.value_hidden_weights.begin(), w.value_hidden_weights.begin() + N, 1.0f / N);
    w.value_out_weights[0] = 1.0f;
    w.value_bn_means[0] = 0.5f;
    w.value_bn_scales[0] = 2.0f;
    const NetResult r = NeuralNet::finish_heads(std::vector<float>(2 * N), std::vector<float>(N, 1.0f), 0, w);
    EXPECT_FLOAT_EQ(r.winrate, (std::tanh(1.0f) + 1.0f) / 2.0f);  // (1 - 0.5) * 2
}

TEST(FinishHeads, RefusesBadSizesAndSymmetries) {
    const NetWeightsRecord w = flat_heads();
    EXPECT_THROW(NeuralNet::finish_heads(std::vector<float>(N), std::vector<float>(N), 0, w),
                 std::invalid_argument);
    // Valid symmetries run from 0 to 7.
    EXPECT_THROW(NeuralNet::finish_heads(std::vector<float>(2 * N), std::vector<float>(N), 8, w),
                 std::invalid_argument);
    EXPECT_THROW(
        NeuralNet::finish_heads(std::vector<float>(2 * N), std::vector<float>(N), 0, NetWeightsRecord{}),
        std::logic_error);
}

}  // namespace
