/*
 * Keeps a game as a list of whole-position snapshots in which the index equals the move number
 * since the anchor. Moves append a snapshot, stepping copies one back into the current position,
 * and anchoring empties the list and starts it again at move 0. Handicap stones are played as
 * ordinary black moves and then anchored, so they cannot be stepped back through. Every change to
 * the move number has to keep that index rule, which consistency_error checks.
 */
#include "board/game_history.h"

#include <algorithm>

#include "core/console.h"

// Holds no snapshot yet; start_game or restart_game must store number 0 before moves are made.
GameHistory::GameHistory() = default;

// Copies just the KoState part, so a snapshot contains neither the list itself nor the
// resignation.
void GameHistory::take_snapshot() {
    snapshots_.push_back(std::make_shared<const KoState>(static_cast<const KoState&>(*this)));
}

// Assigns the KoState part alone, superko history included; the snapshot list survives, which
// makes redo possible. The index must be below the list's size.
void GameHistory::restore(std::size_t index) {
    static_cast<KoState&>(*this) = *snapshots_[index];
}

void GameHistory::start_game(int n, float komi) {
    KoState::start_game(n, komi);
    snapshots_.clear();
    take_snapshot();
    resigned_ = EMPTY;
}

void GameHistory::restart_game() {
    HashedBoard::clear_to_size(board_size());
    set_handicap(0);
    set_passes(0);
    set_ko_point(NO_VERTEX);
    set_move_number(0);
    set_last_move(NO_VERTEX);
    // Needs the cleared board, because the history is seeded with its current stone hash.
    reset_ko_history();
    snapshots_.clear();
    take_snapshot();
    resigned_ = EMPTY;
}

void GameHistory::make_move(Color c, Vertex v) {
    // A resignation is recorded without touching the board, the move number or the snapshots.
    if (v == RESIGN) {
        resigned_ = c;
        return;
    }
    KoState::make_move(c, v);
    // Drops the redo tail. With snapshots 0 to 9 and a step back to 4, a new move has number 5:
    // entries 0 to 4 stay and the new one lands at index 5.
    snapshots_.resize(std::min<std::size_t>(snapshots_.size(), move_number()));
    take_snapshot();
}

bool GameHistory::make_text_move(const std::string& color, const std::string& vertex) {
    Color c;
    if (!color_from_text(color, c)) {
        return false;
    }
    const Vertex v = text_to_vertex(vertex);
    if (v == NO_VERTEX) {
        return false;
    }
    set_side_to_move(c);
    make_move(c, v);
    return true;
}

bool GameHistory::step_back() {
    if (move_number() == 0) {
        return false;
    }
    restore(move_number() - 1);
    return true;
}

bool GameHistory::step_forward() {
    const std::uint64_t next = move_number() + 1;
    if (next >= snapshots_.size()) {
        return false;
    }
    restore(next);
    return true;
}

// Later snapshots stay, so step_forward can replay the game.
void GameHistory::back_to_start() {
    restore(0);
    set_move_number(0);
}

void GameHistory::make_current_the_start() {
    // Zeroed before the snapshot is taken, so that entry 0 carries move number 0.
    set_move_number(0);
    snapshots_.clear();
    take_snapshot();
}

bool GameHistory::place_fixed_handicap(int stones) {
    const int n = board_size();
    // Even sizes have no centre line, so they stop at the four corners, as does size 7.
    if (stones < 2 || stones > 9 || (n % 2 == 0 && stones > 4) || (n == 7 && stones > 4) || n < 7) {
        return false;
    }
    const int low = n < 13 ? 2 : 3;
    const int high = n - 1 - low;
    const int mid = n / 2;
    std::vector<Vertex> points = {vertex_at(high, high), vertex_at(low, low)};
    if (stones > 2) {
        points.push_back(vertex_at(low, high));
    }
    if (stones > 3) {
        points.push_back(vertex_at(high, low));
    }
    // Odd counts from 5 take the centre; 6 therefore has two side points instead, and 7 has both.
    if (stones >= 5 && stones % 2 == 1) {
        points.push_back(vertex_at(mid, mid));
    }
    if (stones > 5) {
        points.push_back(vertex_at(high, mid));
        points.push_back(vertex_at(low, mid));
    }
    if (stones > 7) {
        points.push_back(vertex_at(mid, high));
        points.push_back(vertex_at(mid, low));
    }
    // A stone already on a handicap point would be overwritten; refuse instead.
    for (const Vertex v : points) {
        if (color_at(v) != EMPTY) {
            return false;
        }
    }
    for (const Vertex v : points) {
        make_move(BLACK, v);
    }
    set_side_to_move(WHITE);
    make_current_the_start();
    set_handicap(stones);
    return true;
}

// Plays black stones on a regular grid and returns how many fitted, which may be fewer than asked.
int GameHistory::place_grid_handicap(int stones) {
    const int n = board_size();
    const int low = n < 13 ? 2 : 3;
    const int high = n - 1 - low;
    int step = (high - n / 2) / 2;
    int placed = 0;
    while (step >= 3) {
        for (int x = low; x <= high; x += step) {
            for (int y = low; y <= high; y += step) {
                if (placed >= stones) {
                    return placed;
                }
                // The point and its eight neighbours must be empty, so grid stones do not touch
                // others even diagonally.
                bool free = true;
                for (int dx = -1; dx <= 1; dx++) {
                    for (int dy = -1; dy <= 1; dy++) {
                        free &= color_at(x + dx, y + dy) == EMPTY;
                    }
                }
                if (free) {
                    make_move(BLACK, vertex_at(x, y));
                    placed++;
                }
            }
        }
        step /= 2;
    }
    return placed;
}

// On an empty board of size 19, a count of 30 becomes 9 fixed stones, 16 grid stones and 5 from
// the chooser.
int GameHistory::choose_free_handicap(int stones, const StoneChooser& chooser) {
    const int n = board_size();
    // A negative count places nothing, like a count of 0.
    const int limit = std::max(0, std::min(stones, n * n / 2));
    int fixed = std::min(limit, 9);
    // A refused pattern, such as a count of 1, leaves all stones to the later stages.
    if (!place_fixed_handicap(fixed)) {
        fixed = 0;
    }
    int placed = fixed;
    if (limit > placed) {
        placed += place_grid_handicap(limit - placed);
    }
    while (placed < limit && chooser) {
        const Vertex v = chooser(*this);
        // An unusable answer ends the loop, and the stones still missing are returned.
        if (!is_on_board(v) || color_at(v) != EMPTY) {
            break;
        }
        make_move(BLACK, v);
        placed++;
    }
    set_side_to_move(limit > 0 ? WHITE : BLACK);
    // Anchored again, because grid and chooser stones were played after the fixed ones were
    // anchored.
    make_current_the_start();
    set_handicap(limit);
    return std::max(limit - placed, 0);
}

void GameHistory::print_position() const {
    diag_printf("\nPasses: %d            Black (X) Prisoners: %d\n", passes(), captured_by(BLACK));
    diag_printf("%s", side_to_move() == WHITE ? "White (O) to move" : "Black (X) to move");
    diag_printf("    White (O) Prisoners: %d\n", captured_by(WHITE));
    print_board(last_move());
    diag_printf("Hash: %llX Ko-Hash: %llX\n\n", static_cast<unsigned long long>(hash()),
                static_cast<unsigned long long>(ko_hash()));
}

// Returns the first disagreement found, checking the board before the hashes computed from it.
std::string GameHistory::consistency_error() const {
    std::string error = BoardCore::consistency_error();
    if (!error.empty()) {
        return error;
    }
    if (hash() != compute_hash()) {
        return "position hash disagrees with the position";
    }
    if (ko_hash() != compute_ko_hash()) {
        return "stone hash disagrees with the position";
    }
    if (past_ko_hashes().empty() || past_ko_hashes().back() != ko_hash()) {
        return "superko history does not end at the current position";
    }
    // Also guards the index used just below.
    if (move_number() >= snapshots_.size()) {
        return "no snapshot for the current move";
    }
    const KoState& snap = *snapshots_[move_number()];
    if (snap.hash() != hash() || snap.ko_hash() != ko_hash() || snap.move_number() != move_number()) {
        return "current position differs from its snapshot";
    }
    return std::string();
}
