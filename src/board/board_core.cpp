/*
 * Keeps and inspects the stone-level position on a grid padded with a border of OFF_BOARD cells,
 * so code standing on a point can read all its neighbours without range checks. clear_to_size has
 * to come first, since the vertex numbering depends on the side it sets. Stones of a string form a
 * circular list and share a root, which holds the string's counts. Placing and lifting stones go
 * to templates shared with boards that need to hear of changes. The remaining methods only read
 * this state: eye and area tests, text conversion, drawing, and a full audit of the bookkeeping.
 */
#include "board/board_core.h"

#include <bitset>
#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

#include "board/board_core_impl.h"
#include "core/console.h"

// A std::string or vector member, or a virtual method, would fail this check.
static_assert(std::is_trivially_copyable<BoardCore>::value, "a board is copied as one block");
static_assert(sizeof(BoardCore) == 6668, "BoardCore layout changed: copies are sized for it");

// Cells past num_vertices_ keep whatever a larger board left there, so loops must stop at
// num_vertices_ and not at the array size.
void BoardCore::clear_to_size(int n) {
    board_size_ = n;
    side_ = n + 2;
    num_vertices_ = side_ * side_;
    empty_count_ = 0;
    to_move_ = BLACK;
    prisoners_[BLACK] = 0;
    prisoners_[WHITE] = 0;
    // Row below, right, row above, left. On a 19x19 board the side is 21, so the steps are -21, 1,
    // 21 and -1.
    directions_[0] = -side_;
    directions_[1] = 1;
    directions_[2] = side_;
    directions_[3] = -1;
    // Every cell starts as border, and the loop below then opens up the playable points.
    // NUM_VERTICES as root means "no string" and names the extra slot past the last vertex.
    for (int v = 0; v < num_vertices_; v++) {
        point_color_[v] = OFF_BOARD;
        neighbor_counts_[v] = 0;
        string_root_[v] = NUM_VERTICES;
    }
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = vertex_at(x, y);
            point_color_[v] = EMPTY;
            append_to_empty_list(v);
            // Per axis: each border neighbour counts as black and white, each point as empty.
            // On a 1x1 board both neighbours of an axis are border points.
            const auto axis = [n](int i) {
                const int border = (i == 0 ? 1 : 0) + (i == n - 1 ? 1 : 0);
                return border * 0x11 + (2 - border) * 0x100;
            };
            // A 19x19 corner gives 0x111 + 0x111 = 0x222, an edge point 0x311 and an inner point
            // 0x400. No field exceeds 4, so nothing carries into its neighbour, and surrounded_by
            // can test the single bit worth 4.
            const int counts = axis(x) + axis(y);
            neighbor_counts_[v] = static_cast<std::uint16_t>(counts);
        }
    }
    // The sentinel is its own root and its own successor. Looking up liberties through an empty or
    // border cell thus reads a large number, not zero, which would look like a captured string.
    string_root_[NUM_VERTICES] = NUM_VERTICES;
    liberties_[NUM_VERTICES] = SENTINEL_LIBERTIES;
    next_stone_[NUM_VERTICES] = NUM_VERTICES;
}

// The empty hook makes this the plain form of the shared template, so a change to the placement
// rules belongs in place_stone_hooked.
Vertex BoardCore::place_stone(Color c, Vertex v) {
    NoHook hook;
    return place_stone_hooked(c, v, hook);
}

int BoardCore::lift_string(Vertex v) {
    NoHook hook;
    return lift_string_hooked(v, hook);
}

// All four neighbours must be c or border. In the open one enemy diagonal is tolerated; as soon as
// a diagonal is off the board, at an edge or corner, a single enemy one is enough to refuse.
// Whether the surrounding stones are connected is not examined.
bool BoardCore::looks_like_eye(Color c, Vertex v) const {
    if (!surrounded_by(c, v)) {
        return false;
    }
    // Indexed by colour value, so all four point colours, OFF_BOARD included, must stay below 4.
    int counts[4] = {0, 0, 0, 0};
    counts[point_color_[v - side_ - 1]]++;
    counts[point_color_[v - side_ + 1]]++;
    counts[point_color_[v + side_ - 1]]++;
    counts[point_color_[v + side_ + 1]]++;
    const int enemy_diagonals = counts[opponent(c)];
    if (counts[OFF_BOARD] == 0) {
        return enemy_diagonals <= 1;
    }
    return enemy_diagonals == 0;
}

// Flood fill started from all stones of c together. Empty regions touching both colours count for
// both, so the two areas can overlap: a lone black stone on an empty 9x9 board scores 81, while
// white scores 0.
int BoardCore::area_count(Color c) const {
    std::bitset<NUM_VERTICES> marked;
    Vertex queue[NUM_VERTICES];
    int head = 0;
    int tail = 0;
    int count = 0;
    for (int x = 0; x < board_size_; x++) {
        for (int y = 0; y < board_size_; y++) {
            const Vertex v = vertex_at(x, y);
            if (point_color_[v] == c) {
                marked.set(static_cast<std::size_t>(v));
                queue[tail++] = v;
                count++;
            }
        }
    }
    while (head < tail) {
        const Vertex v = queue[head++];
        for (int d = 0; d < 4; d++) {
            const Vertex w = v + directions_[d];
            // Marking a point when it is queued keeps it from being queued twice, so the queue
            // cannot outgrow its array. Border cells are not EMPTY, which stops the fill at the
            // edge.
            if (point_color_[w] == EMPTY && !marked.test(static_cast<std::size_t>(w))) {
                marked.set(static_cast<std::size_t>(w));
                queue[tail++] = w;
                count++;
            }
        }
    }
    return count;
}

std::string BoardCore::vertex_text(Vertex v) const {
    // Values past the padded board name no point at all.
    if (v < 0 || v >= num_vertices_) {
        if (v == PASS) {
            return "pass";
        }
        if (v == RESIGN) {
            return "resign";
        }
        return "error";
    }
    // The border row makes v / side_ count from 1 already. On 19x19, vertex 88 gives x = 88 % 21 -
    // 1 = 3 and row 4, so "D4". Column 8 becomes 'J' because 'I' is skipped.
    const int x = v % side_ - 1;
    const int row = v / side_;
    const char letter = static_cast<char>(x < 8 ? 'A' + x : 'B' + x);
    return std::string(1, letter) + std::to_string(row);
}

std::string BoardCore::vertex_sgf_text(Vertex v) const {
    if (v < 0 || v >= num_vertices_) {
        if (v == PASS || v == RESIGN) {
            return "tt";
        }
        return "error";
    }
    const auto letter = [](int i) { return static_cast<char>(i < 26 ? 'a' + i : 'A' + i - 26); };
    const int x = v % side_ - 1;
    const int y = v / side_ - 1;
    std::string text;
    text += letter(x);
    // SGF counts rows from the top and skips no letter: D4 on 19x19 has y = 3, which gives index
    // 19 - 4 = 15 and the text "dp".
    text += letter(board_size_ - (y + 1));
    return text;
}

Vertex BoardCore::text_to_vertex(const std::string& text) const {
    if (text.size() < 2) {
        return NO_VERTEX;
    }
    const auto first = static_cast<unsigned char>(text[0]);
    const auto second = static_cast<unsigned char>(text[1]);
    if (!std::isalpha(first) || !std::isdigit(second) || first == 'i') {
        return NO_VERTEX;
    }
    int x;
    if (first >= 'a' && first <= 'z') {
        x = first < 'i' ? first - 'a' : first - 'b';
    } else {
        // Capital letters continue the columns after 'z', starting at 25. Text must therefore be
        // lower-cased first: "D4" would mean column 28, which a 19x19 board refuses.
        x = first < 'I' ? first - 'A' + 25 : first - 'A' + 24;
    }
    // The row is the leading decimal number; anything longer than the board is refused
    // before it can overflow.
    long row = 0;
    for (std::size_t i = 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
        row = row * 10 + (text[i] - '0');
        if (row > BOARD_SIZE + 1) {
            return NO_VERTEX;
        }
    }
    if (row - 1 >= board_size_ || x >= board_size_) {
        return NO_VERTEX;
    }
    const Vertex v = vertex_at(x, static_cast<int>(row) - 1);
    // Row 0 passes the range test above but lands in the border row, whose colour is not EMPTY, so
    // it is refused here. An occupied point gives the same answer as unreadable text.
    return point_color_[v] == EMPTY ? v : NO_VERTEX;
}

// Starts at the root, not at v, so each stone of a string yields the same text. v must hold a
// stone.
std::string BoardCore::string_text(Vertex v) const {
    std::string text;
    const Vertex root = string_root_[v];
    Vertex t = root;
    do {
        if (!text.empty()) {
            text += ' ';
        }
        text += vertex_text(t);
        t = next_stone_[t];
    } while (t != root);
    return text;
}

std::string BoardCore::all_stones_text() const {
    std::string text;
    for (int x = 0; x < board_size_; x++) {
        for (int y = 0; y < board_size_; y++) {
            const Vertex v = vertex_at(x, y);
            if (point_color_[v] != EMPTY) {
                if (!text.empty()) {
                    text += ' ';
                }
                text += vertex_text(v);
            }
        }
    }
    return text;
}

namespace {

// Uses the same lettering that text_to_vertex reads: index 8 is 'j', 24 is 'z' and 25 is 'A'.
void print_column_letters(int n) {
    for (int i = 0; i < n; i++) {
        char letter;
        if (i < 25) {
            letter = static_cast<char>('a' + i + (i >= 8 ? 1 : 0));
        } else {
            const int j = i - 25;
            letter = static_cast<char>('A' + j + (j >= 8 ? 1 : 0));
        }
        diag_printf("%c ", letter);
    }
}

bool is_star_line(int n, int i) {
    const int a = n >= 13 ? 3 : 2;
    return i == a || i == n / 2 || i == n - 1 - a;
}

}  // namespace

void BoardCore::print_board(Vertex last) const {
    const int n = board_size_;
    const bool has_stars = n % 2 == 1 && n >= 9;
    diag_printf("\n   ");
    print_column_letters(n);
    diag_printf("\n");
    for (int y = n - 1; y >= 0; y--) {
        diag_printf("%2d", y + 1);
        // The opening parenthesis belongs in the gap before the point. Column 0 has no earlier
        // cell to print it, so it is handled here.
        diag_printf("%s", last == vertex_at(0, y) ? "(" : " ");
        for (int x = 0; x < n; x++) {
            const Vertex v = vertex_at(x, y);
            const int color = point_color_[v];
            if (color == BLACK) {
                diag_printf("X");
            } else if (color == WHITE) {
                diag_printf("O");
            } else if (has_stars && is_star_line(n, x) && is_star_line(n, y)) {
                diag_printf("+");
            } else {
                diag_printf(".");
            }
            // Each point is followed by one gap character, which closes the frame of this point or
            // opens that of the next. When last is no point of the board, no frame is drawn.
            if (last == v) {
                diag_printf(")");
            } else if (x != n - 1 && last == v + 1) {
                diag_printf("(");
            } else {
                diag_printf(" ");
            }
        }
        diag_printf("%2d\n", y + 1);
    }
    diag_printf("   ");
    print_column_letters(n);
    diag_printf("\n\n");
}

std::string BoardCore::consistency_error() const {
    char message[160];
    const auto fail = [&message](const char* what, int v) {
        std::snprintf(message, sizeof(message), "%s at vertex %d", what, v);
        return std::string(message);
    };
    // Geometry is checked first because all the indexing below is built on it.
    if (board_size_ < 1 || board_size_ > BOARD_SIZE || side_ != board_size_ + 2 ||
        num_vertices_ != side_ * side_) {
        return fail("bad geometry", board_size_);
    }
    int empties = 0;
    for (Vertex v = 0; v < num_vertices_; v++) {
        int x;
        int y;
        coords_of(v, x, y);
        const bool on_board = x >= 0 && x < board_size_ && y >= 0 && y < board_size_;
        const int color = point_color_[v];
        if (on_board != (color != OFF_BOARD)) {
            return fail("border colour wrong", v);
        }
        if (!on_board) {
            continue;
        }
        int counts = 0;
        for (int d = 0; d < 4; d++) {
            const int nc = point_color_[v + directions_[d]];
            // Rebuilds the packing of clear_to_size: black adds 0x1, white 0x10, empty 0x100, and
            // border 0x11.
            counts += nc == OFF_BOARD ? 0x11 : (1 << (4 * nc));
        }
        if (counts != neighbor_counts_[v]) {
            return fail("neighbour counts disagree", v);
        }
        if (color == EMPTY) {
            empties++;
            if (string_root_[v] != NUM_VERTICES) {
                return fail("empty point has a string", v);
            }
            // Each empty point must own a slot that points back to it. Together with the total
            // compared after the loop, this leaves no room for stale entries.
            if (empty_index_[v] >= empty_count_ || empty_list_[empty_index_[v]] != v) {
                return fail("empty point missing from the empty list", v);
            }
            continue;
        }
        const Vertex root = string_root_[v];
        // The range test must stay first: the sentinel's index lies outside point_color_.
        if (root >= num_vertices_ || point_color_[root] != color || string_root_[root] != root) {
            return fail("stone has a bad root", v);
        }
        for (int d = 0; d < 4; d++) {
            const Vertex w = v + directions_[d];
            if (point_color_[w] == color && string_root_[w] != root) {
                return fail("adjacent stones in different strings", v);
            }
        }
        // Only the root goes on, so each string is walked once.
        if (root != v) {
            continue;
        }
        // Walk the circular list once, counting stones and distinct liberties.
        std::bitset<NUM_VERTICES> libs;
        int stones = 0;
        Vertex t = v;
        do {
            if (t >= num_vertices_ || string_root_[t] != root || point_color_[t] != color) {
                return fail("string list leaves its string", v);
            }
            stones++;
            // A damaged list could circle without ever coming back to v, and this limit ends the
            // walk.
            if (stones > NUM_INTERSECTIONS) {
                return fail("string list does not close", v);
            }
            for (int d = 0; d < 4; d++) {
                const Vertex w = t + directions_[d];
                if (point_color_[w] == EMPTY) {
                    libs.set(static_cast<std::size_t>(w));
                }
            }
            t = next_stone_[t];
        } while (t != v);
        if (stones != stone_count_[root]) {
            return fail("stone count wrong", v);
        }
        if (static_cast<int>(libs.count()) != liberties_[root]) {
            return fail("liberty count wrong", v);
        }
        // Captures must be finished by the time this runs, so call it between moves, not during
        // one.
        if (libs.count() == 0) {
            return fail("string without liberties on the board", v);
        }
    }
    if (empties != empty_count_) {
        return fail("empty count wrong", empty_count_);
    }
    // Every stone must be reachable from its root's list: count stones per root.
    std::vector<int> per_root(NUM_VERTICES, 0);
    for (Vertex v = 0; v < num_vertices_; v++) {
        if (point_color_[v] == BLACK || point_color_[v] == WHITE) {
            per_root[string_root_[v]]++;
        }
    }
    for (Vertex v = 0; v < num_vertices_; v++) {
        // The walk above proved that the listed stones match stone_count_. If the stones naming
        // this root match it too, none is missing from the list.
        if (per_root[v] != 0 && per_root[v] != stone_count_[v]) {
            return fail("stones outside their string list", v);
        }
    }
    // Only the links of the sentinel are checked; its liberty count is not compared.
    if (string_root_[NUM_VERTICES] != NUM_VERTICES || next_stone_[NUM_VERTICES] != NUM_VERTICES) {
        return fail("sentinel string changed", NUM_VERTICES);
    }
    return std::string();
}
