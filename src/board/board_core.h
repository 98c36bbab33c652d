// The stone-level position: colours, strings as circular lists, incremental liberty
// counts, the empty-point list and prisoners. One fixed-size block without pointers,
// so the search can copy it for every descent.
#pragma once

#include <cstdint>
#include <string>

#include "board/board_geometry.h"

class BoardCore {
public:
    // Empty board of side n (1 to BOARD_SIZE), black to move, no prisoners.
    void clear_to_size(int n);

    Vertex vertex_at(int x, int y) const { return (y + 1) * side_ + x + 1; }
    void coords_of(Vertex v, int& x, int& y) const {
        x = v % side_ - 1;
        y = v / side_ - 1;
    }
    Color color_at(Vertex v) const { return static_cast<Color>(point_color_[v]); }
    Color color_at(int x, int y) const { return color_at(vertex_at(x, y)); }
    bool is_on_board(Vertex v) const { return v >= 0 && v < num_vertices_ && point_color_[v] != OFF_BOARD; }

    Color side_to_move() const { return static_cast<Color>(to_move_); }
    void set_side_to_move(Color c) { to_move_ = c; }
    Color to_move() const { return side_to_move(); }
    int captured_by(Color c) const { return prisoners_[c]; }

    int board_size() const { return board_size_; }
    int side() const { return side_; }
    int num_vertices() const { return num_vertices_; }
    int direction(int d) const { return directions_[d]; }

    // Raw string bookkeeping; liberties and stone counts are valid at roots only.
    Vertex next_stone(Vertex v) const { return next_stone_[v]; }
    Vertex string_root(Vertex v) const { return string_root_[v]; }
    int liberties_at_root(Vertex root) const { return liberties_[root]; }
    int stone_count_at_root(Vertex root) const { return stone_count_[root]; }
    // Liberties and size of the string holding the stone at v.
    int string_liberties(Vertex v) const { return liberties_[string_root_[v]]; }
    int string_size(Vertex v) const { return stone_count_[string_root_[v]]; }
    // Packed counts: bits 0-3 black, 4-7 white, 8-11 empty neighbours; edges count as both colours.
    int neighbor_counts(Vertex v) const { return neighbor_counts_[v]; }
    int empty_neighbors(Vertex v) const { return (neighbor_counts_[v] >> 8) & 0xF; }
    // True when all four neighbours are of colour c, edges counting as either colour.
    bool surrounded_by(Color c, Vertex v) const { return (neighbor_counts_[v] & (0x4 << (4 * c))) != 0; }

    int empty_count() const { return empty_count_; }
    Vertex empty_point(int i) const { return empty_list_[i]; }

    // Places a stone of c on the empty on-board point v with captures and suicide;
    // returns the ko candidate (the one stone captured from inside an enemy eye) or NO_VERTEX.
    Vertex place_stone(Color c, Vertex v);
    // Removes the whole string of the stone at v; returns its stone count.
    int lift_string(Vertex v);

    // The search's test for not filling its own eyes.
    bool looks_like_eye(Color c, Vertex v) const;
    // Stones of c plus the empty points reachable from them.
    int area_count(Color c) const;

    std::string vertex_text(Vertex v) const;
    std::string vertex_sgf_text(Vertex v) const;
    // The point named by lower-case GTP text (a letter, then the row number), or NO_VERTEX
    // when the text names no empty point of this board.
    Vertex text_to_vertex(const std::string& text) const;
    std::string string_text(Vertex v) const;
    std::string all_stones_text() const;

    // The board picture, framing the last move in parentheses.
    void print_board(Vertex last) const;

    // Recomputes every invariant from the colours alone; returns an empty string when the
    // incremental bookkeeping agrees, else a description of the first disagreement.
    std::string consistency_error() const;

protected:
    // Receivers of every colour and prisoner change; HashedBoard keeps its hashes with one.
    struct NoHook {
        void stone_changed(Vertex, Color, Color) {}
        void prisoners_changed(Color, int, int) {}
    };
    template <class Hook>
    Vertex place_stone_hooked(Color c, Vertex v, Hook& hook);
    template <class Hook>
    int lift_string_hooked(Vertex v, Hook& hook);

private:
    void note_stone_added(Vertex v, Color c);
    void note_stone_removed(Vertex v, Color c);
    void join_strings(Vertex kept, Vertex absorbed);
    void remove_from_empty_list(Vertex v);
    void append_to_empty_list(Vertex v);

    std::uint8_t point_color_[NUM_VERTICES]{};
    std::uint16_t next_stone_[NUM_VERTICES + 1]{};
    std::uint16_t string_root_[NUM_VERTICES + 1]{};
    std::uint16_t liberties_[NUM_VERTICES + 1]{};
    std::uint16_t stone_count_[NUM_VERTICES + 1]{};
    std::uint16_t neighbor_counts_[NUM_VERTICES]{};
    std::int32_t directions_[4]{};
    std::int32_t prisoners_[2]{};
    std::uint16_t empty_list_[NUM_VERTICES]{};
    std::uint16_t empty_index_[NUM_VERTICES]{};
    std::int32_t empty_count_ = 0;
    std::int32_t to_move_ = BLACK;
    std::int32_t num_vertices_ = 0;
    std::int32_t board_size_ = 0;
    std::int32_t side_ = 0;
};

// The sentinel string's liberty count starts here so that it never reaches zero.
constexpr int SENTINEL_LIBERTIES = 16384;
