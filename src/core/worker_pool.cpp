/*
 * Workers take tasks under the mutex but run them unlocked, so a running task can queue another.
 * Shutdown sets the flag, wakes all workers and joins them.
 */
#include "core/worker_pool.h"

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        stopping = true;
    }
    wakeup.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

void WorkerPool::spawn_worker(std::function<void()> initializer) {
    threads.emplace_back([this, init = std::move(initializer)] { worker_loop(init); });
}

void WorkerPool::worker_loop(const std::function<void()>& initializer) {
    if (initializer) {
        initializer();
    }
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            wakeup.wait(lock, [this] { return stopping || !tasks.empty(); });
            // Stopping alone does not end a worker; the queue must be empty too, so no future is
            // left without its result.
            if (stopping && tasks.empty()) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

void TaskGroup::wait_for_all() {
    for (auto& future : futures) {
        future.get();
    }
}

WorkerPool& search_pool() {
    static WorkerPool pool;
    return pool;
}
