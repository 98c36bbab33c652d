/*
 * Turns the text properties of a parsed SGF tree into board positions, and reads moves back out of
 * the result. A load first lets the parser build the whole tree, then walks it from the root so
 * that each node copies its parent's finished position, plays its own move and applies its setup
 * properties. Text points are converted with the board size of the node's own position, so a
 * position has to be started or inherited before its coordinates are read. Both the walk and the
 * destructor keep their pending work on the heap, because a game is a chain as deep as it is long.
 */
#include "sgf/sgf_record.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

#include "sgf/sgf_reader.h"

namespace {

template <typename T>
T read_number(const std::string& text) {
    std::istringstream in(text);
    // Empty text fails before anything is stored, so the initialiser makes the result 0. Text
    // after the number is ignored: "6.5x" reads as 6.5.
    T value{};
    in >> value;
    return value;
}

// Lower case comes first, then upper case: 'c' is 2 and 'C' is 28. Anything else is -1, which the
// caller must test.
int coordinate_from(char c) {
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return 26 + (c - 'A');
    return -1;
}

}  // namespace

SgfRecord::~SgfRecord() {
    // Children are held by value; destroying them naively would recurse once per level.
    if (children_.empty()) {
        return;
    }
    std::vector<std::vector<SgfRecord>> pending;
    pending.push_back(std::move(children_));
    while (!pending.empty()) {
        std::vector<SgfRecord> level = std::move(pending.back());
        pending.pop_back();
        // Each child hands its own children over before the level is destroyed, so its destructor
        // finds none and returns at once instead of recursing.
        for (SgfRecord& child : level) {
            if (!child.children_.empty()) {
                pending.push_back(std::move(child.children_));
            }
        }
    }
}

void SgfRecord::load_file(const std::string& file_name) {
    load_text(SgfReader::first_game_of_file(file_name));
}

void SgfRecord::load_text(const std::string& game_text) {
    *this = SgfRecord();
    SgfStream in(game_text);
    SgfReader::parse_tree(in, *this);
    // Set before the replay because every child copies the flag from its parent there.
    ready_ = true;
    position_.start_game(BOARD_SIZE, 7.5f);
    replay_setup();
}

// Returns the earliest added value of the name, or null. The pointer refers into the multimap and
// survives later additions.
const std::string* SgfRecord::first_value(std::string_view name) const {
    // lower_bound, not find: of several values, find may return any.
    const auto it = properties_.lower_bound(name);
    return it == properties_.end() || it->first != name ? nullptr : &it->second;
}

// The order matters: size and komi start the position afresh, so they must precede the handicap
// and the stones.
void SgfRecord::setup_node() {
    bool size_known = false;
    if (const std::string* gm = first_value("GM")) {
        if (*gm != "1") {
            throw SgfError(SgfMessage::NOT_GO);
        }
        if (first_value("SZ") == nullptr) {
            // The default goes through the SZ check just below, so a Go game without a size is
            // refused unless BOARD_SIZE is 19.
            add_property("SZ", "19");
            size_known = true;
        }
    }
    if (const std::string* sz = first_value("SZ")) {
        if (read_number<int>(*sz) != BOARD_SIZE) {
            throw SgfError(SgfMessage::BAD_SIZE);
        }
        position_.start_game(BOARD_SIZE, 7.5f);
        size_known = true;
    }
    if (const std::string* km = first_value("KM")) {
        // The negated comparison also refuses a NaN, for which a plain "greater than" test would
        // be false.
        const float komi = read_number<float>(*km);
        // No game is decided by more than the whole board; beyond that the value is junk.
        if (!(std::fabs(komi) <= static_cast<float>(NUM_INTERSECTIONS))) {
            throw SgfError(SgfMessage::BAD_KOMI);
        }
        // Carried across start_game, so a KM without an HA beside it does not lose the handicap
        // set so far.
        const int handicap = position_.handicap();
        if (size_known && position_.board_size() != BOARD_SIZE) {
            throw SgfError(SgfMessage::BAD_SIZE);
        }
        position_.start_game(BOARD_SIZE, komi);
        position_.set_handicap(handicap);
    }
    bool has_handicap = false;
    if (const std::string* ha = first_value("HA")) {
        // A fraction is cut off, so 2.5 sets 2. The range is checked first because converting an
        // out-of-range float to int is undefined.
        const float value = read_number<float>(*ha);
        if (!(value >= 0.0f && value <= static_cast<float>(NUM_INTERSECTIONS))) {
            throw SgfError(SgfMessage::BAD_HANDICAP);
        }
        has_handicap = value > 0;
        position_.set_handicap(static_cast<int>(value));
    }
    if (const std::string* re = first_value("RE")) {
        // Tested before the colours, so "W+Time" counts as EMPTY, the same as no RE at all. Other
        // unrecognised results become OFF_BOARD.
        if (re->find("Time") != std::string::npos) {
            winner_ = EMPTY;
        } else if (re->compare(0, 2, "W+") == 0) {
            winner_ = WHITE;
        } else if (re->compare(0, 2, "B+") == 0) {
            winner_ = BLACK;
        } else {
            winner_ = OFF_BOARD;
        }
    } else {
        winner_ = EMPTY;
    }

    // Setup properties of one node act together; clearing first lets a node replace a
    // stone by one of the other colour.
    const auto cleared = properties_.equal_range("AE");
    for (auto it = cleared.first; it != cleared.second; ++it) {
        for (const Vertex v : points_from_sgf(it->second)) {
            clear_point(v);
        }
    }
    auto black = properties_.equal_range("AB");
    if (black.first == black.second && has_handicap && !children_.empty()) {
        // Handicap stones written one node too late still belong to the start position.
        black = children_.front().properties_.equal_range("AB");
    }
    for (auto it = black.first; it != black.second; ++it) {
        for (const Vertex v : points_from_sgf(it->second)) {
            place(BLACK, v);
        }
    }
    const auto white = properties_.equal_range("AW");
    for (auto it = white.first; it != white.second; ++it) {
        for (const Vertex v : points_from_sgf(it->second)) {
            place(WHITE, v);
        }
    }
    // Read last so that the stated side stands, whatever placing the stones did to it.
    if (const std::string* pl = first_value("PL")) {
        if (*pl == "W") {
            position_.set_side_to_move(WHITE);
        } else if (*pl == "B") {
            position_.set_side_to_move(BLACK);
        }
    }
}

void SgfRecord::replay_setup() {
    // Depth first, children in order, as a recursion would go, but on a heap stack.
    struct Pending {
        SgfRecord* node;
        const SgfRecord* parent;
    };
    std::vector<Pending> stack{{this, nullptr}};
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        SgfRecord& node = *item.node;
        if (item.parent != nullptr) {
            node.inherit_position(*item.parent);
            // Only a move of the parent's side to move is looked up; with none, the node keeps the
            // inherited position.
            const Vertex move = node.move_for(item.parent->position_.side_to_move());
            if (move != NO_VERTEX) {
                node.place(node.position_.side_to_move(), move);
            }
        }
        node.setup_node();
        // Pushed in reverse so that the first child is popped first, and its whole subtree is done
        // before the second. The pointers hold because no children are added during the walk.
        for (auto child = node.children_.rbegin(); child != node.children_.rend(); ++child) {
            stack.push_back({&*child, &node});
        }
    }
}

Vertex SgfRecord::move_for(Color color) const {
    const std::string* value = first_value(color == BLACK ? "B" : "W");
    // A missing property gives NO_VERTEX, while a present but empty one, as in B[], gives PASS.
    return value == nullptr ? NO_VERTEX : point_from_sgf(*value);
}

Vertex SgfRecord::point_from_sgf(const std::string& text) const {
    const int size = position_.board_size();
    if (text.empty() || (size <= BOARD_SIZE && text == "tt")) {
        return PASS;
    }
    if (size == 0) {
        throw SgfError(SgfMessage::NO_BOARD);
    }
    const int x = coordinate_from(text[0]);
    const int row = text.size() > 1 ? coordinate_from(text[1]) : -1;
    // SGF counts rows from the top, the board from the bottom: at size 19, "dc" has x 3 and row 2,
    // so y is 18 - 2 = 16. One-letter text has no row and is refused.
    const int y = row < 0 ? -1 : size - 1 - row;
    if (x < 0 || x >= size || y < 0 || y >= size) {
        throw SgfError(SgfMessage::BAD_COORDINATE);
    }
    return position_.vertex_at(x, y);
}

std::vector<Vertex> SgfRecord::points_from_sgf(const std::string& text) const {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return {point_from_sgf(text)};
    }
    const Vertex first = point_from_sgf(text.substr(0, colon));
    const Vertex last = point_from_sgf(text.substr(colon + 1));
    if (first == PASS || last == PASS) {
        throw SgfError(SgfMessage::BAD_COORDINATE);
    }
    int x1, y1, x2, y2;
    position_.coords_of(first, x1, y1);
    position_.coords_of(last, x2, y2);
    std::vector<Vertex> points;
    // The corners may come in either order, and the row flip reverses y: at size 19, "aa:cc" spans
    // y 18 to 16 and x 0 to 2, nine points.
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); y++) {
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); x++) {
            points.push_back(position_.vertex_at(x, y));
        }
    }
    return points;
}

void SgfRecord::clear_point(Vertex vertex) {
    if (vertex == PASS || vertex == RESIGN) {
        return;
    }
    const Color here = position_.color_at(vertex);
    if (here != BLACK && here != WHITE) {
        return;
    }
    // The board lifts whole strings; the stones that stay go back one by one. Each of
    // them touches the cleared point or another of them, so none is left without liberty.
    std::vector<Vertex> rest;
    // next_stone runs in a ring through the string back to the start. The stones must be collected
    // before the lift; a lone stone leaves the list empty.
    for (Vertex t = position_.next_stone(vertex); t != vertex; t = position_.next_stone(t)) {
        rest.push_back(t);
    }
    position_.lift_string(vertex);
    for (const Vertex t : rest) {
        position_.place_stone(here, t);
    }
}

// A pass skips the point checks and is played, and RESIGN changes nothing. A vertex outside the
// board's range is treated as OFF_BOARD, so it raises instead of indexing the board.
void SgfRecord::place(Color color, Vertex vertex) {
    if (vertex != PASS && vertex != RESIGN) {
        const Color here =
            vertex >= 0 && vertex < position_.num_vertices() ? position_.color_at(vertex) : OFF_BOARD;
        if (here == OFF_BOARD || here == opponent(color)) {
            throw SgfError(SgfMessage::ILLEGAL_MOVE);
        }
        if (here == color) {
            return;
        }
    }
    if (vertex != RESIGN) {
        position_.make_move(color, vertex);
    }
}

// Growing the vector can move earlier siblings. parse_tree copes because it drops its pointer into
// a finished variation before opening the next one.
SgfRecord& SgfRecord::new_child() {
    if (children_.empty()) {
        children_.reserve(1);
    }
    children_.emplace_back();
    return children_.back();
}

void SgfRecord::add_property(const std::string& name, const std::string& value) {
    // Repeated names stay separate entries in the order added, so AB[aa][bb] gives two.
    properties_.emplace(name, value);
}

void SgfRecord::inherit_position(const SgfRecord& parent) {
    ready_ = parent.ready_;
    position_ = parent.position_;
}

GameHistory SgfRecord::game_at_move(int n) const {
    GameHistory result;
    static_cast<KoState&>(result) = position_;
    result.make_current_the_start();
    const SgfRecord* node = this;
    // Step 0 is this node, whose move is already in the starting position, so n = 3 plays the
    // moves of up to three nodes below it. The wide counter keeps i <= n from overflowing at the
    // largest int.
    for (long long i = 0; node != nullptr && i <= n; i++) {
        if (i > 0) {
            const Color to_move = result.side_to_move();
            const Vertex move = node->move_for(to_move);
            if (move != NO_VERTEX) {
                // An occupied point ends the game early, and the moves played so far are returned.
                if (move != PASS && result.color_at(move) != EMPTY) {
                    return result;
                }
                result.make_move(to_move, move);
            }
        }
        node = node->children_.empty() ? nullptr : &node->children_.front();
    }
    return result;
}

std::vector<Vertex> SgfRecord::main_line_moves() const {
    std::vector<Vertex> moves;
    Color color = position_.side_to_move();
    const SgfRecord* node = children_.empty() ? nullptr : &children_.front();
    // Nodes get ready_ from their parent during the replay, so a tree that was only parsed yields
    // no moves.
    while (node != nullptr && node->ready_) {
        const Vertex move = node->move_for(color);
        if (move != NO_VERTEX) {
            moves.push_back(move);
        }
        color = opponent(color);
        node = node->children_.empty() ? nullptr : &node->children_.front();
    }
    return moves;
}
