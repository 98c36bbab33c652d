/*
 * Keeps evaluations in a hash map, with a queue of the same hashes in arrival order beside it.
 * Lookups and changes take one mutex, so map and queue stay in step. A hit does not move its entry
 * in the queue.
 */
#include "network/eval_cache.h"

#include <algorithm>

EvalCache& EvalCache::instance() {
    static EvalCache cache;
    return cache;
}

bool EvalCache::lookup(std::uint64_t hash, NetResult& out) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = entries_.find(hash);
    if (found == entries_.end()) {
        return false;
    }
    out = found->second;
    return true;
}

void EvalCache::insert(std::uint64_t hash, const NetResult& result) {
    std::lock_guard<std::mutex> guard(lock_);
    // A duplicate leaves the queue alone, so a hash stands in it once and dropping the front
    // removes exactly one map entry.
    if (!entries_.emplace(hash, result).second) {
        return;
    }
    order_.push_back(hash);
    if (order_.size() > static_cast<std::size_t>(std::max(capacity_, 0))) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

void EvalCache::set_capacity(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    capacity_ = n;
    evict_to_capacity();
}

// Takes no lock itself: the caller must hold lock_, which is not recursive. A negative capacity
// counts as 0, since cast directly to size_t it would become huge.
void EvalCache::evict_to_capacity() {
    while (order_.size() > static_cast<std::size_t>(std::max(capacity_, 0))) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

std::size_t EvalCache::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

int EvalCache::capacity() {
    std::lock_guard<std::mutex> guard(lock_);
    return capacity_;
}

int cache_capacity_for_limits(int playouts, int visits) {
    // Unchecked limits may be negative; the cap keeps 3 * n within 32 bits.
    const int n = std::max(0, std::min({playouts, visits, 357913941}));
    // For example, 10000 gives 30000, while 1600 gives 4800 and is raised to 6000.
    return std::min(150000, std::max(6000, 3 * n));
}

void EvalCache::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
    order_.clear();
}
