// The supervised conversion: every game of an SGF collection, in random order,
// becomes one game of training records whose targets are the moves actually played.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "core/console.h"
#include "core/rng.h"
#include "network/input_planes.h"
#include "sgf/sgf_reader.h"
#include "sgf/sgf_record.h"
#include "training/training_log.h"

namespace {

// The whole file as text. Collections are often kept compressed, so a gzip file is
// read through zlib; a plain file passes through unchanged.
std::string read_collection(const std::string& file_name) {
    std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(file_name.c_str(), "rb"), &gzclose);
    if (!file) {
        throw SgfError(SgfMessage::OPEN_FAILED);
    }
    gzbuffer(file.get(), 1 << 20);
    std::string text;
    char block[1 << 16];
    int n;
    while ((n = gzread(file.get(), block, sizeof(block))) > 0) {
        text.append(block, static_cast<std::size_t>(n));
    }
    if (n < 0) {
        throw SgfError(SgfMessage::OPEN_FAILED);
    }
    return text;
}

}  // namespace

void TrainingLog::convert_game(GameHistory& history, std::size_t& positions, int winner,
                               const std::vector<Vertex>& moves, ChunkWriter& writer) {
    clear();
    history.back_to_start();
    for (const Vertex move : moves) {
        const Color colour = history.to_move();
        if (!history.can_play(colour, move)) {
            diag_printf("Mainline move not found: %d\n", move);
            return;
        }
        TrainingStep step;
        step.stone_planes = NeuralNet::collect_planes(history);
        step.search_probs[static_cast<std::size_t>(training_index(move))] = 1.0f;
        step.side_to_move = colour;
        positions++;
        steps_.push_back(step);
        if (!history.step_forward()) {
            break;
        }
    }
    write_game(winner, writer);
}

void convert_collection(const std::string& sgf_name, const std::string& out_name) {
    TrainingLog buffer;
    ChunkWriter writer(out_name);
    std::vector<std::string> games;
    {
        std::istringstream in(read_collection(sgf_name));
        games = SgfReader::split_games(in, SIZE_MAX);
    }
    // Progress is diagnostic output: on the reply stream a controller would read it as a reply.
    diag_printf("Total games in file: %zu\n", games.size());
    diag_printf("Shuffling...");
    std::shuffle(games.begin(), games.end(), Rng::for_this_thread());
    diag_printf("done.\n");

    const auto start = std::chrono::steady_clock::now();
    std::size_t positions = 0;
    for (std::size_t d = 0; d < games.size(); d++) {
        SgfRecord tree;
        try {
            tree.load_text(games[d]);
        } catch (...) {
            continue;
        }
        std::string().swap(games[d]);
        if (d != 0 && d % 1000 == 0) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double rate = seconds > 0 ? static_cast<double>(positions) / seconds : 0.0;
            diag_printf("Game %5zu, %5zu positions in %5.2f seconds -> %d pos/s\n", d, positions, seconds,
                        static_cast<int>(std::min(rate, 2e9)));
        }
        const std::vector<Vertex> moves = tree.main_line_moves();
        const Color winner = tree.winner();
        if (moves.empty() || (winner != BLACK && winner != WHITE)) {
            continue;
        }
        GameHistory history = tree.game_at_move(999);
        if (history.board_size() != BOARD_SIZE) {
            continue;
        }
        buffer.convert_game(history, positions, winner, moves, writer);
    }
    diag_printf("Dumped %zu training positions.\n", positions);
    // The writer would flush the last chunk when it goes, but could not report a
    // failure from there.
    writer.flush();
}
