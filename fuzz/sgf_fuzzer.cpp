// Feeds arbitrary bytes to the SGF reader: the stream is cut into games, every game and
// the raw bytes themselves are parsed and set up, and each loaded game is replayed and
// written back. Only the reader's own errors may come out of any of it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "board/zobrist.h"
#include "core/console.h"
#include "core/rng.h"
#include "sgf/sgf_reader.h"
#include "sgf/sgf_record.h"
#include "sgf/sgf_writer.h"

namespace {

void load_and_use(const std::string& text) {
    SgfRecord record;
    try {
        record.load_text(text);
    } catch (const SgfError&) {
        return;
    }
    // The main line is read with alternating colours, so it can meet a move that
    // setting up never had to read; that is refused with the reader's error too.
    try {
        record.main_line_moves();
        record.game_at_move(3);
        const GameHistory game = record.game_at_move(999);
        game_to_sgf(game);
    } catch (const SgfError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's "Tag error" notes are diagnostics; keep the fuzzer's output readable.
    set_diagnostics_quiet(true);
    Rng keys(5489);
    fill_zobrist_keys(keys);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    for (const std::string& game : SgfReader::split_games(in, static_cast<std::size_t>(-1))) {
        load_and_use(game);
    }
    load_and_use(bytes);
    return 0;
}
