// Playouts per second of whole searches with 1, 2, 4 and 8 threads sharing one tree,
// on the host pass of a tiny and of a 6x64 random network and with a stand-in that
// needs no network at all (so only the tree and the position copies are measured),
// plus the memory a large tree takes per node. Speed-ups are printed relative to one
// thread of the same run.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/console.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "network/backend.h"
#include "network/eval_cache.h"
#include "network/host_backend.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "search/searcher.h"

namespace {

constexpr int MAX_THREADS = 8;

// Uneven priors and a value from the position hash, at almost no cost.
class StandIn : public PositionBackend {
protected:
    // The result depends on the position hash alone, so a position gets the same priors and
    // winrate whichever thread asks and however often.
    NetResult evaluate_position(const GameHistory& position, int) override {
        NetResult result;
        std::uint64_t h = position.hash();
        float sum = 0.0f;
        for (int i = 0; i < NUM_INTERSECTIONS; i++) {
            // Three xorshift steps give the next pseudo-random number for each point. A hash of 0
            // would stay 0 and give all points the same prior.
            h ^= h << 13;
            h ^= h >> 7;
            h ^= h << 17;
            // About one point in 64 gets weight 1, the rest at most 99 / 5000 = 0.0198. For h =
            // 128 the weight is 1; for h = 130 it is 30 / 5000 = 0.006.
            result.priors[i] = (h % 64 == 0) ? 1.0f : static_cast<float>(h % 100) / 5000.0f;
            sum += result.priors[i];
        }
        result.pass_prior = 0.01f;
        sum += result.pass_prior;
        // Scales the points and the pass to a total of 1. The pass weight keeps the sum above 0,
        // so the division is always defined.
        for (float& p : result.priors) {
            p /= sum;
        }
        result.pass_prior /= sum;
        // Ranges from 0.3 to 0.699, using the number left after the last point.
        result.winrate = 0.3f + static_cast<float>(h % 400) / 1000.0f;
        return result;
    }
};

void start_machinery() {
    static std::once_flag once;
    // The library may call a benchmark function several times while it looks for an iteration
    // count; without the flag each call would add another set of workers to the pool.
    std::call_once(once, [] {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        openblas_set_num_threads(1);
        // One thread more than the searching workers, as in the program.
        for (int i = 0; i < MAX_THREADS; i++) {
            search_pool().spawn_worker([] {});
        }
        set_diagnostics_quiet(true);
    });
}

struct Net {
    const char* name;
    int blocks;  // -1: the stand-in
    int filters;
    int visits;
};

constexpr Net NETS[] = {{"stand_in", -1, 0, 20000}, {"tiny_1x8", 1, 8, 4000}, {"host_6x64", 6, 64, 600}};

// Playouts per second by net name, then by thread count; filled by bench_search and read by
// print_speedups after the run.
std::map<std::string, std::map<int, double>> rates;

void use_net(const Net& net) {
    static const Net* current = nullptr;
    // Nets are compared by address, not by content: repeated calls with the same object cost
    // nothing, while a copy of an entry is set up again.
    if (current == &net) {
        return;
    }
    current = &net;
    if (net.blocks < 0) {
        // The back end is handed over as a plain pointer, so it is static in order to outlive this
        // call.
        static StandIn stand_in;
        NeuralNet::use_backend(&stand_in);
        return;
    }
    NetWeights = NeuralNet::random_weights({net.blocks, net.filters, 1, 42});
    NeuralNet::prepare_weights(NetWeights);
    static HostBackend host(NetWeights);
    NeuralNet::use_backend(&host);
}

void bench_search(benchmark::State& state, const Net& net) {
    start_machinery();
    use_net(net);
    SearchParams params;
    params.threads = static_cast<int>(state.range(0));
    params.visits = net.visits;
    params.time.timemanage = TimeManageMode::OFF;
    long long playouts = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Every search starts cold, as the first move of a game does.
        EvalCache::instance().clear();
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        game.make_text_move("b", "q16");
        Searcher searcher(game, params);
        searcher.search_for_move(WHITE, SearchFlags::Normal);
        // Adds up the playouts really made, which need not equal the visit budget exactly.
        playouts += searcher.playout_count();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["playouts/s"] =
        benchmark::Counter(static_cast<double>(playouts), benchmark::Counter::kIsRate);
    // Each call overwrites the entry, so the last run for a thread count is the one that stays.
    // 20,000 playouts in 0.5 s are stored as 40,000.
    rates[net.name][params.threads] = static_cast<double>(playouts) / seconds;
}

struct Footprint {
    long long nodes = 0;
    long long bytes = 0;
};

// Walks the tree below node and adds up the nodes that exist as objects. Edges whose child has not
// been created count only through their parent's array, which is taken at its capacity, since
// unused slots occupy memory too.
void measure(const SearchNode& node, Footprint& footprint) {
    footprint.nodes++;
    footprint.bytes +=
        static_cast<long long>(sizeof(SearchNode) + node.children().capacity() * sizeof(ChildEdge));
    for (const ChildEdge& edge : node.children()) {
        if (const SearchNode* child = edge.node()) {
            measure(*child, footprint);
        }
    }
}

void bench_tree_memory(benchmark::State& state) {
    start_machinery();
    use_net(NETS[0]);
    SearchParams params;
    params.threads = MAX_THREADS;
    params.visits = 100000;
    params.time.timemanage = TimeManageMode::OFF;
    for (auto _ : state) {
        EvalCache::instance().clear();
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        Searcher searcher(game, params);
        searcher.search_for_move(BLACK, SearchFlags::Normal);
        Footprint footprint;
        // The searcher is still alive here, and its search has returned before the tree is walked.
        measure(searcher.root(), footprint);
        const double slots = searcher.node_count();
        state.counters["visits"] = searcher.root().visits();
        state.counters["tree_nodes"] = slots;
        state.counters["materialised"] = static_cast<double>(footprint.nodes);
        state.counters["bytes/materialised"] = static_cast<double>(sizeof(SearchNode));
        // All bytes found are spread over the searcher's own node count, not over the nodes
        // visited by measure: 1,000,000 bytes at a count of 50,000 give 20.
        state.counters["bytes/tree_node"] = static_cast<double>(footprint.bytes) / slots;
    }
}

void print_speedups() {
    std::printf("\nSpeed-up over one thread (same run):\n");
    for (const auto& [name, by_threads] : rates) {
        const auto one = by_threads.find(1);
        // The one-thread rate is the divisor, so a net whose one-thread run was filtered out is
        // skipped. With 40,000 on one thread, 120,000 on four prints as 3.00x.
        if (one == by_threads.end() || one->second <= 0.0) {
            continue;
        }
        std::printf("  %-10s", name.c_str());
        for (const auto& [threads, rate] : by_threads) {
            std::printf("  %d: %5.2fx", threads, rate / one->second);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Net& net : NETS) {
        benchmark::RegisterBenchmark((std::string("search/") + net.name).c_str(), bench_search, net)
            ->Arg(1)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("search/tree_memory_100k_visits", bench_tree_memory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_speedups();
    benchmark::Shutdown();
    return 0;
}
