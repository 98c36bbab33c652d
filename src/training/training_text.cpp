/*
 * Converts training steps to and from text in three layouts. append_saved_step and read_saved_step
 * form a round trip and must agree on field order and on the direction of the planes.
 * append_training_record writes the 19 lines per position that training reads, with planes packed
 * as hex and the result seen from the side to move. append_debug_line serves both as the debug
 * summary and as the tail of a saved step, so changing it also changes the saved format.
 */
#include "training/training_text.h"

#include <cmath>
#include <cstdio>

// Appends the %g form, which keeps six significant digits: 0.123456789 is written as 0.123457, so
// a saved value may come back slightly rounded.
void append_float(std::string& out, float value) {
    // The supervised dump writes hundreds of zeros and a one per step; these two
    // spellings are what %g gives and skip the formatter.
    if (value == 0.0f && !std::signbit(value)) {
        out += '0';
        return;
    }
    if (value == 1.0f) {
        out += '1';
        return;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    out.append(text, static_cast<std::size_t>(n));
}

void append_saved_step(std::string& out, const TrainingStep& step) {
    // The plane and probability counts are written so that the reader can refuse a log of another
    // shape.
    out += std::to_string(TRAINING_PLANES);
    out += ' ';
    for (const auto& plane : step.stone_planes) {
        // Highest point first, as a bit set prints itself.
        for (int i = NUM_INTERSECTIONS - 1; i >= 0; i--) {
            out += plane[static_cast<std::size_t>(i)] ? '1' : '0';
        }
        out += ' ';
    }
    out += std::to_string(TRAINING_PROBS);
    out += ' ';
    for (const float p : step.search_probs) {
        append_float(out, p);
        out += ' ';
    }
    out += std::to_string(step.side_to_move);
    out += ' ';
    // A saved step ends with the same four values that the debug summary lists.
    append_debug_line(out, step);
}

// Reads the fields in the order append_saved_step writes them. On failure problem says what was
// wrong and step may be partly filled, so the caller must discard it.
bool read_saved_step(std::istream& in, TrainingStep& step, std::string& problem) {
    int planes = 0;
    if (!(in >> planes)) {
        problem = "no plane count";
        return false;
    }
    if (planes != TRAINING_PLANES) {
        problem = "plane count " + std::to_string(planes) + " instead of 18";
        return false;
    }
    std::string bits;
    for (int p = 0; p < TRAINING_PLANES; p++) {
        // The length is checked before the loop below indexes bits by point.
        if (!(in >> bits) || bits.size() != NUM_INTERSECTIONS ||
            bits.find_first_not_of("01") != std::string::npos) {
            problem = "plane " + std::to_string(p) + " is not 361 characters 0 and 1";
            return false;
        }
        auto& plane = step.stone_planes[static_cast<std::size_t>(p)];
        for (int i = 0; i < NUM_INTERSECTIONS; i++) {
            // Undoes the reversed order of saving: the first character belongs to point 360, the
            // last to point 0.
            plane[static_cast<std::size_t>(NUM_INTERSECTIONS - 1 - i)] =
                bits[static_cast<std::size_t>(i)] == '1';
        }
    }
    int probs = 0;
    if (!(in >> probs)) {
        problem = "no probability count";
        return false;
    }
    if (probs != TRAINING_PROBS) {
        problem = "probability count " + std::to_string(probs) + " instead of 362";
        return false;
    }
    for (int i = 0; i < TRAINING_PROBS; i++) {
        if (!(in >> step.search_probs[static_cast<std::size_t>(i)])) {
            problem = "probability " + std::to_string(i) + " is not a number";
            return false;
        }
    }
    if (!(in >> step.side_to_move) || (step.side_to_move != BLACK && step.side_to_move != WHITE)) {
        problem = "the side to move is not 0 or 1";
        return false;
    }
    // These four must follow the order in append_debug_line.
    if (!(in >> step.net_value >> step.root_value >> step.best_child_value >> step.best_child_visits)) {
        problem = "a value or the visit count is not a number";
        return false;
    }
    return true;
}

// winner uses the colour numbering, 0 for black and 1 for white, as it is compared with
// side_to_move.
void append_training_record(std::string& out, const TrainingStep& step, int winner) {
    static const char HEX[] = "0123456789abcdef";
    for (int p = 0; p < RECORDED_PLANES; p++) {
        const auto& plane = step.stone_planes[static_cast<std::size_t>(p)];
        char line[92];
        // Ninety hex digits cover points 0 to 359, four to a digit; the odd last point gets a
        // character of its own.
        for (std::size_t j = 0; j < 90; j++) {
            // The lowest-numbered point is the high bit, so points set as 1, 0, 1, 1 give 8 + 2 +
            // 1 = 11, written b. Saved steps run the other way, from the highest point down.
            const unsigned digit =
                8u * plane[4 * j] + 4u * plane[4 * j + 1] + 2u * plane[4 * j + 2] + 1u * plane[4 * j + 3];
            line[j] = HEX[digit];
        }
        line[90] = plane[NUM_INTERSECTIONS - 1] ? '1' : '0';
        line[91] = '\n';
        // The length is passed because line has no terminating zero.
        out.append(line, sizeof(line));
    }
    out += step.side_to_move == WHITE ? "1\n" : "0\n";
    for (int i = 0; i < TRAINING_PROBS; i++) {
        if (i > 0) {
            out += ' ';
        }
        append_float(out, step.search_probs[static_cast<std::size_t>(i)]);
    }
    out += '\n';
    // The same game gives alternating signs: if white won, positions with white to move get 1 and
    // those with black to move get -1.
    out += step.side_to_move == winner ? "1\n" : "-1\n";
}

void append_debug_line(std::string& out, const TrainingStep& step) {
    append_float(out, step.net_value);
    out += ' ';
    append_float(out, step.root_value);
    out += ' ';
    append_float(out, step.best_child_value);
    out += ' ';
    out += std::to_string(step.best_child_visits);
    out += '\n';
}
