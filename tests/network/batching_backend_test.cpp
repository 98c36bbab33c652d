/*
 * Sends positions from several threads through the batching layer into a fake backend that notes
 * the size of each pass. The layer is built with a batch size, a longest wait and a number of
 * threads to expect, and those three decide what closes a batch: it is full, all expected threads
 * are waiting, or the time is up. A wait of 600 seconds takes the timer out of play, so a batch
 * that failed to close by the other rules would hang the test.
 */
#include "network/batching_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "board/game_history.h"

namespace {

using namespace std::chrono_literals;

// Answers every position with its move number as the winrate and remembers the size of
// every pass; fails a pass when told to.
class Recorder : public Backend {
public:
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Noted before the failure check, so a pass that throws is counted too.
            sizes.push_back(batch.size());
        }
        if (fail) {
            throw std::runtime_error("device lost");
        }
        std::vector<NetResult> results(batch.size());
        for (std::size_t i = 0; i < batch.size(); i++) {
            results[i].winrate = static_cast<float>(batch[i].position->move_number());
            // The symmetry comes back as the pass prior, so a caller can tell that both halves of
            // its request stayed together.
            results[i].pass_prior = static_cast<float>(batch[i].symmetry);
        }
        return results;
    }
    std::mutex lock;
    std::vector<std::size_t> sizes;
    // Not atomic, so the tests change it only before their threads start or after they are joined.
    bool fail = false;
};

// Positions 0..n-1 moves deep, so that each caller can tell its own result.
std::vector<GameHistory> games(int n) {
    std::vector<GameHistory> out;
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    const char* moves[] = {"d4", "q16", "c3", "r4", "d3", "q3", "k10", "k11"};
    for (int i = 0; i < n; i++) {
        // The copy is taken before the move, so element i holds i moves: games(3)[2] is two moves
        // deep.
        out.push_back(game);
        // For n = 9 the last round tries d4 again on an occupied point, but the ninth copy is
        // already taken. A larger n would need more moves in the list to keep the depths distinct.
        game.make_text_move(game.to_move() == BLACK ? "b" : "w", moves[i % 8]);
    }
    return out;
}

// n threads, one position each, at once; every one must get its own answer.
void evaluate_together(BatchingBackend& batcher, const std::vector<GameHistory>& positions) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < positions.size(); i++) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&batcher, &positions, i] {
            const NetResult r = batcher.evaluate_one(positions[i], static_cast<int>(i % 8));
            EXPECT_EQ(r.winrate, static_cast<float>(positions[i].move_number()));
            EXPECT_EQ(r.pass_prior, static_cast<float>(i % 8));
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

TEST(Batching, ALoneLeafIsFlushedAfterTheBoundedWait) {
    Recorder inner;
    // Four threads might come; only one does.
    BatchingBackend batcher(inner, 8, 20ms, 4);
    const auto position = games(3)[2];
    const auto start = std::chrono::steady_clock::now();
    const NetResult r = batcher.evaluate_one(position, 5);
    // One of 8 places is filled and one of 4 threads has come, so only the timer can close this
    // batch, and not before 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_EQ(r.winrate, static_cast<float>(position.move_number()));
    EXPECT_EQ(inner.sizes, std::vector<std::size_t>{1});
    EXPECT_EQ(batcher.pass_count().passes, 1u);
    EXPECT_EQ(batcher.pass_count().positions, 1u);
}

TEST(Batching, ABatchRunsAsSoonAsEveryThreadWaits) {
    Recorder inner;
    // A wait far beyond the test's time limit: only the rule can close the batch.
    BatchingBackend batcher(inner, 16, 600s, 5);
    evaluate_together(batcher, games(5));
    EXPECT_EQ(inner.sizes, std::vector<std::size_t>{5});
}

TEST(Batching, AFullBatchRunsAtOnceAndTheNextOneGathersMeanwhile) {
    Recorder inner;
    BatchingBackend batcher(inner, 3, 600s, 9);
    evaluate_together(batcher, games(9));
    // Nine requests at a batch size of 3 must give three full passes; requests beyond a full batch
    // go into the next one and do not enlarge it.
    EXPECT_EQ(inner.sizes, (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_EQ(batcher.pass_count().passes, 3u);
    EXPECT_EQ(batcher.pass_count().positions, 9u);
}

TEST(Batching, AFailedPassReachesEveryThreadOfItsBatch) {
    Recorder inner;
    inner.fail = true;
    BatchingBackend batcher(inner, 4, 600s, 4);
    const auto positions = games(4);
    std::vector<std::thread> threads;
    std::mutex lock;
    int failures = 0;
    for (const auto& position : positions) {
        threads.emplace_back([&] {
            try {
                batcher.evaluate_one(position, 0);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "device lost");
                std::lock_guard<std::mutex> hold(lock);
                failures++;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The four positions share one pass that throws once, yet each of the four callers has to
    // receive the error.
    EXPECT_EQ(failures, 4);
    // The batcher goes on serving after a failure.
    inner.fail = false;
    // Four threads fill the batch of 4 again, so this round also ends without the long wait.
    evaluate_together(batcher, positions);
}

TEST(Batching, ARequestOfAWholeBatchRunsAlone) {
    Recorder inner;
    BatchingBackend batcher(inner, 2, 600s, 8);
    const auto positions = games(2);
    // Two positions already fill a batch of 2, so the call does not wait for the other seven
    // expected threads. The second position is one move deep, hence the winrate of 1 below.
    const auto results = batcher.evaluate({{&positions[0], 1}, {&positions[1], 2}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].winrate, 1.0f);
    EXPECT_EQ(inner.sizes, std::vector<std::size_t>{2});
}

}  // namespace
