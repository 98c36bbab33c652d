/*
 * Merges small requests from several threads into one inner pass. The first thread creates a
 * Group, waits until it closes or the deadline passes, then runs the pass with the lock released;
 * later threads append their requests and sleep until done is set. Each caller then copies its own
 * slice of the shared results.
 */
#include "network/batching_backend.h"

#include <exception>
#include <utility>

struct BatchingBackend::Group {
    std::vector<EvalRequest> requests;
    std::vector<NetResult> results;
    std::exception_ptr error;
    int threads = 0;
    bool closed = false;
    bool done = false;
    std::condition_variable changed;
};

BatchingBackend::BatchingBackend(Backend& inner, std::size_t batch_size, std::chrono::microseconds max_wait,
                                 int clients)
    : inner_(inner), batch_size_(batch_size < 1 ? 1 : batch_size), max_wait_(max_wait), clients_(clients) {}

Backend::PassCount BatchingBackend::pass_count() const {
    return {passes_.load(std::memory_order_relaxed), positions_.load(std::memory_order_relaxed)};
}

std::vector<NetResult> BatchingBackend::run(const std::vector<EvalRequest>& batch) {
    auto results = inner_.evaluate(batch);
    passes_.fetch_add(1, std::memory_order_relaxed);
    positions_.fetch_add(batch.size(), std::memory_order_relaxed);
    return results;
}

// Called with the lock held.
void BatchingBackend::close(const std::shared_ptr<Group>& group) {
    // May run twice for one group; the comparison keeps the second call from detaching a newer
    // group.
    group->closed = true;
    if (gathering_ == group) {
        gathering_.reset();
    }
    group->changed.notify_all();
}

std::vector<NetResult> BatchingBackend::evaluate(const std::vector<EvalRequest>& batch) {
    if (batch.empty()) {
        return {};
    }
    if (batch.size() >= batch_size_) {
        return run(batch);
    }
    std::unique_lock<std::mutex> hold(lock_);
    waiting_++;
    const bool first = gathering_ == nullptr;
    if (first) {
        gathering_ = std::make_shared<Group>();
    }
    const std::shared_ptr<Group> group = gathering_;
    const std::size_t offset = group->requests.size();
    group->requests.insert(group->requests.end(), batch.begin(), batch.end());
    group->threads++;
    // waiting_ also counts threads in running passes: with 4 clients, 3 of them in a pass, a lone
    // newcomer closes its group at once.
    if (group->requests.size() >= batch_size_ || waiting_ >= clients_) {
        close(group);
    }

    if (first) {
        const auto deadline = std::chrono::steady_clock::now() + max_wait_;
        while (!group->closed) {
            if (group->changed.wait_until(hold, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        // After a timeout the group is still open; closing it before unlocking stops others from
        // appending while the pass reads requests.
        close(group);
        hold.unlock();
        std::vector<NetResult> results;
        std::exception_ptr error;
        // An exception leaving here would skip setting done, and the other threads would wait
        // forever.
        try {
            results = run(group->requests);
        } catch (...) {
            error = std::current_exception();
        }
        hold.lock();
        group->results = std::move(results);
        group->error = error;
        group->done = true;
        // Its threads are free from now on, even before they wake up.
        waiting_ -= group->threads;
        group->changed.notify_all();
    } else {
        group->changed.wait(hold, [&group] { return group->done; });
    }
    if (group->error) {
        std::rethrow_exception(group->error);
    }
    // A caller that added 2 positions after 3 others has offset 3 and takes results 3 and 4.
    const auto begin = group->results.begin() + static_cast<std::ptrdiff_t>(offset);
    return std::vector<NetResult>(begin, begin + static_cast<std::ptrdiff_t>(batch.size()));
}
