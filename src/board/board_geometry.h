// Points and colours shared by every subsystem: a vertex indexes the board padded
// with one border line on each side; the network numbers points as y * 19 + x.
#pragma once

#include <cstdint>
#include <string>

using Vertex = std::int32_t;

enum Color : std::int32_t { BLACK = 0, WHITE = 1, EMPTY = 2, OFF_BOARD = 3 };

constexpr Color opponent(Color c) { return static_cast<Color>(1 - c); }

constexpr int BOARD_SIZE = 19;
constexpr int NUM_INTERSECTIONS = BOARD_SIZE * BOARD_SIZE;
constexpr int NUM_VERTICES = (BOARD_SIZE + 2) * (BOARD_SIZE + 2);

constexpr Vertex PASS = -1;
constexpr Vertex RESIGN = -2;
constexpr Vertex NO_VERTEX = 0;

// The colour texts GTP accepts ("b", "black", "w", "white", already lower-cased).
inline bool color_from_text(const std::string& text, Color& color) {
    if (text == "w" || text == "white") {
        color = WHITE;
        return true;
    }
    if (text == "b" || text == "black") {
        color = BLACK;
        return true;
    }
    return false;
}
