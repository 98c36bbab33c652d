// Speed of the supervised conversion on the first 1000 games of the professional
// collection, next to zlib alone compressing the same training text at level 9 in
// memory, which shows how much of the conversion is the compression it cannot skip.
// The full collection is converted by the engine's dump_supervised command; its
// figures come from a run of the binary.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/console.h"
#include "core/rng.h"
#include "sgf/sgf_reader.h"
#include "sgf/sgf_record.h"
#include "training/chunk_writer.h"
#include "training/training_log.h"
#include "training/training_text.h"

namespace {

const char* const COLLECTION = RAVELIN_SOURCE_DIR "/../shared/data/pro19.sgf.gz";
constexpr std::size_t GAMES = 1000;

const std::vector<std::string>& games() {
    static const std::vector<std::string> texts = [] {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        set_diagnostics_quiet(true);
        std::string text;
        if (gzFile f = gzopen(COLLECTION, "rb")) {
            char block[1 << 16];
            int n;
            while ((n = gzread(f, block, sizeof(block))) > 0) {
                text.append(block, static_cast<std::size_t>(n));
            }
            gzclose(f);
        }
        std::istringstream in(text);
        return SgfReader::split_games(in, GAMES - 1);
    }();
    return texts;
}

std::string scratch() {
    char name[] = "/tmp/ravelin-supervised-XXXXXX";
    const char* dir = mkdtemp(name);
    return dir ? dir : "/tmp";
}

// Every game through parse, replay and conversion; with a writer when one is given.
std::size_t convert_all(TrainingLog& log, ChunkWriter& writer) {
    std::size_t positions = 0;
    for (const auto& text : games()) {
        SgfRecord tree;
        try {
            tree.load_text(text);
        } catch (...) {
            continue;
        }
        const auto moves = tree.main_line_moves();
        if (moves.empty() || (tree.winner() != BLACK && tree.winner() != WHITE)) {
            continue;
        }
        GameHistory history = tree.game_at_move(999);
        log.convert_game(history, positions, tree.winner(), moves, writer);
    }
    return positions;
}

void BM_Conversion(benchmark::State& state) {
    if (games().empty()) {
        state.SkipWithError("collection not found");
        return;
    }
    const std::string dir = scratch();
    TrainingLog log;
    std::size_t positions = 0;
    for (auto _ : state) {
        ChunkWriter writer(dir + "/chunk");
        positions += convert_all(log, writer);
        writer.flush();
    }
    std::filesystem::remove_all(dir);
    state.counters["positions/s"] =
        benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The training text of the same games, compressed at level 9 into a gzip stream in memory.
void BM_Level9Reference(benchmark::State& state) {
    if (games().empty()) {
        state.SkipWithError("collection not found");
        return;
    }
    // The text the writer compresses, cut 32 games to a piece as it does.
    std::vector<std::string> chunks(1);
    std::size_t positions = 0;
    {
        const std::string dir = scratch();
        TrainingLog log;
        ChunkWriter writer(dir + "/chunk");
        unsigned in_piece = 0;
        for (const auto& text : games()) {
            SgfRecord tree;
            try {
                tree.load_text(text);
            } catch (...) {
                continue;
            }
            const auto moves = tree.main_line_moves();
            if (moves.empty() || (tree.winner() != BLACK && tree.winner() != WHITE)) {
                continue;
            }
            GameHistory history = tree.game_at_move(999);
            log.convert_game(history, positions, tree.winner(), moves, writer);
            for (const auto& step : log.steps()) {
                append_training_record(chunks.back(), step, tree.winner());
            }
            if (++in_piece == ChunkWriter::GAMES_PER_CHUNK) {
                chunks.emplace_back();
                in_piece = 0;
            }
        }
        writer.flush();
        std::filesystem::remove_all(dir);
    }
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const auto& chunk : chunks) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
            out.resize(deflateBound(&z, chunk.size()));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = static_cast<uInt>(chunk.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            deflateEnd(&z);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["positions/s"] =
        benchmark::Counter(static_cast<double>(positions) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Conversion)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Level9Reference)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
