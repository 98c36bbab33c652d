// A fixed set of threads serving one first-in first-out task queue, with futures for
// the results. The search and the device scheduler each own one; a TaskGroup lets a
// caller wait for a batch of related tasks together.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Runs every queued task, then joins the workers in the order they were spawned.
    ~WorkerPool();

    // Starts one worker that runs `initializer` once before it serves the queue.
    void spawn_worker(std::function<void()> initializer);

    // Queues a callable; its completion, or the exception it threw, reaches the future.
    template <typename Callable>
    std::future<void> submit(Callable&& task) {
        auto packaged = std::make_shared<std::packaged_task<void()>>(std::forward<Callable>(task));
        std::future<void> result = packaged->get_future();
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            tasks.emplace_back([packaged] { (*packaged)(); });
        }
        wakeup.notify_one();
        return result;
    }

    std::size_t size() const { return threads.size(); }

private:
    void worker_loop(const std::function<void()>& initializer);

    std::vector<std::thread> threads;
    std::deque<std::function<void()>> tasks;
    std::mutex queue_mutex;
    std::condition_variable wakeup;
    bool stopping = false;
};

// Futures of one batch of tasks on a pool, waited for in submission order.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool) : pool_(pool) {}

    template <typename Callable>
    void submit(Callable&& task) {
        futures.push_back(pool_.submit(std::forward<Callable>(task)));
    }

    // Re-raises the first exception met, in submission order; later tasks are not
    // waited for then.
    void wait_for_all();

private:
    WorkerPool& pool_;
    std::vector<std::future<void>> futures;
};

// The search pool: started with one worker per search thread at start-up, it runs the
// search workers, the deletion of discarded trees and the network benchmark.
WorkerPool& search_pool();
