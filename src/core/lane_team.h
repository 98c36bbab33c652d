// A leader thread with a few helper threads of its own that run one job split into lanes,
// with barriers between the job's phases. The host back end gives each search thread one,
// so a single network evaluation can use the cores the search leaves idle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LaneTeam {
public:
    // lanes - 1 helper threads; lane 0 is whoever calls run().
    explicit LaneTeam(int lanes);
    LaneTeam(const LaneTeam&) = delete;
    LaneTeam& operator=(const LaneTeam&) = delete;
    ~LaneTeam();

    int lanes() const { return lanes_; }

    // Runs job(lane) for every lane at once and returns when all have finished. The job
    // must not throw. Not re-entrant: one run at a time, from one thread.
    void run(const std::function<void(int)>& job);

    // Inside a job, on every lane: returns once all lanes have reached it, and everything
    // each lane wrote before it is visible to all after it.
    void barrier();

private:
    void helper_loop(int lane);

    const int lanes_;
    std::vector<std::thread> helpers_;
    const std::function<void(int)>* job_ = nullptr;
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> arrived_{0};
    std::atomic<std::uint32_t> phase_{0};
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stopping_ = false;  // under mutex_
};
