/*
 * Tests the thread pool and the task group built on it: tasks wait in a queue until a worker takes
 * them, and a group collects its tasks' results in order of submission. Gates made from a promise
 * and a shared future hold workers still, so the outcome does not hang on timing.
 */
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

TEST(WorkerPool, DestructionRunsEveryQueuedTask) {
    std::atomic<int> done{0};
    {
        WorkerPool pool;
        pool.spawn_worker([] {});
        // The first task holds the only worker while the rest queue up behind it.
        std::promise<void> release;
        auto gate = release.get_future().share();
        pool.submit([gate] { gate.wait(); });
        for (int i = 0; i < 50; i++) {
            pool.submit([&done] { done++; });
        }
        // The gate opens just before the pool goes out of scope, so tasks may still be queued when
        // its destructor starts; the count of 50 shows that none was dropped.
        release.set_value();
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(WorkerPool, TaskQueuedWithoutThreadsRunsOnceAWorkerExists) {
    WorkerPool pool;
    std::atomic<bool> ran{false};
    auto future = pool.submit([&ran] { ran = true; });
    // Without a worker the task has to stay queued, so the wait runs out and the flag is still
    // false: submitting does not run it on the calling thread.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(ran.load());
    pool.spawn_worker([] {});
    future.get();
    EXPECT_TRUE(ran.load());
}

TEST(WorkerPool, InitializerRunsOnTheWorkerBeforeItsTasks) {
    // Each thread has its own copy, starting at -1, so a task reads another value only if the
    // initializer ran earlier on the same worker.
    thread_local int worker_tag = -1;
    WorkerPool pool;
    for (int i = 0; i < 3; i++) {
        pool.spawn_worker([i] { worker_tag = i; });
    }
    std::mutex seen_mutex;
    std::set<int> seen;
    TaskGroup group(pool);
    for (int i = 0; i < 60; i++) {
        group.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen.insert(worker_tag);
        });
    }
    group.wait_for_all();
    EXPECT_EQ(seen.count(-1), 0u);
    // A worker may get no task at all, so the number of tags seen has only an upper bound.
    EXPECT_LE(seen.size(), 3u);
    EXPECT_EQ(pool.size(), 3u);
}

TEST(TaskGroup, ExceptionIsRaisedAtItsPositionAndLaterTasksAreNotAwaited) {
    WorkerPool pool;
    pool.spawn_worker([] {});
    pool.spawn_worker([] {});
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> first_done{false};
    TaskGroup group(pool);
    group.submit([&first_done] { first_done = true; });
    group.submit([] { throw std::runtime_error("task failed"); });
    // Would block wait_for_all for good if it were waited for.
    group.submit([gate] { gate.wait(); });
    try {
        group.wait_for_all();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    // The group waits in order of submission, so the first task has finished by the time the
    // second one's error comes out.
    EXPECT_TRUE(first_done.load());
    // Frees the worker held by the third task before the group and the pool are destroyed.
    release.set_value();
}

TEST(TaskGroup, TasksMaySubmitFurtherTasks) {
    WorkerPool pool;
    pool.spawn_worker([] {});
    std::atomic<int> inner{0};
    std::future<void> nested;
    TaskGroup group(pool);
    // The pool has a single worker, so the inner task can start only after the outer one returns.
    // Waiting for the group covers the outer task and makes nested readable; the inner one needs
    // its own get().
    group.submit([&] { nested = pool.submit([&inner] { inner = 7; }); });
    group.wait_for_all();
    nested.get();
    EXPECT_EQ(inner.load(), 7);
}

}  // namespace
