// The process-wide cache of network evaluations, keyed by the full position hash and
// evicted strictly in insertion order, so that short searches keep a small cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "network/net_result.h"

class EvalCache {
public:
    // Created on first use.
    static EvalCache& instance();

    // True and `out` filled when the hash is cached.
    bool lookup(std::uint64_t hash, NetResult& out);
    // Keeps the first result stored for a hash; evicts the oldest entry when full.
    void insert(std::uint64_t hash, const NetResult& result);
    // Drops the oldest entries down to the new capacity.
    void set_capacity(int n);
    // Drops every entry.
    void clear();

    std::size_t size();
    int capacity();

private:
    void evict_to_capacity();

    std::mutex lock_;
    int capacity_ = 150000;
    std::unordered_map<std::uint64_t, NetResult> entries_;
    std::deque<std::uint64_t> order_;
};

// The capacity start-up gives the cache: three entries per allowed playout or visit,
// between 6000 and 150000.
int cache_capacity_for_limits(int playouts, int visits);
