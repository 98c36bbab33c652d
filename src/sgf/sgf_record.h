// One node of an SGF game tree: its properties, its variations and the position
// reached at it, plus the conversion of the main line into a game record.
// The root of a loaded game is the record the caller holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_geometry.h"
#include "board/game_history.h"
#include "board/ko_state.h"

class SgfRecord {
public:
    // Looked up by literal names without building a string for each lookup.
    using Properties = std::multimap<std::string, std::string, std::less<>>;

    SgfRecord() = default;
    // Trees can be deep; they are taken apart without recursion.
    ~SgfRecord();
    SgfRecord(SgfRecord&&) = default;
    SgfRecord& operator=(SgfRecord&&) = default;
    SgfRecord(const SgfRecord&) = delete;
    SgfRecord& operator=(const SgfRecord&) = delete;

    // The first game of the file, parsed and set up; raises SgfError.
    void load_file(const std::string& file_name);
    // Parses one game text (as cut by SgfReader) into this record as the root and
    // sets up the position of every node; raises SgfError.
    void load_text(const std::string& game_text);

    // The root position followed by the moves of the next n main-line nodes.
    GameHistory game_at_move(int n) const;
    std::vector<Vertex> main_line_moves() const;

    // The node's move for the colour: a point, PASS, or NO_VERTEX when it has none.
    Vertex move_for(Color color) const;
    Vertex point_from_sgf(const std::string& text) const;
    // A point, or every point of a compressed list "aa:cc" (the rectangle between two
    // corners, as FF4 allows in setup properties).
    std::vector<Vertex> points_from_sgf(const std::string& text) const;
    // A setup stone or a move on this node's position; raises on an enemy stone.
    void place(Color color, Vertex vertex);
    // Clears a point by setup (AE); the rest of its string stays.
    void clear_point(Vertex vertex);

    // A reference that stays valid until the next child is added to this record.
    SgfRecord& new_child();
    void add_property(const std::string& name, const std::string& value);
    void inherit_position(const SgfRecord& parent);

    bool ready() const { return ready_; }
    const KoState& position() const { return position_; }
    Color winner() const { return static_cast<Color>(winner_); }
    const std::vector<SgfRecord>& children() const { return children_; }
    const Properties& properties() const { return properties_; }

private:
    // The node's own setup (GM, SZ, KM, HA, RE, AE, AB, AW, PL).
    void setup_node();
    // setup_node on this record and every descendant, each child starting from its
    // parent's position plus its own move.
    void replay_setup();
    const std::string* first_value(std::string_view name) const;

    bool ready_ = false;
    KoState position_;
    std::uint8_t winner_ = EMPTY;
    std::vector<SgfRecord> children_;
    Properties properties_;
};
