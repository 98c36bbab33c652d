#include "search/ownership.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "board/hashed_board.h"
#include "board/zobrist.h"
#include "core/rng.h"
#include "core/worker_pool.h"

namespace {

// Long enough for any finished or nearly finished position; a playout caught in a
// repetition (simple ko only is kept) is scored where it stands.
constexpr int MAX_PLAYOUT_MOVES = 2 * NUM_INTERSECTIONS;
// Share of the moves after an atari that answer it (capture or escape). Never answering,
// the playouts lose living groups to cuts and throw-ins no player leaves unanswered;
// always answering, invaders of a wide open area escape every atari and live there. Against
// GNU Go's dead stones on the ends of professional games, a third measured best.
constexpr int ATARI_REPLY_PERCENT = 30;

struct Tally {
    std::array<std::uint32_t, NUM_INTERSECTIONS> black{};
    std::array<std::uint32_t, NUM_INTERSECTIONS> white{};
    std::array<std::uint32_t, NUM_INTERSECTIONS> shared{};
};

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

bool big_self_atari(const BoardCore& board, Color c, Vertex v) {
    Vertex liberty = NO_VERTEX;
    bool joins = false;
    const auto add_liberty = [&](Vertex w) {
        if (w == v || w == liberty) {
            return false;
        }
        if (liberty != NO_VERTEX) {
            return true;
        }
        liberty = w;
        return false;
    };
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + board.direction(d);
        const Color wc = board.color_at(w);
        if (wc == EMPTY) {
            if (add_liberty(w)) {
                return false;
            }
        } else if (wc == opponent(c)) {
            if (board.string_liberties(w) == 1) {
                return false;
            }
        } else if (wc == c) {
            joins = true;
            if (board.string_liberties(w) > 2) {
                return false;
            }
        }
    }
    if (!joins) {
        return false;
    }
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + board.direction(d);
        if (board.color_at(w) != c) {
            continue;
        }
        Vertex s = w;
        do {
            for (int e = 0; e < 4; e++) {
                const Vertex n = s + board.direction(e);
                if (board.color_at(n) == EMPTY && add_liberty(n)) {
                    return false;
                }
            }
            s = board.next_stone(s);
        } while (s != w);
    }
    return true;
}

namespace {

bool is_suicide(const BoardCore& board, Color c, Vertex v) {
    if (board.empty_neighbors(v) != 0) {
        return false;
    }
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + board.direction(d);
        const Color wc = board.color_at(w);
        if (wc == c && board.string_liberties(w) > 1) {
            return false;
        }
        if (wc == opponent(c) && board.string_liberties(w) == 1) {
            return false;
        }
    }
    return true;
}

// The size of the string c would make by playing on v.
int joined_size(const BoardCore& board, Color c, Vertex v) {
    int size = 1;
    Vertex seen[4];
    int count = 0;
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + board.direction(d);
        if (board.color_at(w) != c) {
            continue;
        }
        const Vertex root = board.string_root(w);
        bool known = false;
        for (int i = 0; i < count; i++) {
            known = known || seen[i] == root;
        }
        if (!known) {
            seen[count++] = root;
            size += board.string_size(w);
        }
    }
    return size;
}

// Sacrifices of up to this many stones stay allowed: taking them leaves the taker one eye
// where it had room for more, as in a corner where a two-stone sacrifice kills a group
// that never sacrificing would call seki. Filling a shared liberty of a real seki puts a
// bigger string into atari and is still never played.
constexpr int SACRIFICE_STONES = 3;

bool acceptable(const BoardCore& board, Color c, Vertex v, Vertex ko_point) {
    return v != ko_point && !board.looks_like_eye(c, v) && !is_suicide(board, c, v) &&
           (!big_self_atari(board, c, v) || joined_size(board, c, v) <= SACRIFICE_STONES);
}

// The empty point next to a string in atari.
Vertex last_liberty(const BoardCore& board, Vertex string) {
    Vertex s = string;
    do {
        for (int d = 0; d < 4; d++) {
            const Vertex w = s + board.direction(d);
            if (board.color_at(w) == EMPTY) {
                return w;
            }
        }
        s = board.next_stone(s);
    } while (s != string);
    return NO_VERTEX;
}

// The answer to a move that leaves strings in atari: take the stones just played when they
// can be taken, else save a string of ours next to them by capturing a neighbour in atari
// or by extending. NO_VERTEX when there is nothing to answer.
Vertex atari_reply(const BoardCore& board, Color c, Vertex last, Vertex ko_point) {
    if (board.color_at(last) != opponent(c)) {
        return NO_VERTEX;
    }
    if (board.string_liberties(last) == 1) {
        const Vertex capture = last_liberty(board, last);
        if (acceptable(board, c, capture, ko_point)) {
            return capture;
        }
    }
    for (int d = 0; d < 4; d++) {
        const Vertex ours = last + board.direction(d);
        if (board.color_at(ours) != c || board.string_liberties(ours) != 1) {
            continue;
        }
        Vertex s = ours;
        do {
            for (int e = 0; e < 4; e++) {
                const Vertex w = s + board.direction(e);
                if (board.color_at(w) == opponent(c) && board.string_liberties(w) == 1) {
                    const Vertex capture = last_liberty(board, w);
                    if (acceptable(board, c, capture, ko_point)) {
                        return capture;
                    }
                }
            }
            s = board.next_stone(s);
        } while (s != ours);
        const Vertex extension = last_liberty(board, ours);
        if (acceptable(board, c, extension, ko_point)) {
            return extension;
        }
    }
    return NO_VERTEX;
}

// Sometimes the answer to an atari, else a uniformly drawn starting point, then the first
// acceptable point after it.
Vertex pick_move(const BoardCore& board, Color c, Vertex ko_point, Vertex last, Rng& rng) {
    if (last != NO_VERTEX && rng.next64() % 100 < static_cast<std::uint64_t>(ATARI_REPLY_PERCENT)) {
        const Vertex reply = atari_reply(board, c, last, ko_point);
        if (reply != NO_VERTEX) {
            return reply;
        }
    }
    const int count = board.empty_count();
    if (count == 0) {
        return PASS;
    }
    const int start = static_cast<int>(rng.next64() % static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; i++) {
        int at = start + i;
        if (at >= count) {
            at -= count;
        }
        const Vertex v = board.empty_point(at);
        if (acceptable(board, c, v, ko_point)) {
            return v;
        }
    }
    return PASS;
}

// Stones for their colour; each empty region for the one colour that borders it, shared
// when both do.
void score_end(const BoardCore& board, Tally& tally) {
    const auto index = [&board](Vertex v) {
        int x;
        int y;
        board.coords_of(v, x, y);
        return static_cast<std::size_t>(y * BOARD_SIZE + x);
    };
    const int n = board.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Color c = board.color_at(x, y);
            const auto p = static_cast<std::size_t>(y * BOARD_SIZE + x);
            if (c == BLACK) {
                tally.black[p]++;
            } else if (c == WHITE) {
                tally.white[p]++;
            }
        }
    }
    visit_empty_regions(board, [&](const Vertex* points, int size, int borders) {
        auto& counts =
            borders == 1 << BLACK ? tally.black : (borders == 1 << WHITE ? tally.white : tally.shared);
        if (borders == 0) {
            return;
        }
        for (int i = 0; i < size; i++) {
            counts[index(points[i])]++;
        }
    });
}

// The position's stones set down afresh in board order. The playouts draw their moves from
// the board's list of empty points, which keeps the order of play; from this board they
// depend on the position alone, not on the moves that led to it. Setting a finished
// position down stone by stone captures nothing: every part of a string touches an empty
// point until the string is whole.
BoardCore board_in_board_order(const HashedBoard& position) {
    BoardCore board;
    board.clear_to_size(position.board_size());
    const int n = position.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Color c = position.color_at(x, y);
            if (c == BLACK || c == WHITE) {
                board.place_stone(c, board.vertex_at(x, y));
            }
        }
    }
    return board;
}

void play_to_the_end(const HashedBoard& position, const BoardCore& start, Rng& rng, Tally& tally) {
    BoardCore board = start;
    Color c = position.side_to_move();
    Vertex ko_point = position.ko_point();
    Vertex last = NO_VERTEX;
    int passes = 0;
    for (int moves = 0; moves < MAX_PLAYOUT_MOVES && passes < 2; moves++) {
        const Vertex v = pick_move(board, c, ko_point, last, rng);
        if (v == PASS) {
            passes++;
            ko_point = NO_VERTEX;
            last = NO_VERTEX;
        } else {
            passes = 0;
            ko_point = board.place_stone(c, v);
            last = v;
        }
        c = opponent(c);
    }
    score_end(board, tally);
}

}  // namespace

OwnershipEstimate estimate_ownership(const HashedBoard& position, const OwnershipOptions& options) {
    if (options.playouts < 1) {
        throw std::invalid_argument("an ownership estimate needs at least one playout");
    }
    const std::uint64_t seed =
        options.seed != 0
            ? options.seed
            : mix(position.ko_hash() ^ (position.side_to_move() == WHITE ? SIDE_TO_MOVE_KEY : 0));
    const int threads =
        std::max(1, options.threads > 0 ? options.threads : static_cast<int>(search_pool().size()));
    const int helpers =
        std::min(std::min(threads - 1, static_cast<int>(search_pool().size())), options.playouts - 1);

    const BoardCore start = board_in_board_order(position);
    std::atomic<int> next{0};
    std::vector<Tally> tallies(static_cast<std::size_t>(helpers + 1));
    const auto work = [&](Tally& tally) {
        for (int i = next.fetch_add(1); i < options.playouts; i = next.fetch_add(1)) {
            Rng rng(mix(seed + static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL) | 1);
            play_to_the_end(position, start, rng, tally);
        }
    };
    TaskGroup group(search_pool());
    for (int k = 1; k <= helpers; k++) {
        group.submit([&work, &tallies, k] { work(tallies[static_cast<std::size_t>(k)]); });
    }
    work(tallies[0]);
    group.wait_for_all();

    OwnershipEstimate estimate;
    estimate.playouts = options.playouts;
    const float scale = 1.0f / static_cast<float>(options.playouts);
    for (std::size_t p = 0; p < NUM_INTERSECTIONS; p++) {
        std::uint32_t black = 0;
        std::uint32_t white = 0;
        std::uint32_t shared = 0;
        for (const Tally& t : tallies) {
            black += t.black[p];
            white += t.white[p];
            shared += t.shared[p];
        }
        estimate.owner[p] = (static_cast<float>(black) - static_cast<float>(white)) * scale;
        estimate.shared[p] = static_cast<float>(shared) * scale;
    }
    return estimate;
}
