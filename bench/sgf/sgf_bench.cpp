// Speed of reading real game collections: cutting the collection of professional games
// into game texts, and parsing and setting up each game then replaying its main line
// into a game record, next to replaying the same moves alone as the reference.
// Before timing, every game is checked to load and replay to its last move.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/zobrist.h"
#include "core/rng.h"
#include "sgf/sgf_reader.h"
#include "sgf/sgf_record.h"

namespace {

const std::string COLLECTION = std::string(RAVELIN_SOURCE_DIR) + "/../shared/data/pro19.sgf.gz";

std::string read_gzip(const std::string& path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(f, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
    gzclose(f);
    return text;
}

std::string collection_text;
std::vector<std::string> games;
std::vector<std::vector<Vertex>> main_lines;

void bench_split(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) {
        std::istringstream in(collection_text);
        count = SgfReader::split_games(in, static_cast<std::size_t>(-1)).size();
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["games"] = static_cast<double>(count);
}

void bench_load(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        SgfRecord record;
        record.load_text(games[next]);
        const GameHistory game = record.game_at_move(999);
        benchmark::DoNotOptimize(game.hash());
        next = (next + 1) % games.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The reference: the same main lines played into a fresh game record, nothing parsed.
void bench_replay_only(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        for (const Vertex move : main_lines[next]) game.make_move(game.side_to_move(), move);
        benchmark::DoNotOptimize(game.hash());
        next = (next + 1) % games.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Keeps the games-per-second figures so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// Every game must load and its main line must replay to the last move: game_at_move
// must play every move the alternation of colours asks for, not stop at an occupied
// point. Nodes whose move is of the colour that did not expect one are passed over by
// that rule; they are counted, not failed.
void check_every_game() {
    std::size_t failed = 0;
    std::size_t moves = 0;
    std::size_t passed_over = 0;
    for (const std::string& text : games) {
        std::vector<Vertex> line;
        try {
            SgfRecord record;
            record.load_text(text);
            Color side = record.position().side_to_move();
            std::size_t expected = 0;
            const SgfRecord* node = &record;
            while (!node->children().empty()) {
                node = &node->children().front();
                const Vertex move = node->move_for(side);
                if (move != NO_VERTEX) {
                    line.push_back(move);
                    side = opponent(side);
                    expected++;
                } else if (node->move_for(opponent(side)) != NO_VERTEX) {
                    passed_over++;
                }
            }
            const GameHistory game = record.game_at_move(999);
            if (game.move_number() != expected) {
                std::printf("game %zu replays %llu of its %zu moves\n",
                            static_cast<std::size_t>(&text - games.data()),
                            static_cast<unsigned long long>(game.move_number()), expected);
                failed++;
            }
            moves += expected;
        } catch (const SgfError& e) {
            std::printf("game %zu: %s\n", static_cast<std::size_t>(&text - games.data()), e.what());
            failed++;
        }
        main_lines.push_back(std::move(line));
    }
    std::printf(
        "%zu games, %zu moves replayed, %zu out-of-turn nodes passed over; "
        "%zu games failed to load or to replay to their last move\n",
        games.size(), moves, passed_over, failed);
}

}  // namespace

int main(int argc, char** argv) {
    Rng keys(5489);
    fill_zobrist_keys(keys);
    collection_text = read_gzip(COLLECTION);
    if (collection_text.empty()) {
        std::fprintf(stderr, "cannot read %s\n", COLLECTION.c_str());
        return 1;
    }
    std::istringstream in(collection_text);
    games = SgfReader::split_games(in, static_cast<std::size_t>(-1));
    check_every_game();

    benchmark::RegisterBenchmark("split_collection", bench_split)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load_and_replay", bench_load);
    benchmark::RegisterBenchmark("replay_only_reference", bench_replay_only);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double load = reporter.rates["load_and_replay"];
    const double reference = reporter.rates["replay_only_reference"];
    if (load > 0 && reference > 0) {
        std::printf("load_and_replay: %.0f games/s, %.3f of the replay-only reference (%.0f games/s)\n", load,
                    load / reference, reference);
    }
    benchmark::Shutdown();
    return 0;
}
