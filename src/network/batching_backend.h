// Gathers the positions that search threads hand in one at a time into batches, so that
// a back end whose passes cost much the same for one position as for many (a device)
// evaluates many per pass. A batch closes when it is full, when every thread that may
// hand in a position is already waiting, or after a short bounded wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "network/backend.h"

// How long the first position of a batch waits for others at most.
constexpr std::chrono::microseconds BATCH_WAIT{2000};

class BatchingBackend : public Backend {
public:
    // `inner` runs the passes and must outlive this. `clients` is the number of threads
    // that may evaluate at once (the search threads); when all of them wait, waiting
    // longer cannot fill the batch.
    BatchingBackend(Backend& inner, std::size_t batch_size, std::chrono::microseconds max_wait, int clients);

    // Joins the batch being gathered and waits for its pass. The first thread of a batch
    // runs the pass on its own thread and hands every other its results; an error of the
    // pass reaches every thread of the batch. A request of batch_size or more positions
    // runs alone.
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override;

    PassCount pass_count() const override;

    std::size_t batch_size() const { return batch_size_; }

private:
    struct Group;
    void close(const std::shared_ptr<Group>& group);
    std::vector<NetResult> run(const std::vector<EvalRequest>& batch);

    Backend& inner_;
    const std::size_t batch_size_;
    const std::chrono::microseconds max_wait_;
    const int clients_;

    std::mutex lock_;
    // The batch being gathered, or null.
    std::shared_ptr<Group> gathering_;
    // Threads in a batch whose pass has not ended: gathering, waiting or running it.
    int waiting_ = 0;

    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> positions_{0};
};
